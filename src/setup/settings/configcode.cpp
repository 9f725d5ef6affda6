/*
 * Makes and checks the tags of signed configuration codes. Tag computes HMAC-SHA256 of the text
 * under the key, keeps the first 16 bytes and writes them in base64url. Sign appends the separator
 * and that tag. Verify recomputes the tag of everything before the separator and compares it with
 * the code's own. StripTag only removes a tag-shaped ending, without a key.
 */
#include "setup/settings/configcode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace configcode {

namespace {

constexpr size_t kTagBytes = 16;

// Base64 from libcrypto, turned into base64url without padding.
std::string Base64Url(const unsigned char* data, size_t size) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL. For
  // 16 bytes that is 4*6+1 = 25, and the returned length of 24 leaves the NUL out.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

std::string Tag(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
           &length) == nullptr ||
      length < kTagBytes) {
    // An empty tag never has kTagLength characters, so Verify refuses every code when the HMAC
    // fails.
    return {};
  }
  return Base64Url(mac, kTagBytes);
}

std::string Sign(std::string_view key, std::string_view text) {
  return std::string(text) + kTagSeparator + Tag(key, text);
}

bool Verify(std::string_view key, std::string_view code, std::string& text) {
  if (code.size() < kTagLength + 1) return false;
  // The tag is the last 22 characters and the separator sits right before them; a '*' elsewhere in
  // the body is never looked at. For a 30-character code the separator is at index 7.
  const size_t separator = code.size() - kTagLength - 1;
  if (code[separator] != kTagSeparator) return false;
  const std::string_view body = code.substr(0, separator);
  const std::string expected = Tag(key, body);
  if (expected.size() != kTagLength) return false;
  if (CRYPTO_memcmp(expected.data(), code.data() + separator + 1, kTagLength) != 0) return false;
  // TEXT is assigned only after a match, so a refused code leaves it as the caller passed it.
  text.assign(body);
  return true;
}

bool StripTag(std::string_view code, std::string& text) {
  if (code.size() < kTagLength + 1) return false;
  const size_t separator = code.size() - kTagLength - 1;
  if (code[separator] != kTagSeparator) return false;
  // Only the shape is checked; no key is involved.
  for (char c : code.substr(separator + 1)) {
    const bool base64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!base64url) return false;
  }
  text.assign(code.substr(0, separator));
  return true;
}

}  // namespace configcode
