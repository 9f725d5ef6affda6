// Ed25519 signatures of program files: what the terminal accepts and what it
// refuses, with keys made by the same code the administrator's tool uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/codesign.h"

namespace {

// Each instance makes a fresh key pair and signs a 22-byte buffer. The explicit count keeps the
// embedded NUL and the bytes after it, which a plain literal would cut off.
struct Signed {
  platform::KeyPair keys;
  std::string data = std::string(
      "\x7f"
      "ELF program bytes\0\x01\x02",
      22);
  std::string signature;
  Signed() {
    std::string error;
    EXPECT_TRUE(platform::GenerateKeyPair(keys, &error)) << error;
    EXPECT_TRUE(platform::SignData(keys.privatePem, data, signature, &error)) << error;
  }
};

}  // namespace

TEST(CodeSign, AcceptsOnlyTheSignedBytesWithTheTrustedKey) {
  Signed s;
  // Ed25519 public keys are 32 bytes and signatures are 64 bytes. The key is held as 64 hex
  // characters and the signature as 64 raw bytes.
  ASSERT_EQ(s.keys.publicHex.size(), 64u);
  ASSERT_EQ(s.signature.size(), 64u);
  EXPECT_TRUE(platform::VerifySignature(s.data, s.signature, s.keys.publicHex).ok);
  // Upper-case hex is the same key.
  std::string upper = s.keys.publicHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(platform::VerifySignature(s.data, s.signature, upper).ok);

  // A second, unrelated key pair supplies both a foreign signature and a foreign trusted key for
  // the refusal cases.
  Signed other;
  std::string changed = s.data;
  // Toggling bit 0x20 turns byte 3 ('F') into 'f'. Flipping one bit of byte 10 damages the
  // signature but keeps its 64-byte length, so only the cryptographic check can catch it.
  changed[3] ^= 0x20;
  std::string badSig = s.signature;
  badSig[10] ^= 1;
  struct Case {
    const char* what;
    std::string data, signature, key, reason;
  } cases[] = {
      {"one changed byte", changed, s.signature, s.keys.publicHex, "does not match"},
      {"one extra byte", s.data + "x", s.signature, s.keys.publicHex, "does not match"},
      {"changed signature", s.data, badSig, s.keys.publicHex, "does not match"},
      {"another signer", s.data, other.signature, s.keys.publicHex, "does not match"},
      {"another trusted key", s.data, s.signature, other.keys.publicHex, "does not match"},
      {"short signature", s.data, s.signature.substr(0, 63), s.keys.publicHex, "64 bytes"},
      {"no signature", s.data, "", s.keys.publicHex, "64 bytes"},
      {"key not hex", s.data, s.signature, std::string(64, 'g'), "64 hexadecimal"},
      {"key too short", s.data, s.signature, s.keys.publicHex.substr(2), "64 hexadecimal"},
  };
  // Every case must fail, and its reason must contain the expected fragment. Length and hex-format
  // problems get their own messages, while all cryptographic mismatches share "does not match".
  for (const auto& c : cases) {
    const auto check = platform::VerifySignature(c.data, c.signature, c.key);
    EXPECT_FALSE(check.ok) << c.what;
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.what << ": " << check.reason;
  }
}

TEST(CodeSign, FilesAndPemKeys) {
  Signed s;
  // The program and its .sig file are written in binary mode, so the raw 64-byte signature reaches
  // the disk untranslated.
  const auto dir = std::filesystem::path(testing::TempDir()) / "codesign";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "prog", std::ios::binary) << s.data;
  std::ofstream(dir / "prog.sig", std::ios::binary) << s.signature;
  EXPECT_TRUE(platform::VerifyFileSignature((dir / "prog").string(), (dir / "prog.sig").string(),
                                            s.keys.publicHex)
                  .ok);
  // A missing .sig file is reported as having no signature, which is distinct from a mismatch.
  const auto missing = platform::VerifyFileSignature((dir / "prog").string(),
                                                     (dir / "none.sig").string(), s.keys.publicHex);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.reason.find("no signature"), std::string::npos) << missing.reason;

  // The hex of a PEM key, public or private, is the key pair's.
  std::string hex, error;
  ASSERT_TRUE(platform::PublicKeyHexFromPem(s.keys.publicPem, hex, &error)) << error;
  EXPECT_EQ(hex, s.keys.publicHex);
  ASSERT_TRUE(platform::PublicKeyHexFromPem(s.keys.privatePem, hex, &error)) << error;
  EXPECT_EQ(hex, s.keys.publicHex);
  // A PEM header with an undecodable body is refused, and a public key cannot be used to sign.
  EXPECT_FALSE(platform::PublicKeyHexFromPem("-----BEGIN PUBLIC KEY-----\nxx\n", hex, &error));
  std::string sig;
  EXPECT_FALSE(platform::SignData(s.keys.publicPem, s.data, sig, &error));
}
