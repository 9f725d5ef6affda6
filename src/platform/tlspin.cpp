/*
 * Computes and checks TLS public-key pins. CertificatePin reads a certificate as PEM when the text
 * holds a BEGIN marker, else as DER. It hashes the DER SubjectPublicKeyInfo with SHA-256 and
 * base64-encodes the 32 bytes into 44 characters. ParsePins splits configured text into pins that
 * ValidPin accepts. PinMatches compares one computed whole pin against those configured pins,
 * whole or shortened. Failures return empty or false and set WHY when it is given.
 */
#include "platform/tlspin.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

bool Base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string CertificatePin(std::string_view certificate, std::string* why) {
  std::unique_ptr<X509, X509Free> cert;
  if (certificate.find("-----BEGIN") != std::string_view::npos) {
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())));
    if (bio) cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
  }
  if (!cert) {
    if (why) *why = "no certificate in PEM or DER form";
    return {};
  }
  unsigned char* der = nullptr;
  // Because der starts null, i2d allocates the encoding itself; it is freed once hashed.
  int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (size <= 0) {
    if (why) *why = "the certificate's public key cannot be read";
    return {};
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(size), digest);
  OPENSSL_free(der);
  char text[kPinLength + 1];
  // Base64 turns every 3 bytes into 4 characters, so 32 bytes give 44 characters with one '='. The
  // function also writes a terminating NUL, which the 45th byte of text holds.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), digest, sizeof digest);
  return std::string(text, kPinLength);
}

bool ValidPin(std::string_view pin) {
  if (pin.size() < kShortPinLength || pin.size() > kPinLength) return false;
  for (size_t i = 0; i < pin.size(); ++i) {
    // The digest's 32 bytes end in one padding character.
    if (pin[i] == '=' && i == kPinLength - 1) continue;
    if (!Base64Char(pin[i])) return false;
  }
  return true;
}

bool ParsePins(std::string_view text, std::vector<std::string>& pins, std::string* why) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pin = text.substr(at, end - at);
    // Each separator ends a field. Adjacent separators, as in "A, B", leave empty fields that are
    // skipped.
    at = end + 1;
    if (pin.empty()) continue;
    if (!ValidPin(pin)) {
      if (why) {
        *why = "'" + std::string(pin) + "' is no pin: " + std::to_string(kShortPinLength) + " to " +
               std::to_string(kPinLength) + " base64 characters (vorlickctl tls-pin)";
      }
      pins.clear();
      return false;
    }
    found.emplace_back(pin);
  }
  // The count is checked only after every pin is validated, so a malformed pin is reported first.
  // Either failure leaves PINS empty.
  if (found.size() > kMaxPins) {
    if (why) *why = "at most " + std::to_string(kMaxPins) + " pins are accepted at once";
    pins.clear();
    return false;
  }
  pins = std::move(found);
  return true;
}

bool PinMatches(const std::vector<std::string>& configured, std::string_view pin) {
  if (pin.size() != kPinLength) return false;
  for (const std::string& p : configured) {
    // A configured pin matches when it is a prefix of the whole pin; any pin shorter than 22
    // characters never matches.
    if (p.size() >= kShortPinLength && pin.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace platform
