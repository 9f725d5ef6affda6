/*
 * Checks three pure conversions with table-driven cases. SetCode sorts a scanned text into data,
 * administrator password or configuration code. BarcodeForHost can put a length prefix in front of
 * a code. The virtual-key functions map Qt key codes in both directions. SCOPED_TRACE labels each
 * failing case with its input.
 */
#include <gtest/gtest.h>

#include <Qt>
#include <string>

#include "device/barcode/barcodeclass.h"
#include "platform/qt/vkeys.h"

namespace {

TEST(BarcodeClass, Classification) {
  struct Case {
    std::string code;
    std::string password;
    uint8_t kind;
  };
  // An exact, case-sensitive match with the password wins over everything, even a code starting
  // with "%L%". Otherwise only a code starting with exactly "%L%" is a configuration code. An
  // empty password never matches an empty scan, and embedded NUL bytes take part in the
  // comparison.
  const Case cases[] = {
      {"4711", "secret", TBarcodeClass::kData},
      {"secret", "secret", TBarcodeClass::kAdminPassword},
      {"Secret", "secret", TBarcodeClass::kData},     // case counts
      {"secret ", "secret", TBarcodeClass::kData},    // whole text
      {"%L%", "secret", TBarcodeClass::kConfigCode},  // the prefix alone
      {"%L%IHOST", "secret", TBarcodeClass::kConfigCode},
      {"%l%IHOST", "secret", TBarcodeClass::kData},
      {"x%L%", "secret", TBarcodeClass::kData},
      {"%L", "secret", TBarcodeClass::kData},
      {"%L%P1", "%L%P1", TBarcodeClass::kAdminPassword},  // the password wins
      {"", "secret", TBarcodeClass::kData},
      {"", "", TBarcodeClass::kData},  // no password: an empty scan unlocks nothing
      {std::string("a\0b", 3), std::string("a\0b", 3), TBarcodeClass::kAdminPassword},
  };
  TBarcodeClass barcode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // One object serves every case, so each case must hold whatever Code and Kind the previous
    // scan left.
    barcode.SetCode(c.code, c.password);  // reused, as the forms do
    EXPECT_EQ(barcode.Code, c.code);
    EXPECT_EQ(barcode.Kind, c.kind);
  }
}

TEST(BarcodeClass, InstalledPasswordIsTheDefaultWithoutProtectedFile) {
  TBarcodeClass barcode;
  // Without a password argument, SetCode compares against the default password, so a text one
  // character short is plain data.
  barcode.SetCode("*%QORVA$*");
  EXPECT_EQ(barcode.Kind, TBarcodeClass::kAdminPassword);
  barcode.SetCode("*%QORVA$");
  EXPECT_EQ(barcode.Kind, TBarcodeClass::kData);
}

TEST(BarcodeClass, BarcodeForHost) {
  struct Case {
    std::string code;
    bool classify;
    std::string expected;
  };
  // With classify, the code gets "K" and its length in at least two digits: "12345" gives
  // "K05"+code, and 123 nines give "K123"+code. The text is not inspected, so "K05" is framed
  // again.
  const Case cases[] = {
      {"12345", false, "12345"},
      {"12345", true, "K0512345"},
      {"", true, "K00"},
      {"", false, ""},
      {"1234567", true, "K071234567"},
      {std::string(123, '9'), true, "K123" + std::string(123, '9')},
      {"K05", true, "K03K05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(BarcodeForHost(c.code, c.classify), c.expected);
  }
}

TEST(VirtualKeys, QtKeysAndBack) {
  struct Case {
    int qt;
    int vk;
  };
  const Case cases[] = {
      {Qt::Key_Clear, 12},  {Qt::Key_Return, 13}, {Qt::Key_Escape, 27},   {Qt::Key_Left, 37},
      {Qt::Key_Up, 38},     {Qt::Key_Right, 39},  {Qt::Key_Down, 40},     {Qt::Key_F1, 112},
      {Qt::Key_F10, 121},   {Qt::Key_F12, 123},   {Qt::Key_0, '0'},       {Qt::Key_9, '9'},
      {Qt::Key_A, 'A'},     {Qt::Key_Z, 'Z'},     {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},
      {Qt::Key_Delete, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(platform::VirtualKeyFromQt(c.qt), c.vk);
    // Each listed pair must round-trip in both directions.
    EXPECT_EQ(platform::QtKeyFromVirtualKey(c.vk), c.qt);
  }
  // Two Qt keys map to 13, so the table expects only Return back from 13.
  EXPECT_EQ(platform::VirtualKeyFromQt(Qt::Key_Enter), 13);  // keypad Enter
  for (int unmapped : {int(Qt::Key_F13), int(Qt::Key_Shift), int(Qt::Key_Bar), 0}) {
    EXPECT_EQ(platform::VirtualKeyFromQt(unmapped), 0) << unmapped;
  }
  // The reverse direction also returns 0 for a number with no mapping.
  EXPECT_EQ(platform::QtKeyFromVirtualKey(124), 0);
}

}  // namespace
