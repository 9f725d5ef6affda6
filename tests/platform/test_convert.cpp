/*
 * Tests StrToInt, which accepts only an optional single minus and decimal digits within int32
 * range and throws EConvertError otherwise, together with that error's class name, message, stack
 * and description. Also tests DigitsValue, which drops every other character before converting.
 */
#include <gtest/gtest.h>

#include "platform/convert.h"
#include "platform/error.h"

using platform::DigitsValue;
using platform::EConvertError;
using platform::StrToInt;

TEST(Convert, StrToIntAcceptsOnlyPlainIntegers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"1200", true, 1200},
      {"-17", true, -17},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"1-2", false, 0},
      {"-", false, 0},
      {"", false, 0},
      {"--5", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // Each failure is tagged with its input text, because all cases run in one loop.
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

TEST(Convert, ConversionErrorNamesTheTextAndCarriesAStack) {
  try {
    StrToInt("1-2");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "'1-2' is not a valid integer value");
    EXPECT_FALSE(e.StackTrace().empty());
    EXPECT_EQ(platform::DescribeException(e), "EConvertError: '1-2' is not a valid integer value");
  }
}

TEST(Convert, DigitsValueKeepsDigitsAndMinusSigns) {
  EXPECT_EQ(DigitsValue("12ab3"), 123);
  EXPECT_EQ(DigitsValue("12x00"), 1200);
  EXPECT_EQ(DigitsValue("abc"), 0);
  EXPECT_EQ(DigitsValue(""), 0);
  EXPECT_EQ(DigitsValue("port -42"), -42);
  // What remains after the letters are dropped, "1-2" or "-", is not a plain integer, so these
  // raise EConvertError instead of returning a number.
  EXPECT_THROW(DigitsValue("1-2"), EConvertError);
  EXPECT_THROW(DigitsValue("a-b"), EConvertError);
}
