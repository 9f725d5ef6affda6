// Code signatures of program files: Ed25519 (libcrypto), detached, in a
// file beside the signed file. The signature file is the 64 raw signature
// bytes over the whole content of the signed file; its name is the signed
// file's name followed by kSignatureSuffix ("vorlick" -> "vorlick.sig").
//
// Keys: private keys are PEM (PKCS#8) files; a public key is either a PEM
// file (SubjectPublicKeyInfo) or, in protected configuration, its 32 raw
// bytes as 64 hexadecimal digits.
#pragma once

#include <string>

namespace platform {

inline constexpr const char* kSignatureSuffix = ".sig";

// Result of a check: ok, or the reason in words.
struct SignatureCheck {
  bool ok = false;
  std::string reason;
};

// Verifies that SIGNATUREFILE holds a valid signature of FILE by the key
// whose raw public half is PUBLICKEYHEX (64 hex digits). Any problem (key not
// 64 hex digits, a file missing or unreadable, a signature of the wrong size
// or not matching) gives ok = false with a reason naming it.
SignatureCheck VerifyFileSignature(const std::string& file, const std::string& signatureFile,
                                   const std::string& publicKeyHex);

// The same for a file's content and signature already read.
SignatureCheck VerifySignature(const std::string& data, const std::string& signature,
                               const std::string& publicKeyHex);

// A new key pair: the private key as PEM, the public key as PEM and as hex.
struct KeyPair {
  std::string privatePem;
  std::string publicPem;
  std::string publicHex;
};
// False with a reason when libcrypto fails.
bool GenerateKeyPair(KeyPair& out, std::string* error);

// The signature of DATA by the PEM private key; false with a reason when the
// key is no Ed25519 private key or signing fails.
bool SignData(const std::string& privatePem, const std::string& data, std::string& signature,
              std::string* error);

// The raw public key (64 hex digits) of a PEM public key, or of the public
// half of a PEM private key; false with a reason when it is no Ed25519 key.
bool PublicKeyHexFromPem(const std::string& pem, std::string& hex, std::string* error);

}  // namespace platform
