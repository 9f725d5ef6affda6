// A scanned code and what it is for. The form that collected a code fills in
// one TBarcodeClass and hands it to its BarcodeReceived; receivers branch on
// Kind and copy what they need, because the record is reused for the next
// code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TBarcodeClass {
 public:
  // Values of Kind.
  static constexpr uint8_t kAdminPassword = 0;  // opens or unlocks the setup dialog
  static constexpr uint8_t kConfigCode = 1;     // "%L%...", changes one setting
  static constexpr uint8_t kData = 2;           // everything else, goes to the host

  uint8_t Kind = kData;
  std::string Code;  // as collected, delimiters removed; 8-bit code page

  // Stores CODE and classifies it against the installation's administrator
  // password (protected configuration).
  void SetCode(std::string code);
  // The same against a given password. An empty password matches nothing, so
  // an empty scan never unlocks the setup.
  void SetCode(std::string code, std::string_view adminPassword);
};

// The text of a data code as the host receives it: with SENDCLASSIFICATION,
// "K", the length of CODE in characters as a decimal number of at least two
// digits, then CODE ("12345" -> "K0512345"); otherwise CODE unchanged.
// The caller passes the setting SendBIDClassification.
std::string BarcodeForHost(std::string_view code, bool sendClassification);
