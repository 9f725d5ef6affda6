/*
 * Keeps one POSIX descriptor on a file opened for appending and counts its length in size_. Open
 * creates or reopens the file, forces its permission bits to the given mode and starts size_ at
 * the file's current length. Append and Truncate move size_ with what reached the file, and Sync
 * flushes with fdatasync. Duplicate hands out a second descriptor on the same open file, and Close
 * returns the object to its unopened state.
 */
#include "platform/appendfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

AppendFile::~AppendFile() {
  Close();
}

bool AppendFile::Open(const std::string& path, int mode, std::string* error) {
  Close();
  path_ = path;
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (error) *error = Reason("cannot open", path, errno);
    return false;
  }
  struct stat st {};
  // fchmod runs only when the low twelve bits differ from MODE; either failure closes the new
  // descriptor, so fd_ stays -1 from the earlier Close().
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != static_cast<mode_t>(mode) &&
                                ::fchmod(fd, static_cast<mode_t>(mode)) != 0)) {
    int err = errno;
    ::close(fd);
    if (error) *error = Reason("cannot set the permissions of", path, err);
    return false;
  }
  fd_ = fd;
  // Size() counts what the file already held: opening a 100-byte file and appending 20 bytes gives
  // 120.
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool AppendFile::Append(std::string_view data, bool sync, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "journal " + path_ + " is not open";
    return false;
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as ENOSPC.
      if (error) *error = Reason("cannot write", path_, n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  // Sync runs only when asked; its failure still leaves size_ counting the bytes already written.
  return !sync || Sync(error);
}

bool AppendFile::Sync(std::string* error) {
  if (fd_ < 0) return false;
  if (::fdatasync(fd_) != 0) {
    if (error) *error = Reason("cannot flush", path_, errno);
    return false;
  }
  return true;
}

bool AppendFile::Truncate(uint64_t size, std::string* error) {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (error) *error = Reason("cannot shorten", path_, errno);
    return false;
  }
  size_ = size;
  return Sync(error);
}

std::unique_ptr<AppendFile> AppendFile::Duplicate() const {
  if (fd_ < 0) return nullptr;
  // The copy's size_ is a snapshot, so appends through this handle do not change the copy's
  // Size().
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto copy = std::make_unique<AppendFile>();
  copy->fd_ = fd;
  copy->size_ = size_;
  copy->path_ = path_;
  return copy;
}

void AppendFile::Close() {
  // path_ is kept, so Append's error after Close still names the file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

}  // namespace platform
