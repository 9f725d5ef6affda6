/*
 * Thin wrappers over libcrypto that return digests, HMACs and random bytes as lower-case hex, with
 * an empty string marking failure.
 */
#include "platform/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <vector>

namespace platform {

namespace {

// Two digits per byte, high nibble first (0x3f -> "3f"), so the output is twice the input length.
std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr) != 1) return {};
  return Hex(md, size);
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &size)) {
    return {};
  }
  return Hex(md, size);
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // A request for zero bytes also yields an empty string.
  if (bytes == 0 || RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) return {};
  return Hex(raw.data(), raw.size());
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only the length check can return early. Empty views skip CRYPTO_memcmp altogether.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
