// Acknowledged delivery: an extension of the line protocol that a terminal
// speaks only when its host asks for it, so a host written for the plain
// protocol never sees a byte of it (docs/host-protocol.md, "Acknowledged
// delivery").
//
// Host to terminal, command code "Y" (a terminal that does not know it
// ignores the line):
//   Y HELLO 1 NONCE          the host speaks version 1; NONCE is fresh per connection
//   Y SESSION SID SECRET     a new session for this terminal
//   Y RESUMED SID LAST DIGEST  the session goes on; LAST is the number of the
//                            last message the host has had, DIGEST its digest
//                            ("-" when LAST is 0)
//   Y REFUSED REASON         the resume is refused (unknown, proof, nonce)
//   Y ACK N                  every message up to number N has been handled
// Terminal to host (never the first letter of a plain message):
//   YN [REASON]              asks for a new session
//   YR SID PROOF             resumes a session: PROOF = ResumeProof(secret, SID, NONCE)
//   YM N AGE                 the next message line is number N, read AGE ms ago
// Message lines themselves are unchanged; inside a session each one is the
// number after the one before (or the number a YM gave).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol::delivery {

inline constexpr int kVersion = 1;
inline constexpr char kCode = 'Y';
// Lengths in hex digits.
inline constexpr size_t kNonceHex = 32, kSessionIdHex = 16, kSecretHex = 32, kDigestHex = 16;

// ---- Host lines ------------------------------------------------------------------

struct THostLine {
  enum class Kind { Hello, Session, Resumed, Refused, Ack };
  Kind kind = Kind::Hello;
  int version = 0;        // Hello
  std::string nonce;      // Hello
  std::string sessionId;  // Session, Resumed
  std::string secret;     // Session
  uint64_t number = 0;    // Resumed (last), Ack
  std::string digest;     // Resumed ("" when number is 0)
  std::string reason;     // Refused
};
// nullopt for a line that is not a well-formed delivery line of the host.
std::optional<THostLine> ParseHostLine(std::string_view line);
// Each with its LF.
std::string HelloLine(std::string_view nonce);
std::string SessionLine(std::string_view sessionId, std::string_view secret);
std::string ResumedLine(std::string_view sessionId, uint64_t last, std::string_view digest);
std::string RefusedLine(std::string_view reason);
std::string AckLine(uint64_t number);

// ---- Terminal lines ----------------------------------------------------------------

// True for a line of this extension from the terminal (plain messages begin
// with K, S, B or X).
inline bool IsTerminalControl(std::string_view line) {
  return !line.empty() && line[0] == kCode;
}
struct TTerminalLine {
  enum class Kind { NewSession, Resume, Next };
  Kind kind = Kind::NewSession;
  std::string reason;     // NewSession, may be empty
  std::string sessionId;  // Resume
  std::string proof;      // Resume
  uint64_t number = 0;    // Next
  uint64_t ageMs = 0;     // Next
};
std::optional<TTerminalLine> ParseTerminalLine(std::string_view line);
std::string NewSessionLine(std::string_view reason = {});
std::string ResumeLine(std::string_view sessionId, std::string_view proof);
std::string NextLine(uint64_t number, uint64_t ageMs);

// ---- Values ------------------------------------------------------------------------

// What proves the secret without showing it; bound to this connection's
// nonce, so a recorded resume is worth nothing on the next connection.
std::string ResumeProof(std::string_view secret, std::string_view sessionId,
                        std::string_view nonce);
// Digest of a message line (without its LF) that both sides compare after a
// resume: the first kDigestHex digits of its SHA-256.
std::string MessageDigest(std::string_view line);
// Lower-case hex of exactly DIGITS digits.
bool IsHex(std::string_view text, size_t digits);

}  // namespace protocol::delivery
