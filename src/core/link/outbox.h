// The terminal's outbox for acknowledged delivery: every message the host
// must have, kept on disk until the host says it has handled it.
//
// A journal file of text records, one per line, each ending in a check
// value, so a record torn by a crash or a power loss is recognised and cut
// off at the next open:
//   V 1                          first line
//   N NEXT ACKED DIGEST          the numbers at the last compaction
//   S SID SECRET HOST            the session with HOST ("server:port")
//   X                            the session is forgotten
//   M SEQ TIME DIGEST LINE       a message (TIME: wall clock, ms since 1970)
//   A SEQ DIGEST                 the host has handled everything up to SEQ
// A message is flushed to the medium before Add returns; an acknowledgement
// is not (lost, it only makes the message go once more, and the host drops
// what it has had). The file is rewritten whole (durably) only to compact
// it, when nothing waits in it. It holds the session's secret: it is created
// readable by the terminal's user alone, and nothing here logs the secret.
//
// Not thread-safe: the program-wide one is used under SendQueueLock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/appendfile.h"

struct TOutboxMessage {
  uint64_t Seq = 0;
  int64_t TimeMs = 0;  // wall clock when it was read
  std::string Digest;
  std::string Line;  // without its LF
};

struct TDeliverySession {
  std::string Host;  // "server:port"
  std::string Id;
  std::string Secret;
};

class TOutbox {
 public:
  // Bounds of what waits for the host (docs/settings.md).
  static constexpr size_t kMaxMessages = 2000;
  static constexpr uint64_t kMaxBytes = 32ull * 1024 * 1024;
  static constexpr const char* kFileName = "vorlick.outbox";

  explicit TOutbox(size_t maxMessages = kMaxMessages, uint64_t maxBytes = kMaxBytes)
      : maxMessages_(maxMessages), maxBytes_(maxBytes) {}

  // Opens (creating) the journal at PATH and reads what waits in it. A torn
  // or damaged end is cut off and said in *notice. False with the reason in
  // *error when the file cannot be read or written.
  // READONLY reads what is there and writes nothing (for diagnosis beside
  // a running terminal); Add and the rest then fail.
  bool Open(const std::string& path, std::string* error = nullptr, std::string* notice = nullptr,
            bool readOnly = false);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Path() const { return path_; }

  enum class TAdd { Added, Full, Volatile };
  // Keeps LINE (its LF, if any, is not kept) durably and gives it the next
  // number. Full when the bounds (kMaxMessages, kMaxBytes) would be passed: not kept.
  // Volatile (reason in *error) when the file system refuses it: kept in
  // memory only, so it still goes to the host but does not survive a
  // restart.
  // Without SYNC the message is written (a killed program keeps it) but
  // flushed to the medium only by the next TakeSync: the connection thread
  // sends it first and flushes right after, so the flush costs no latency.
  TAdd Add(std::string_view line, int64_t nowMs, uint64_t* seq = nullptr,
           std::string* error = nullptr, bool sync = true);
  // What must be flushed for messages added without sync: a handle to
  // flush outside the lock (null when all is flushed). The outbox counts
  // it flushed from here on.
  std::unique_ptr<platform::AppendFile> TakeSync();
  // The host has handled everything up to SEQ: those leave the outbox.
  // Returns how many left.
  size_t Acknowledge(uint64_t seq);
  // Drops the messages from number FROM on that were read more than HOLD ms
  // before NOW (never delivered in time). Returns how many, and their kinds
  // by first letter in *keys, *lines, *barcodes, *other.
  size_t DropOlderThan(int64_t nowMs, int64_t holdMs, uint64_t from, size_t* keys, size_t* lines,
                       size_t* barcodes, size_t* other);

  // The session with HOST, if one is kept for it.
  std::optional<TDeliverySession> Session(const std::string& host) const;
  bool HasSession() const { return session_.has_value(); }
  // Keeps a new session durably (replacing any). False with a reason.
  bool SetSession(TDeliverySession session, std::string* error = nullptr);
  void ForgetSession();

  const std::deque<TOutboxMessage>& Messages() const { return messages_; }
  size_t Count() const { return messages_.size(); }
  uint64_t Bytes() const { return bytes_; }
  // The number the next message gets.
  uint64_t NextSeq() const { return next_; }
  // The highest number acknowledged so far.
  uint64_t Acknowledged() const { return acked_; }
  // The digest of message SEQ while it is known: waiting here, or the last
  // one acknowledged.
  std::optional<std::string> DigestOf(uint64_t seq) const;

 private:
  bool Append(const std::string& record, bool sync, std::string* error);
  bool Compact(std::string* error);
  std::string Snapshot() const;
  void Remember(const TOutboxMessage& m);

  const size_t maxMessages_;
  const uint64_t maxBytes_;
  platform::AppendFile file_;
  std::string path_;
  std::deque<TOutboxMessage> messages_;
  uint64_t bytes_ = 0;
  uint64_t next_ = 1;
  uint64_t acked_ = 0;
  std::string ackedDigest_;
  std::optional<TDeliverySession> session_;
  bool unsynced_ = false;  // messages written but not yet flushed
};
