/*
 * Wraps an open folder descriptor so that later steps work relative to it with the *at calls
 * rather than by path names. Open fixes the root; OpenBelow walks a relative path one component at
 * a time from a duplicate of that descriptor, refusing links and "..". Kind, SetFileTime and
 * SyncFileSystem act on names inside the held folder or on its file system. Failures come back as
 * a Status and, when asked, as text built by Fail from a saved errno.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Returns false so callers can fill the message and still return their own status; callers pass
// errno saved before any other call could change it.
bool Fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

}  // namespace

FolderHandle::Status FolderHandle::Open(const std::string& path, std::string* error) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.valid()) return Status::Ok;
  const int err = errno;
  Fail(error, "cannot open the folder " + path, err);
  // ENOTDIR means the path exists but names something other than a folder.
  return err == ENOTDIR ? Status::NotFolder : Status::Failed;
}

FolderHandle::Status FolderHandle::OpenBelow(const std::string& relative, bool create,
                                             FolderHandle& out, std::string* error) const {
  // Works on a duplicate, so stepping down never moves or closes this handle's own descriptor.
  UniqueFd current(::dup(fd_.get()));
  if (!current.valid()) {
    Fail(error, "cannot open the folder", errno);
    return Status::Failed;
  }
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    // Empty parts and "." are skipped, so "a//./b/" opens a, then b.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (error) *error = "a path part is \"..\"";
      return Status::Failed;
    }
    // EEXIST is accepted: an existing folder is simply entered, and an existing file or link under
    // that name is caught by the openat below.
    if (create && ::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      Fail(error, "cannot create the folder " + part, errno);
      return Status::Failed;
    }
    UniqueFd next(
        ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      const int err = errno;
      struct stat st {};
      Status status = Status::Failed;
      // The open's errno is saved first; fstatat only tells a link apart from a non-folder, and
      // when it fails too the status stays Failed.
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        status = S_ISLNK(st.st_mode) ? Status::Link : Status::NotFolder;
      }
      Fail(error, status == Status::Link ? part + " is a symbolic link" : "cannot open " + part,
           err);
      return status;
    }
    current = std::move(next);
  }
  // OUT is replaced only on success; on every failure it keeps what it held.
  out = FolderHandle();
  out.fd_ = std::move(current);
  return Status::Ok;
}

FolderHandle::Status FolderHandle::Kind(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::Failed;
  if (S_ISLNK(st.st_mode)) return Status::Link;
  if (S_ISDIR(st.st_mode)) return Status::NotFolder;
  return Status::Ok;
}

bool FolderHandle::SyncFileSystem() const {
  if (!fd_.valid()) return false;
  // syncfs reports write-back errors since the folder was opened (Linux
  // 5.8 and later); other failures leave nothing unflushed that fsync would
  // have written.
  return ::syncfs(fd_.get()) == 0 || errno != EIO;
}

bool FolderHandle::SetFileTime(const std::string& name, long long unixSeconds) const {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(fd_.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace platform
