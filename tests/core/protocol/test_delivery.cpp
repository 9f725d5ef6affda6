// The lines of acknowledged delivery: what each side writes, the other
// parses back, and anything else is no delivery line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/delivery.h"

namespace d = protocol::delivery;

namespace {

// Builders end each line with an LF and the parsers take a line without it, so NoLf drops the last
// character; it assumes a non-empty line that ends in exactly one LF.
std::string NoLf(std::string line) {
  line.pop_back();
  return line;
}

// The lengths matter: the rejected lines below show that a 16-character id other than kSid's form
// ("short") and 32 capital hex digits fail. All four values use only lowercase hex characters.
const std::string kSid(16, 'a'), kSecret(32, '5'), kNonce(32, 'f'), kDigest(16, '0');

}  // namespace

TEST(Delivery, HostLinesRoundTrip) {
  using K = d::THostLine::Kind;
  auto hello = d::ParseHostLine(NoLf(d::HelloLine(kNonce)));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, K::Hello);
  EXPECT_EQ(hello->version, 1);
  EXPECT_EQ(hello->nonce, kNonce);
  auto session = d::ParseHostLine(NoLf(d::SessionLine(kSid, kSecret)));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->secret, kSecret);
  auto resumed = d::ParseHostLine(NoLf(d::ResumedLine(kSid, 42, kDigest)));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->number, 42u);
  EXPECT_EQ(resumed->digest, kDigest);
  // A resume at number 0 carries no digest: the builder writes "-" in its place. The next test
  // rejects "3 -" and "0 <digest>", so the dash goes with 0 and only with 0.
  auto fresh = d::ParseHostLine(NoLf(d::ResumedLine(kSid, 0, "")));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(d::ResumedLine(kSid, 0, ""), "Y RESUMED " + kSid + " 0 -\n");
  // The largest 64-bit value still parses; the next test rejects the 20-digit value just above it.
  EXPECT_EQ(d::ParseHostLine("Y ACK 18446744073709551615")->number, 18446744073709551615ull);
  EXPECT_EQ(d::ParseHostLine("Y REFUSED proof")->reason, "proof");
}

TEST(Delivery, AnythingElseIsNoHostLine) {
  // Each line breaks one rule: a missing field, a version that is not a number or is 0, capital
  // hex, an extra token, an id of the wrong length, a number and digest that do not match, a
  // negative or overflowing count, a capitalised reason, no space after Y, or a delivery line
  // behind another prefix.
  for (const std::string& line : std::vector<std::string>{
           "Y", "Y ", "Y HELLO 1", "Y HELLO x " + kNonce, "Y HELLO 0 " + kNonce,
           "Y HELLO 1 " + std::string(32, 'F'),  // capitals are not ours
           "Y SESSION " + kSid + " " + kSecret + " extra", "Y SESSION short " + kSecret,
           "Y RESUMED " + kSid + " 3 -", "Y RESUMED " + kSid + " 0 " + kDigest, "Y ACK", "Y ACK -1",
           "Y ACK 1 2", "Y ACK 99999999999999999999", "Y REFUSED Proof", "YACK 1",
           "P N 1 1 Y ACK 1"}) {
    EXPECT_FALSE(d::ParseHostLine(line)) << line;
  }
}

TEST(Delivery, TerminalLinesRoundTripAndPlainMessagesAreNone) {
  using K = d::TTerminalLine::Kind;
  const std::string proof(64, 'b');
  EXPECT_EQ(d::ParseTerminalLine(NoLf(d::NewSessionLine()))->kind, K::NewSession);
  EXPECT_EQ(d::ParseTerminalLine(NoLf(d::NewSessionLine("conflict")))->reason, "conflict");
  auto resume = d::ParseTerminalLine(NoLf(d::ResumeLine(kSid, proof)));
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->kind, K::Resume);
  EXPECT_EQ(resume->proof, proof);
  auto next = d::ParseTerminalLine(NoLf(d::NextLine(7, 1500)));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->number, 7u);
  EXPECT_EQ(next->ageMs, 1500u);
  // Malformed terminal lines: a zero or missing number, a non-number, no proof, a 16-character
  // proof where 64 are needed, a reason glued on or capitalised, and an unknown letter.
  for (const std::string& line :
       std::vector<std::string>{"YM 0 5", "YM 1", "YM a 1", "YR " + kSid, "YR " + kSid + " " + kSid,
                                "YNx", "YN Conflict", "YQ 1"}) {
    EXPECT_FALSE(d::ParseTerminalLine(line)) << line;
  }
  // The terminal's plain messages are never delivery lines.
  for (const char* plain : {"K#1", "S414243", "B3132", "XQk0", "KCE(AB12CD#vorlick#10203"}) {
    EXPECT_FALSE(d::IsTerminalControl(plain)) << plain;
  }
}

TEST(Delivery, TheProofNeedsTheSecretAndThisConnectionsNonce) {
  const std::string proof = d::ResumeProof(kSecret, kSid, kNonce);
  EXPECT_TRUE(d::IsHex(proof, 64));
  // The proof is deterministic, and changing any one of the secret, the nonce or the id changes
  // it, so a proof made for another connection's nonce does not match this one.
  EXPECT_EQ(proof, d::ResumeProof(kSecret, kSid, kNonce));
  EXPECT_NE(proof, d::ResumeProof(std::string(32, '6'), kSid, kNonce));
  EXPECT_NE(proof, d::ResumeProof(kSecret, kSid, std::string(32, 'e')));
  EXPECT_NE(proof, d::ResumeProof(kSecret, std::string(16, 'b'), kNonce));
  EXPECT_NE(d::MessageDigest("K#1"), d::MessageDigest("K#2"));
  EXPECT_TRUE(d::IsHex(d::MessageDigest("K#1"), d::kDigestHex));
}
