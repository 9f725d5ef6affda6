// The key names the terminal sends after "K#" and what each means to the
// operator: the one table that host-side code (the host library, the host
// simulator, vorlickctl decode) reads.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace protocol {

struct TKeyName {
  std::string_view name;     // as on the wire: "C", "L", "1" ... "12"
  std::string_view meaning;  // "Clear or Escape", "Left", "F1" ...
};

// Every name the terminal sends, in a fixed order: C, L, U, R, D, 1 to 12.
std::span<const TKeyName> KeyNames();

// The meaning of a key name: from the table, "host button N" for a number
// above 12 (only a host button sends those), empty for a name the terminal
// never sends.
std::string KeyMeaning(std::string_view name);

}  // namespace protocol
