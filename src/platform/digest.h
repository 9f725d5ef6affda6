// Hashes, keyed hashes and random values for the delivery sessions. Plain
// C++ over libcrypto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// SHA-256 of DATA as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// HMAC-SHA-256 of DATA under KEY as 64 lower-case hex digits.
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// BYTES random bytes from the system's generator as lower-case hex; empty
// when the generator fails (never a weak value instead).
std::string RandomHex(size_t bytes);
// Equal contents, compared in time that does not depend on where they
// differ (only on the lengths).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace platform
