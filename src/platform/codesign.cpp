/*
 * Makes and checks detached Ed25519 signatures with libcrypto. VerifyFileSignature reads the file
 * and its signature, then VerifySignature decodes the 64-hex-digit trusted key, checks the
 * signature length and runs a one-shot verify. GenerateKeyPair, SignData and PublicKeyHexFromPem
 * handle the signing side, passing keys as PEM text and raw public keys as hex. Every libcrypto
 * object sits in a unique_ptr with a freeing deleter, so each early return releases it. Failures
 * become reason strings through CryptoError, which also empties libcrypto's error queue.
 */
#include "platform/codesign.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>

#include "platform/files.h"

namespace platform {

namespace {

// Raw Ed25519 sizes: a public key is 32 bytes (64 hex digits) and a signature is 64 bytes.
constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;
// Program files are a few megabytes; anything far larger is no program file
// of ours and is not read into memory.
constexpr uint64_t kMaxSignedSize = uint64_t{512} << 20;

// Deleters for the unique_ptr aliases below, so the key, context or memory buffer is freed on
// every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Takes the oldest queued libcrypto error and clears the rest, so a later message never picks up a
// leftover. With nothing queued, WHAT comes back bare.
std::string CryptoError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + " (" + text + ")";
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Needs exactly 64 digits of either case, two per byte, high nibble first ("0a" -> byte 10). Any
// other length or a non-hex character gives false; after a bad character BYTES is left partly
// filled.
bool HexToBytes(const std::string& hex, std::string& bytes) {
  if (hex.size() != 2 * kKeySize) return false;
  bytes.clear();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Two lower-case digits per byte, high nibble first (0xAB -> "ab").
std::string ToHex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The raw public half must be exactly 32 bytes; anything else fails with a reason.
bool RawPublicHex(EVP_PKEY* key, std::string& hex, std::string* error) {
  unsigned char raw[kKeySize];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != kKeySize) {
    SetError(error, CryptoError("cannot read the public key"));
    return false;
  }
  hex = ToHex(raw, len);
  return true;
}

}  // namespace

// Both reads are capped at kMaxSignedSize (512 << 20, i.e. 512 MiB). ReadWholeFile fills in the
// reason, and a failure on the signature file gets the prefix "no signature: ".
SignatureCheck VerifyFileSignature(const std::string& file, const std::string& signatureFile,
                                   const std::string& publicKeyHex) {
  SignatureCheck result;
  std::string data, signature;
  if (!ReadWholeFile(file, data, &result.reason, kMaxSignedSize)) return result;
  if (!ReadWholeFile(signatureFile, signature, &result.reason, kMaxSignedSize)) {
    result.reason = "no signature: " + result.reason;
    return result;
  }
  return VerifySignature(data, signature, publicKeyHex);
}

SignatureCheck VerifySignature(const std::string& data, const std::string& signature,
                               const std::string& publicKeyHex) {
  SignatureCheck result;
  std::string raw;
  // Cheapest checks come first: key format, then signature length, then libcrypto. Each failure
  // stops with its own reason.
  if (!HexToBytes(publicKeyHex, raw)) {
    result.reason = "the trusted public key is not 64 hexadecimal digits";
    return result;
  }
  if (signature.size() != kSignatureSize) {
    result.reason = "the signature is not " + std::to_string(kSignatureSize) + " bytes long";
    return result;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes to
  // the single EVP_DigestVerify call below.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    result.reason = CryptoError("the trusted public key is not usable");
    return result;
  }
  const int rc = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A mismatch can leave errors queued. Clearing them keeps them out of later CryptoError texts,
  // since the reason here is fixed wording.
  ERR_clear_error();
  if (rc != 1) {
    result.reason = "the signature does not match the file and the trusted key";
    return result;
  }
  result.ok = true;
  return result;
}

bool GenerateKeyPair(KeyPair& out, std::string* error) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    SetError(error, CryptoError("cannot make a key pair"));
    return false;
  }
  Bio priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  // The private key is written as PEM with no cipher and no passphrase.
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    SetError(error, CryptoError("cannot write the key pair"));
    return false;
  }
  // BIO_get_mem_data points into memory the BIO owns, so the text is copied into a string before
  // the BIOs are freed.
  auto take = [](BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return std::string(p, static_cast<size_t>(n));
  };
  out.privatePem = take(priv.get());
  out.publicPem = take(pub.get());
  return RawPublicHex(key.get(), out.publicHex, error);
}

bool SignData(const std::string& privatePem, const std::string& data, std::string& signature,
              std::string* error) {
  Bio in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  Pkey key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  // Keys of other types can parse but are refused, since the buffer SIG is sized for an Ed25519
  // signature.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    SetError(error, CryptoError("not an Ed25519 private key in PEM form"));
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[kSignatureSize];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    SetError(error, CryptoError("signing failed"));
    return false;
  }
  signature.assign(reinterpret_cast<const char*>(sig), len);
  return true;
}

bool PublicKeyHexFromPem(const std::string& pem, std::string& hex, std::string* error) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
  // The failed read used up the first BIO, so the private-key attempt gets a fresh one. Errors are
  // cleared first so the reason reflects only this second attempt.
  if (!key) {
    ERR_clear_error();
    Bio again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key.reset(again ? PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    SetError(error, CryptoError("not an Ed25519 key in PEM form"));
    return false;
  }
  return RawPublicHex(key.get(), hex, error);
}

}  // namespace platform
