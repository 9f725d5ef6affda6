/*
 * Holds the table of key names the terminal sends and maps a name to its meaning, with decimal
 * numbers treated as host buttons.
 */
#include "core/protocol/keynames.h"

namespace protocol {

namespace {
constexpr TKeyName kKeyNames[] = {
    {"C", "Clear or Escape"},
    {"L", "Left"},
    {"U", "Up"},
    {"R", "Right"},
    {"D", "Down"},
    {"1", "F1"},
    {"2", "F2"},
    {"3", "F3"},
    {"4", "F4"},
    {"5", "F5"},
    {"6", "F6"},
    {"7", "F7"},
    {"8", "F8"},
    {"9", "F9"},
    {"10", "F10"},
    {"11", "F11"},
    {"12", "F12"},
};
}  // namespace

std::span<const TKeyName> KeyNames() {
  return kKeyNames;
}

std::string KeyMeaning(std::string_view name) {
  for (const auto& k : kKeyNames) {
    if (k.name == name) return std::string(k.meaning);
  }
  // Decimal without leading zeros, as the terminal writes a button's number.
  bool number = !name.empty() && name.size() <= 10 && name[0] != '0' &&
                name.find_first_not_of("0123456789") == std::string_view::npos;
  // Names of up to nine digits always fit an int32. A ten-digit name is compared as a string,
  // which for equal lengths orders like numbers, so "2147483648" is refused. "0" fails the
  // leading-zero test.
  if (number && (name.size() < 10 || name <= "2147483647")) {
    return "host button " + std::string(name);
  }
  return {};
}

}  // namespace protocol
