// What the relay keeps of the host's screen for one session, so that a
// terminal that comes back (restarted, or after a dead spot) is shown the
// host's picture again without asking the host: the batches since the
// picture was last cleared, as the terminal's support file keeps them, and
// the batches the host sent while the terminal was away, to be sent in
// order on its return. Everything is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace relay {

class TScreenMemory {
 public:
  // Bytes of the batches since the last clear that are kept for a redraw.
  static constexpr size_t kScreenBytes = 64 * 1024;
  // Bytes of the batches sent while the terminal was away.
  static constexpr size_t kAwayBytes = 256 * 1024;
  // Host buttons stay on the terminal's form across pictures; it keeps
  // at most this many.
  static constexpr size_t kButtons = 256;

  // One batch (the command lines of one read from the host, without LF)
  // that the terminal was sent.
  void Shown(const std::vector<std::string>& lines);
  // One batch that arrived while no terminal was there.
  void Away(const std::vector<std::string>& lines);
  // The batches to write to a terminal that came back, each as stream
  // bytes (lines ended by LF) to be read as one batch: the kept picture
  // without the commands that act beyond the picture (beeps, update,
  // signature), then what came while it was away, as the host sent it.
  // What came while away counts as shown from now on.
  std::vector<std::string> Return();
  // Makes room when the relay as a whole holds too much: what came while
  // away is folded into the picture (its beeps and requests are lost) and
  // the picture keeps only its last batch.
  void Shrink();

  size_t Bytes() const { return screenBytes_ + awayBytes_ + buttonBytes_; }
  size_t AwayBatches() const { return away_.size(); }
  // Batches that came while away and were folded into the picture for
  // the bound (their beeps and requests were not delivered).
  uint64_t Folded() const { return folded_; }
  // Batches not kept at all: larger than the picture's bound, so a redraw
  // begins after them.
  uint64_t TooLarge() const { return tooLarge_; }

 private:
  void Keep(std::string bytes, bool clears);
  void DropOldestScreen();
  void KeepButtons(const std::string& bytes);

  std::deque<std::string> screen_;  // stream bytes per batch
  std::deque<std::string> away_;
  std::deque<std::string> buttons_;  // "6" lines with LF, oldest first
  size_t screenBytes_ = 0, awayBytes_ = 0, buttonBytes_ = 0;
  uint64_t folded_ = 0, tooLarge_ = 0;
};

}  // namespace relay
