/*
 * Checks the conversions between the single-byte code page and UTF-16 or UTF-8: all 256 byte
 * values survive a round trip, the 0x80–0x9F range has its own characters, and unmappable input
 * becomes '?'.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace platform;

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(all)), all);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(CodePage, MapsTheWindowsSpecificRange) {
  EXPECT_EQ(AnsiToUtf16("\x80"), u"\u20AC");
  EXPECT_EQ(AnsiToUtf16("\x9F\xE4"), u"\u0178\u00E4");
  EXPECT_EQ(Utf16ToAnsi(u"\u201Cx\u201D"), "\x93x\x94");
  EXPECT_EQ(AnsiToUtf8("\xE4"), "\xC3\xA4");
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToAnsi(u"a\u0416b"), "a?b");
  // A surrogate pair is one character.
  EXPECT_EQ(Utf16ToAnsi(u"\U0001F600!"), "?!");
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80!"), "?!");
  // A UTF-8 lead byte with no continuation byte also turns into one '?'.
  EXPECT_EQ(Utf8ToAnsi("\xC3"), "?");
}
