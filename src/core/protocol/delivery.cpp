/*
 * Parses and writes the lines of the acknowledged-delivery extension in both directions, and
 * derives the resume proof and message digests from platform hashing. The parsers split on single
 * spaces and then check every field: decimal numbers, short lower-case words, or lower-case hex of
 * an exact length. Any mismatch gives nullopt rather than a partly filled line. The writers put
 * the fixed prefix and a trailing LF around their arguments without checking them, so the callers
 * must pass values the parsers would accept.
 */
#include "core/protocol/delivery.h"

#include <charconv>

#include "platform/digest.h"

namespace protocol::delivery {

namespace {

// Splits at every single space and keeps empty words. For example, "a  b" gives "a", "", "b", and
// an empty text gives one empty word, so the result is never empty.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  // The condition uses <= so that a final word is pushed even when it is empty.
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

bool Number(std::string_view text, uint64_t& out) {
  // A uint64_t has at most 20 decimal digits. Leading zeros pass, so "007" reads as 7.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars reports a 20-digit value above the uint64_t maximum as an error, so such a number
  // is refused.
  return ec == std::errc() && p == text.data() + text.size();
}

bool Word(std::string_view text) {
  // One to 32 lower-case letters; used for the reasons in REFUSED and YN.
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (!(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

}  // namespace

bool IsHex(std::string_view text, size_t digits) {
  // Only lower-case digits pass, so "ABCD" fails where "abcd" passes.
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<THostLine> ParseHostLine(std::string_view line) {
  // Needs "Y " and at least one more character; Words then always returns at least one word, which
  // makes w[0] safe.
  if (line.size() < 3 || line[0] != kCode || line[1] != ' ') return std::nullopt;
  auto w = Words(line.substr(2));
  THostLine h;
  if (w[0] == "HELLO" && w.size() == 3) {
    uint64_t version = 0;
    // The version is only range-checked from 1 to 1000 here; whether it matches kVersion is left
    // to the caller, and the range keeps the int cast safe.
    if (!Number(w[1], version) || version == 0 || version > 1000 || !IsHex(w[2], kNonceHex)) {
      return std::nullopt;
    }
    h.kind = THostLine::Kind::Hello;
    h.version = static_cast<int>(version);
    h.nonce = std::string(w[2]);
    return h;
  }
  if (w[0] == "SESSION" && w.size() == 3) {
    if (!IsHex(w[1], kSessionIdHex) || !IsHex(w[2], kSecretHex)) return std::nullopt;
    h.kind = THostLine::Kind::Session;
    h.sessionId = std::string(w[1]);
    h.secret = std::string(w[2]);
    return h;
  }
  if (w[0] == "RESUMED" && w.size() == 4) {
    if (!IsHex(w[1], kSessionIdHex) || !Number(w[2], h.number)) return std::nullopt;
    // LAST 0 must come with the literal "-"; any other LAST needs a digest of exactly kDigestHex
    // digits.
    if (h.number == 0 ? w[3] != "-" : !IsHex(w[3], kDigestHex)) return std::nullopt;
    h.kind = THostLine::Kind::Resumed;
    h.sessionId = std::string(w[1]);
    if (h.number > 0) h.digest = std::string(w[3]);
    return h;
  }
  // The reason must be a single lower-case word.
  if (w[0] == "REFUSED" && w.size() == 2 && Word(w[1])) {
    h.kind = THostLine::Kind::Refused;
    h.reason = std::string(w[1]);
    return h;
  }
  // ACK 0 is accepted.
  if (w[0] == "ACK" && w.size() == 2 && Number(w[1], h.number)) {
    h.kind = THostLine::Kind::Ack;
    return h;
  }
  return std::nullopt;
}

std::string HelloLine(std::string_view nonce) {
  return "Y HELLO " + std::to_string(kVersion) + " " + std::string(nonce) + "\n";
}
std::string SessionLine(std::string_view sessionId, std::string_view secret) {
  return "Y SESSION " + std::string(sessionId) + " " + std::string(secret) + "\n";
}
std::string ResumedLine(std::string_view sessionId, uint64_t last, std::string_view digest) {
  // For 0 the digest argument is ignored and "-" is written, which matches the parse rule for
  // RESUMED.
  return "Y RESUMED " + std::string(sessionId) + " " + std::to_string(last) + " " +
         (last == 0 ? std::string("-") : std::string(digest)) + "\n";
}
std::string RefusedLine(std::string_view reason) {
  return "Y REFUSED " + std::string(reason) + "\n";
}
std::string AckLine(uint64_t number) {
  return "Y ACK " + std::to_string(number) + "\n";
}

std::optional<TTerminalLine> ParseTerminalLine(std::string_view line) {
  // The kind letter follows Y directly, with no space between them.
  if (line.size() < 2 || line[0] != kCode) return std::nullopt;
  TTerminalLine t;
  const char kind = line[1];
  std::string_view rest = line.substr(2);
  if (kind == 'N') {
    // A bare "YN" is a new session with an empty reason; "YN " followed by nothing fails the Word
    // check below.
    if (rest.empty()) return t;
    if (rest[0] != ' ' || !Word(rest.substr(1))) return std::nullopt;
    t.reason = std::string(rest.substr(1));
    return t;
  }
  if (rest.empty() || rest[0] != ' ') return std::nullopt;
  auto w = Words(rest.substr(1));
  // The proof must be 64 lower-case hex digits, the length of a SHA-256 value written in hex.
  if (kind == 'R' && w.size() == 2 && IsHex(w[0], kSessionIdHex) && IsHex(w[1], 64)) {
    t.kind = TTerminalLine::Kind::Resume;
    t.sessionId = std::string(w[0]);
    t.proof = std::string(w[1]);
    return t;
  }
  // Message numbers start at 1; any age is accepted.
  if (kind == 'M' && w.size() == 2 && Number(w[0], t.number) && t.number > 0 &&
      Number(w[1], t.ageMs)) {
    t.kind = TTerminalLine::Kind::Next;
    return t;
  }
  return std::nullopt;
}

std::string NewSessionLine(std::string_view reason) {
  return reason.empty() ? std::string("YN\n") : "YN " + std::string(reason) + "\n";
}
std::string ResumeLine(std::string_view sessionId, std::string_view proof) {
  return "YR " + std::string(sessionId) + " " + std::string(proof) + "\n";
}
std::string NextLine(uint64_t number, uint64_t ageMs) {
  return "YM " + std::to_string(number) + " " + std::to_string(ageMs) + "\n";
}

std::string ResumeProof(std::string_view secret, std::string_view sessionId,
                        std::string_view nonce) {
  // The host must build the same message, word for word, to check the proof.
  return platform::HmacSha256Hex(
      secret, "vorlick resume " + std::string(sessionId) + " " + std::string(nonce));
}

std::string MessageDigest(std::string_view line) {
  // Keeps the first 16 hex digits of the hash.
  return platform::Sha256Hex(line).substr(0, kDigestHex);
}

}  // namespace protocol::delivery
