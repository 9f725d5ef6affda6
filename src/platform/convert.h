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

namespace platform {

// The integer value of the digits and minus signs of a text ("12ab3" -> 123),
// 0 when there are none. What is kept must form a valid 32-bit integer
// ("1-2", "--5" and values beyond the 32-bit range raise EConvertError).
int32_t DigitsValue(std::string_view text);

}  // namespace platform
