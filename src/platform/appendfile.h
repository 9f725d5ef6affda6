// A file that only grows, each append durable when it returns: one write,
// then fdatasync. For a journal that must survive a crash or a power loss
// without rewriting the whole file on every change. Replacing the whole file
// (compacting it) goes through WriteFileAtomic, then Open again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens PATH for appending, creating it with MODE; an existing file gets
  // MODE too (a journal holding a secret must not stay readable by others).
  // False with the file and the system's reason in *error.
  bool Open(const std::string& path, int mode, std::string* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends DATA in one write; with sync, flushed to the medium before it
  // returns. A short write is completed; false with a reason when the file
  // system refuses (the file may then end in a part of DATA).
  bool Append(std::string_view data, bool sync, std::string* error = nullptr);
  // Flushes what earlier appends wrote without sync.
  bool Sync(std::string* error = nullptr);
  // Cuts the file back to SIZE bytes (a torn last record) and flushes.
  bool Truncate(uint64_t size, std::string* error = nullptr);
  void Close();
  uint64_t Size() const { return size_; }
  // A second handle on the same file, for flushing it from another thread
  // without holding what guards this one (null when it cannot be made).
  std::unique_ptr<AppendFile> Duplicate() const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

}  // namespace platform
