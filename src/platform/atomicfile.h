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
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/uniquefd.h"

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

  bool IsOpen() const { return fd_.valid(); }
  // Appends bytes; false with a reason when the file system refuses them.
  bool Write(const void* data, size_t size, std::string* error = nullptr);
  bool Write(std::string_view data, std::string* error = nullptr) {
    return Write(data.data(), data.size(), error);
  }

  // Now: flush the file, rename it over the target, flush the folder.
  // Later: only the rename; the caller flushes the file system (for example
  // FolderHandle::SyncFileSystem) before anything relies on the file. Only
  // for a file that replaces none: after a power loss before that flush the
  // new name may hold an empty or short file.
  enum class Flush { Now, Later };
  // False with a reason when any step fails; the target is then unchanged
  // and the temporary file is gone.
  bool Commit(std::string* error = nullptr, Flush flush = Flush::Now);
  // Drops the temporary file; the target stays as it was.
  void Abandon();

  const std::string& TempPath() const { return tempShown_; }

 private:
  bool Start(int dirfd, const std::string& name, const std::string& shownFolder, int mode,
             std::string* error);

  UniqueFd fd_;
  UniqueFd ownedDir_;  // the folder Open opened; OpenAt's stays the caller's
  int dirfd_ = -1;     // the folder written in, owned or not
  uint64_t written_ = 0;
  std::string name_;       // target name inside the folder
  std::string tempName_;   // temporary name inside the folder
  std::string target_;     // for messages
  std::string tempShown_;  // for messages
};

// An std::ostream that writes into an open AtomicFile (for writers that take
// a stream, such as a download). Buffered: flush() before Commit(). A write
// the file system refuses sets badbit; Error() says why.
class AtomicFileStream : public std::ostream {
 public:
  explicit AtomicFileStream(AtomicFile& file);
  ~AtomicFileStream() override;
  const std::string& Error() const { return buf_.error; }

 private:
  struct Buf : std::streambuf {
    explicit Buf(AtomicFile& f);
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    bool Drain();
    AtomicFile& file;
    std::string error;
    char data[64 * 1024];
  } buf_;
};

// Replaces PATH with DATA through an AtomicFile. Creates no folders.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                     int mode = AtomicFile::kKeepMode);

// Replaces TO with a copy of the file FROM through an AtomicFile (mode as
// AtomicFile::Open takes it). False with a reason; TO is then unchanged.
bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error = nullptr,
                    int mode = AtomicFile::kKeepMode);

// Gives the file FROM the second name TO (a hard link; a durable copy where
// the file system has no links) and flushes the folder, so the file is then
// under both names. An existing TO is replaced. False with a reason.
bool AddFileNameDurable(const std::string& from, const std::string& to,
                        std::string* error = nullptr);

// Removes the file PATH and flushes its folder. True also when there was no
// such file; false with a reason when it stays.
bool RemoveFileDurable(const std::string& path, std::string* error = nullptr);

// Removes the temporary files that writes into FOLDER left when their
// process was killed (".NAME.tmp-XXXXXX" that no live writer holds).
// Returns how many; a folder that cannot be read through to its end is a
// failure, with its reason in *ERROR (a missing folder is none).
size_t RemoveStaleTempFiles(const std::string& folder, std::string* error = nullptr);

// Permission bits of the file PATH (following links); -1 when it cannot be
// asked.
int FileMode(const std::string& path);

}  // namespace platform
