// The support file: one ZIP in the program folder that a help desk reads to
// see what the operator sees and what happened before. It holds the log
// files, the settings (protected values only as "set" or "default"), the
// system report and the version, and, from a running terminal, the form as
// a PNG and the host's last batches as stream files that "vorlickctl
// replay" turns into the same picture. The file is written owner-only and
// never sent anywhere.
//
// Also here: the terminal's memory of the host's last batches, bounded and
// never written unless a support file is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Bytes of host batches kept at most, and batches.
inline constexpr size_t kKeptBatchBytes = 64 * 1024;
inline constexpr size_t kKeptBatches = 4096;

// A batch's lines as stream bytes (each line ended by LF), with the
// password of an update command ("U server;user;password") replaced by
// "***": the picture does not depend on it, and it is a secret.
std::string BatchBytes(const std::vector<std::string>& lines);

// The last host batches since the picture was last made, oldest first, in
// at most kKeptBatchBytes (and kKeptBatches batches). Each batch keeps the
// state it started in that the picture carries from batch to batch. A batch
// larger than the whole budget is not copied (the screen keeps it as its
// last batch); only its mark is kept, until the next batch.
class THostBatches {
 public:
  struct TStart {
    bool grey = false;  // the grey background of a terminal not yet shown connected
    bool antiAlias = false;
    int32_t penWidth = 1;
  };
  struct TBatch {
    std::string bytes;  // empty with tooLarge
    TStart start;
    bool tooLarge = false;
  };
  explicit THostBatches(size_t budget = kKeptBatchBytes, size_t maxBatches = kKeptBatches)
      : budget_(budget), maxBatches_(maxBatches) {}

  // A new, white picture: what was drawn before shows no more.
  void NewPicture();
  void Add(const std::vector<std::string>& lines, TStart start);

  const std::deque<TBatch>& Batches() const { return batches_; }
  // Batches dropped for the bound since the picture was made: the kept ones
  // then start in the middle of the picture's history.
  uint64_t DroppedBatches() const { return dropped_; }

 private:
  size_t budget_;
  size_t maxBatches_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  std::deque<TBatch> batches_;
};

// What only a running terminal can add.
struct TLiveParts {
  std::string formPng;     // the main form as it is on the display
  std::string picturePng;  // the host's picture at its own size
  struct TFile {
    std::string name;  // under "stream/"
    std::string bytes;
  };
  std::vector<TFile> stream;  // one file per batch, in order
  std::string about;          // README text on the form, the picture and the stream
};

// "support-YYYYMMDD-hhmmss.zip" of the local time NOW.
std::string SupportFileName(std::time_t now);

// Writes the support file into FOLDER (with a trailing "/" or not), of the
// installation of the current program file (platform::ProgramFile). LIVE
// is null when no terminal could be asked: the README says so. True with
// the file's path in *PATH; false with a reason in *ERROR. An existing file
// of the same name is never replaced: the name gets "-2", "-3", ....
bool WriteSupportFile(const std::string& folder, const TLiveParts* live, std::string* path,
                      std::string* error, std::time_t now = std::time(nullptr));

}  // namespace support
