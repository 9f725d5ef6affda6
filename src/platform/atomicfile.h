#pragma once
// Durable replacement of a file: the new content goes to a temporary file
// beside the target; Commit() flushes it, renames it over the target and
// flushes the folder, so after a crash or a power loss the target is either
// the old file or the new one, whole. An AtomicFile destroyed without a
// successful Commit() removes its temporary file and leaves the target alone.
//
// Every file that replaces another goes through here (settings, message
// files, downloads, extracted archives, the update's program file).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
 public:
  // Permissions of the new file: kKeepMode takes those of the file being
  // replaced, or 0666 less the umask when there is none yet.
  static constexpr int kKeepMode = -1;

  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Starts a replacement of PATH. Its folder must exist. False with a
  // reason in *error (naming the file and the system's reason) when the
  // temporary file cannot be made.
  bool Open(const std::string& path, int mode = kKeepMode, std::string* error = nullptr);

  // Starts a replacement of NAME inside the open folder DIRFD (which stays
  // owned by the caller and open until Commit or destruction). NAME must be a
  // plain file name. Nothing here follows a symbolic link: the temporary file
  // is created exclusively and never through a link.
  bool OpenAt(int dirfd, const std::string& name, int mode = kKeepMode,
              std::string* error = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  // Appends bytes; false with a reason when the file system refuses them.
  bool Write(const void* data, size_t size, std::string* error = nullptr);
  bool Write(std::string_view data, std::string* error = nullptr) {
    return Write(data.data(), data.size(), error);
  }
  uint64_t BytesWritten() const { return written_; }
  // Flush, rename over the target, flush the folder. False with a reason
  // when any step fails; the target is then unchanged and the temporary
  // file is gone.
  bool Commit(std::string* error = nullptr);
  // Drops the temporary file; the target stays as it was.
  void Abandon();

  const std::string& TargetPath() const { return target_; }
  const std::string& TempPath() const { return tempShown_; }

 private:
  bool Start(int dirfd, bool ownDir, const std::string& name, const std::string& shownFolder,
             int mode, std::string* error);

  int fd_ = -1;
  int dirfd_ = -1;
  bool ownDir_ = false;
  uint64_t written_ = 0;
  std::string name_;       // target name inside the folder
  std::string tempName_;   // temporary name inside the folder
  std::string target_;     // for messages
  std::string tempShown_;  // for messages
};

// Replaces PATH with DATA through an AtomicFile. Creates no folders.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                     int mode = AtomicFile::kKeepMode);

}  // namespace platform
