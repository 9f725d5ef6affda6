// Text to number conversion with the terminal's strict rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// A decimal signed 32-bit integer: an optional "-" and at least one digit,
// nothing else. Anything else raises EConvertError
// "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Like StrToInt, but returns false instead of raising.
bool TryStrToInt(std::string_view text, int32_t& value);

}  // namespace platform
