/*
 * Keeps the delivery outbox as a journal of text lines, each the record's text, then " #" and a
 * 16-hex-digit hash of that text. Open replays the records into memory (messages_, bytes_, next_,
 * acked_, ackedDigest_, session_), stops at the first record that fails its check or does not
 * parse, and cuts the file off there. Add, Acknowledge, SetSession and ForgetSession append one
 * record each while changing memory to match. Compact rewrites the whole file from Snapshot, whose
 * V, N, S and M records replay to the same state. Appends need a successful Open that was not
 * read-only, since only that opens file_.
 */
#include "core/link/outbox.h"

#include <charconv>
#include <cstdio>

#include "core/protocol/delivery.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

namespace {

// Read and write for the owner alone, because S records carry the session secret.
constexpr int kFileMode = 0600;
// A compaction when nothing waits and the journal has grown past this.
constexpr uint64_t kCompactAt = 256 * 1024;

// Folds each byte into a 64-bit value (xor, then multiply) and prints it as exactly 16 lowercase
// hex digits, zero-padded; buf has room for those and the terminating NUL.
std::string Check(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Open finds the check with rfind(" #"), so the text itself may contain " #". For example,
// Record("X") is "X #" followed by 16 hex digits and an LF.
std::string Record(const std::string& text) {
  return text + " #" + Check(text) + "\n";
}

// Only a string that is digits from end to end passes: "" and "12x" fail, and so does a value too
// big for uint64_t (ec is set).
bool ToNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Same as the unsigned form, but a leading '-' is accepted.
bool ToNumber(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The next word of TEXT from POS (up to a space or the end).
std::string_view NextWord(std::string_view text, size_t& pos) {
  // For example, with "12 34" and pos 0 it returns "12" and sets pos to 3, then "34" with pos 5.
  // At the end pos stays at size(), so any further call returns an empty word.
  size_t end = text.find(' ', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view w = text.substr(pos, end - pos);
  pos = end < text.size() ? end + 1 : end;
  return w;
}

}  // namespace

bool TOutbox::Open(const std::string& path, std::string* error, std::string* notice,
                   bool readOnly) {
  // Every field is reset, so opening again replays the file from scratch rather than adding to an
  // earlier state.
  path_ = path;
  messages_.clear();
  bytes_ = 0;
  next_ = 1;
  acked_ = 0;
  ackedDigest_.clear();
  session_.reset();
  std::string data;
  // A missing file reads as empty data, so good stays 0 and the Compact below creates the file.
  if (!platform::FileMissing(path) && !platform::ReadWholeFile(path, data, error)) return false;

  // Records up to the first one that is torn or damaged.
  size_t pos = 0, good = 0;
  bool first = true;
  while (pos < data.size()) {
    size_t lf = data.find('\n', pos);
    // A last line without its LF counts as torn.
    if (lf == std::string::npos) break;
    std::string_view line(data.data() + pos, lf - pos);
    size_t mark = line.rfind(" #");
    if (mark == std::string_view::npos || line.substr(mark + 2) != Check(line.substr(0, mark))) {
      break;
    }
    std::string_view text = line.substr(0, mark);
    // Skips the kind letter and the space after it.
    size_t p = 2;
    // A record is a single kind letter, alone or followed by a space.
    bool ok = text.size() >= 1 && (text.size() == 1 || text[1] == ' ');
    // The journal is valid only if its first record is exactly "V 1".
    if (ok && first) ok = text == "V 1";
    if (ok && !first) {
      switch (text[0]) {
        case 'N': {
          std::string_view digest;
          // N begins a snapshot written by Compact, so it replaces the numbers and empties the
          // messages read so far.
          ok = ToNumber(NextWord(text, p), next_) && ToNumber(NextWord(text, p), acked_);
          digest = NextWord(text, p);
          ackedDigest_ = digest == "-" ? std::string() : std::string(digest);
          messages_.clear();
          bytes_ = 0;
          break;
        }
        case 'S': {
          TDeliverySession s;
          s.Id = std::string(NextWord(text, p));
          s.Secret = std::string(NextWord(text, p));
          // The host is the rest of the line, after the id and the secret.
          s.Host = std::string(text.substr(p));
          ok = !s.Id.empty() && !s.Secret.empty() && !s.Host.empty();
          if (ok) session_ = std::move(s);
          break;
        }
        case 'X':
          session_.reset();
          break;
        case 'M': {
          TOutboxMessage m;
          ok = ToNumber(NextWord(text, p), m.Seq) && ToNumber(NextWord(text, p), m.TimeMs);
          m.Digest = std::string(NextWord(text, p));
          m.Line = std::string(text.substr(p));
          // An M record that is already acknowledged or out of order is skipped, but replay goes
          // on. next_ is raised past it, so numbers are never handed out twice.
          if (ok && m.Seq > acked_ && (messages_.empty() || m.Seq > messages_.back().Seq)) {
            if (m.Seq >= next_) next_ = m.Seq + 1;
            bytes_ += m.Line.size();
            messages_.push_back(std::move(m));
          }
          break;
        }
        case 'A': {
          uint64_t seq = 0;
          ok = ToNumber(NextWord(text, p), seq);
          std::string digest(NextWord(text, p));
          if (ok) {
            // Remember only ever raises acked_, but the messages up to seq leave in any case.
            Remember({seq, 0, digest, {}});
            while (!messages_.empty() && messages_.front().Seq <= seq) {
              bytes_ -= messages_.front().Line.size();
              messages_.pop_front();
            }
          }
          break;
        }
        default:
          ok = false;
      }
    }
    // A record that fails to parse counts as damaged, together with everything after it.
    if (!ok) break;
    first = false;
    pos = lf + 1;
    // good is the byte offset just past the last record accepted.
    good = pos;
  }

  if (good < data.size() && notice) {
    *notice =
        "outbox " + path + ": " + std::to_string(data.size() - good) +
        " bytes at its end were torn or damaged" +
        (readOnly ? std::string(" (cut off at the terminal's next start)") : " and are cut off") +
        " (" + std::to_string(messages_.size()) + " message(s) kept)";
  }
  // Read-only mode leaves file_ closed, so IsOpen is false and every append fails.
  if (readOnly) return true;
  if (!file_.Open(path, kFileMode, error)) return false;
  // The damaged tail must go before anything new is appended behind it.
  if (good < data.size() && !file_.Truncate(good, error)) return false;
  // A new file, or one worth making small: written whole.
  if (good == 0 || (messages_.empty() && file_.Size() > kCompactAt)) return Compact(error);
  return true;
}

void TOutbox::Remember(const TOutboxMessage& m) {
  // acked_ never goes down, and the same seq can refresh the digest. next_ is kept above it: with
  // acked_ 5 and next_ 3, next_ becomes 6.
  if (m.Seq < acked_) return;
  acked_ = m.Seq;
  ackedDigest_ = m.Digest == "-" ? std::string() : m.Digest;
  if (next_ <= acked_) next_ = acked_ + 1;
}

std::string TOutbox::Snapshot() const {
  std::string out = Record("V 1");
  // An empty digest is written as "-", since NextWord cannot read back an empty word.
  out += Record("N " + std::to_string(next_) + " " + std::to_string(acked_) + " " +
                (ackedDigest_.empty() ? std::string("-") : ackedDigest_));
  if (session_) out += Record("S " + session_->Id + " " + session_->Secret + " " + session_->Host);
  for (const auto& m : messages_) {
    out += Record("M " + std::to_string(m.Seq) + " " + std::to_string(m.TimeMs) + " " + m.Digest +
                  " " + m.Line);
  }
  return out;
}

bool TOutbox::Compact(std::string* error) {
  // The file is closed before it is replaced, so the reopen below refers to the new file. On
  // failure the old journal is reopened and appends continue there.
  file_.Close();
  if (!platform::WriteFileAtomic(path_, Snapshot(), error, kFileMode)) {
    file_.Open(path_, kFileMode);
    return false;
  }
  return file_.Open(path_, kFileMode, error);
}

bool TOutbox::Append(const std::string& record, bool sync, std::string* error) {
  return file_.Append(Record(record), sync, error);
}

TOutbox::TAdd TOutbox::Add(std::string_view line, int64_t nowMs, uint64_t* seq, std::string* error,
                           bool sync) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Full changes nothing, and no number is used up.
  if (messages_.size() >= maxMessages_ || bytes_ + line.size() > maxBytes_) return TAdd::Full;
  TOutboxMessage m{next_, nowMs, protocol::delivery::MessageDigest(line), std::string(line)};
  // The size before the append, so a half-written record can be cut back.
  const uint64_t before = file_.Size();
  TAdd result = TAdd::Added;
  // An embedded LF would split the record in two, so the message is not written and is kept in
  // memory only.
  if (line.find('\n') != std::string_view::npos) {
    if (error) *error = "a message holds a line feed";
    result = TAdd::Volatile;
  } else if (!Append("M " + std::to_string(m.Seq) + " " + std::to_string(m.TimeMs) + " " +
                         m.Digest + " " + m.Line,
                     sync, error)) {
    // Nothing half written may stay in front of the next record.
    file_.Truncate(before);
    result = TAdd::Volatile;
  }
  // Only a write that succeeded without sync makes TakeSync hand out a handle.
  if (!sync && result == TAdd::Added) unsynced_ = true;
  if (seq) *seq = m.Seq;
  // A Volatile message also takes its number and waits in memory, so it is still sent.
  ++next_;
  bytes_ += m.Line.size();
  messages_.push_back(std::move(m));
  return result;
}

std::unique_ptr<platform::AppendFile> TOutbox::TakeSync() {
  if (!unsynced_) return nullptr;
  unsynced_ = false;
  // A separate handle, so the caller can flush outside SendQueueLock.
  return file_.Duplicate();
}

size_t TOutbox::Acknowledge(uint64_t seq) {
  size_t gone = 0;
  std::string digest;
  // Removes every waiting message up to seq, even for an old seq. The digest comes only from the
  // message numbered exactly seq.
  while (!messages_.empty() && messages_.front().Seq <= seq) {
    if (messages_.front().Seq == seq) digest = messages_.front().Digest;
    bytes_ -= messages_.front().Line.size();
    messages_.pop_front();
    ++gone;
  }
  // Nothing is recorded for a seq that is already acknowledged or never handed out. For example,
  // with acked_ 5 an Acknowledge(5) still removes the messages but writes no A record.
  if (seq <= acked_ || seq >= next_) return gone;
  if (digest.empty()) digest = "-";
  Remember({seq, 0, digest, {}});
  // Written without sync and with its error ignored: losing it only makes the message be sent once
  // more.
  Append("A " + std::to_string(seq) + " " + digest, false, nullptr);
  if (messages_.empty() && file_.Size() > kCompactAt) Compact(nullptr);
  return gone;
}

size_t TOutbox::DropOlderThan(int64_t nowMs, int64_t holdMs, uint64_t from, size_t* keys,
                              size_t* lines, size_t* barcodes, size_t* other) {
  std::deque<TOutboxMessage> kept;
  size_t dropped = 0;
  for (auto& m : messages_) {
    // For example, with nowMs 10000 and holdMs 5000, a message with TimeMs 4000 (age 6000) is
    // dropped, and one with TimeMs exactly 5000 is kept.
    if (m.Seq >= from && nowMs - m.TimeMs > holdMs) {
      ++dropped;
      const std::string& l = m.Line;
      // "K#" counts as a key, a leading 'S' as a line, a leading 'B' as a barcode; a null counter
      // is simply not counted.
      size_t* counter = l.rfind("K#", 0) == 0  ? keys
                        : l.rfind('S', 0) == 0 ? lines
                        : l.rfind('B', 0) == 0 ? barcodes
                                               : other;
      if (counter) ++*counter;
      bytes_ -= l.size();
    } else {
      kept.push_back(std::move(m));
    }
  }
  messages_ = std::move(kept);
  // Written whole: records of dropped messages must not come back.
  if (dropped > 0) Compact(nullptr);
  return dropped;
}

std::optional<TDeliverySession> TOutbox::Session(const std::string& host) const {
  // A kept session is returned only for exactly the same host string.
  if (session_ && session_->Host == host) return session_;
  return std::nullopt;
}

bool TOutbox::SetSession(TDeliverySession session, std::string* error) {
  // The record is written durably first, so memory changes only once the write has succeeded.
  if (!Append("S " + session.Id + " " + session.Secret + " " + session.Host, true, error)) {
    return false;
  }
  session_ = std::move(session);
  return true;
}

void TOutbox::ForgetSession() {
  if (!session_) return;
  session_.reset();
  Append("X", true, nullptr);
}

std::optional<std::string> TOutbox::DigestOf(uint64_t seq) const {
  // acked_ 0 means nothing has been acknowledged, so no digest is known for it.
  if (seq == acked_ && acked_ > 0) return ackedDigest_;
  for (const auto& m : messages_) {
    if (m.Seq == seq) return m.Digest;
  }
  return std::nullopt;
}
