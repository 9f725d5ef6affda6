#include "setup/settings/configcode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>

namespace configcode {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t kTagBytes = 16;

std::string Base64Url(const unsigned char* data, size_t size) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < size; ++i) {
    bits = bits << 8 | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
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
    return {};
  }
  return Base64Url(mac, kTagBytes);
}

std::string Sign(std::string_view key, std::string_view text) {
  return std::string(text) + kTagSeparator + Tag(key, text);
}

bool Verify(std::string_view key, std::string_view code, std::string& text) {
  if (code.size() < kTagLength + 1) return false;
  const size_t separator = code.size() - kTagLength - 1;
  if (code[separator] != kTagSeparator) return false;
  const std::string_view body = code.substr(0, separator);
  const std::string expected = Tag(key, body);
  if (expected.size() != kTagLength) return false;
  if (CRYPTO_memcmp(expected.data(), code.data() + separator + 1, kTagLength) != 0) return false;
  text.assign(body);
  return true;
}

bool StripTag(std::string_view code, std::string& text) {
  if (code.size() < kTagLength + 1) return false;
  const size_t separator = code.size() - kTagLength - 1;
  if (code[separator] != kTagSeparator) return false;
  for (char c : code.substr(separator + 1)) {
    const bool base64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!base64url) return false;
  }
  text.assign(code.substr(0, separator));
  return true;
}

}  // namespace configcode
