/*
 * Strict decimal parsing into int32_t, plus a throwing wrapper and a digit-extracting variant
 * built on it.
 */
#include "platform/convert.h"

#include <string>

#include "platform/error.h"

namespace platform {

bool TryStrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return false;
  // The value is built in 64 bits and rejected once it exceeds 2147483648, the magnitude of
  // INT32_MIN, so it cannot overflow. "-2147483648" passes; "2147483648" fails the range check
  // below. VALUE is untouched on any failure.
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!TryStrToInt(text, v)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return v;
}

}  // namespace platform

namespace platform {

int32_t DigitsValue(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c == '-' || (c >= '0' && c <= '9')) kept += c;
  }
  // "12ab3" keeps "123"; text with no digits or minus signs gives 0 without parsing.
  return kept.empty() ? 0 : StrToInt(kept);
}

}  // namespace platform
