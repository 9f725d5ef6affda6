// ZIP writer for files the terminal hands to people (the support file):
// entries stored as they are (method 0), each with its CRC-32, in the layout
// the reader of unzip.h takes and every common tool opens. No compression,
// no Zip64: an archive and each entry stay below 4 GiB, and at most 65535
// entries.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace unzip {

class TZipWriter {
 public:
  static constexpr size_t kMaxEntries = 0xFFFF;
  static constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

  // Entry times are this local time (MS-DOS dates start in 1980; earlier
  // times are written as 1980-01-01).
  explicit TZipWriter(std::time_t when = std::time(nullptr));

  // Adds an entry. NAME is a relative path with "/" between folders; false
  // (and nothing added) when it is empty, absolute, holds "..", a backslash
  // or a NUL, is given twice, or when the archive would pass its limits.
  bool Add(const std::string& name, std::string_view data);

  // The archive: the local headers with their data, the central directory
  // and its end record.
  std::string Finish() const;

  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint32_t size;
    uint32_t offset;
  };
  std::vector<Entry> entries_;
  std::string body_;  // local headers and data so far
  uint16_t dosTime_ = 0;
  uint16_t dosDate_ = 0;
};

}  // namespace unzip
