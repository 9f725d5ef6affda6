// Signed configuration codes. A site that sets ConfigCodeKey in its
// protected configuration accepts only configuration barcodes that carry a
// tag made with that key:
//
//   %L%<selector><value>*<tag>
//
// where <tag> is the first 16 bytes of HMAC-SHA256(key, "%L%<selector><value>")
// written in base64url without padding (22 characters of A-Z a-z 0-9 - _).
// The key is the value's bytes as written (at least kMinKeyLength of them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace configcode {

inline constexpr char kTagSeparator = '*';
inline constexpr size_t kTagLength = 22;
inline constexpr size_t kMinKeyLength = 16;

// The tag of TEXT (the code without separator and tag) under KEY.
std::string Tag(std::string_view key, std::string_view text);
// TEXT with its separator and tag appended.
std::string Sign(std::string_view key, std::string_view text);
// True when CODE ends in the separator and the right tag for the rest under
// KEY; TEXT then holds the rest. The comparison takes the same time
// wherever the tags differ.
bool Verify(std::string_view key, std::string_view code, std::string& text);
// True when CODE ends in the separator and something shaped like a tag;
// TEXT then holds the rest. Nothing is checked.
bool StripTag(std::string_view code, std::string& text);
// A key of fewer than kMinKeyLength characters is refused: a guessable key
// would protect nothing.
inline bool UsableKey(std::string_view key) {
  return key.size() >= kMinKeyLength;
}

}  // namespace configcode
