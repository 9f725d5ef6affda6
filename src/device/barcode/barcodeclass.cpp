/*
 * Classifies a scanned code and formats data codes for the host. An administrator password match
 * is checked before the "%L%" prefix.
 */
#include "device/barcode/barcodeclass.h"

#include <cstdio>
#include <utility>

#include "platform/protectedconfig.h"

void TBarcodeClass::SetCode(std::string code) {
  SetCode(std::move(code), platform::Protected().AdminPasswordOrDefault());
}

void TBarcodeClass::SetCode(std::string code, std::string_view adminPassword) {
  Code = std::move(code);
  // Checking the password first means a password beginning "%L%" still counts as an administrator
  // password.
  if (!adminPassword.empty() && Code == adminPassword) {
    Kind = kAdminPassword;
  } else if (Code.starts_with("%L%")) {
    Kind = kConfigCode;
  } else {
    Kind = kData;
  }
}

std::string BarcodeForHost(std::string_view code, bool sendClassification) {
  if (!sendClassification) return std::string(code);
  char prefix[32];
  // A 5-character code gives "K05". A 123-character code gives "K123".
  std::snprintf(prefix, sizeof prefix, "K%02zu", code.size());
  return prefix + std::string(code);
}
