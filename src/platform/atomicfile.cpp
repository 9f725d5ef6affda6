#include "platform/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "platform/uniquefd.h"

namespace platform {

namespace {

bool Fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 gen(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'x');
  unsigned extra = counter.fetch_add(1);
  for (char& c : s) c = kDigits[(gen() + extra) % 36];
  return s;
}

mode_t CurrentUmask() {
  // Reading the umask means setting it; 022 is restored at once. Done once,
  // before threads write files, and never changed by this program later.
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

AtomicFile::~AtomicFile() {
  Abandon();
}

bool AtomicFile::Open(const std::string& path, int mode, std::string* error) {
  Abandon();
  // Folder with its trailing "/" ("/" for a file in the root), "." for a
  // bare name. Built in one expression: GCC 12 at -O3 warns about its own
  // inlining of a second assignment.
  const auto slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : std::string(path, 0, slash + 1);
  const std::string name = slash == std::string::npos ? path : std::string(path, slash + 1);
  if (name.empty()) {
    if (error) *error = "cannot write " + path + ": not a file name";
    return false;
  }
  ownedDir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!ownedDir_.valid()) return Fail(error, "cannot open the folder " + folder, errno);
  return Start(ownedDir_.get(), name, slash == std::string::npos ? std::string() : folder, mode,
               error);
}

bool AtomicFile::OpenAt(int dirfd, const std::string& name, int mode, std::string* error) {
  Abandon();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    if (error) *error = "cannot write " + name + ": not a plain file name";
    return false;
  }
  return Start(dirfd, name, std::string(), mode, error);
}

bool AtomicFile::Start(int dirfd, const std::string& name, const std::string& shownFolder, int mode,
                       std::string* error) {
  dirfd_ = dirfd;
  name_ = name;
  target_ = shownFolder + name;
  written_ = 0;

  mode_t perms = 0666 & ~CurrentUmask();
  if (mode >= 0) {
    perms = static_cast<mode_t>(mode) & 07777;
  } else {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      perms = st.st_mode & 07777;
    }
  }
  // Permissions the umask leaves whole are given at creation; others are
  // set explicitly below, on a file created owner-only, so that an
  // owner-only file is never readable by others, even briefly.
  const bool createdExact = (perms & (CurrentUmask() | 07000)) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName_ = "." + name + ".tmp-" + RandomSuffix();
    // Exclusive and without following links: a link planted under the
    // temporary name can never redirect the write.
    fd_.reset(::openat(dirfd, tempName_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       createdExact ? perms : 0600));
    if (!fd_.valid()) {
      if (errno != EEXIST) break;
      continue;
    }
    // Locked while it is written (the lock ends with the process): the
    // clean-up at start removes only files that no live writer holds. A
    // clean-up that came between the create and the lock has removed this
    // one: take another name.
    struct stat st {};
    if (::flock(fd_.get(), LOCK_EX) == 0 && ::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0) break;
    fd_.reset();
    errno = EEXIST;
  }
  tempShown_ = shownFolder + tempName_;
  if (!fd_.valid()) {
    int err = errno;
    tempName_.clear();
    Abandon();
    return Fail(error, "cannot create a file in the folder of " + target_, err);
  }
  if (!createdExact && ::fchmod(fd_.get(), perms) != 0) {
    int err = errno;
    Abandon();
    return Fail(error, "cannot set the permissions of " + tempShown_, err);
  }
  return true;
}

bool AtomicFile::Write(const void* data, size_t size, std::string* error) {
  if (!fd_.valid()) {
    if (error) *error = "cannot write " + target_ + ": the file is not open";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_.get(), p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot write " + tempShown_, errno);
    done += static_cast<size_t>(n);
  }
  written_ += size;
  return true;
}

bool AtomicFile::Commit(std::string* error, Flush flush) {
  if (!fd_.valid()) {
    if (error) *error = "cannot write " + target_ + ": the file is not open";
    return false;
  }
  auto abandonWith = [&](const std::string& what, int err) {
    Abandon();
    return Fail(error, what, err);
  };
  if (flush == Flush::Now && ::fsync(fd_.get()) != 0) {
    return abandonWith("cannot flush " + tempShown_, errno);
  }
  // The caller flushes later: start writing the data out now, without
  // waiting, so that the flush finds little left to do.
  if (flush == Flush::Later && written_ > 0) {
    ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (fd_.reset() != 0) return abandonWith("cannot write " + tempShown_, errno);
  if (::renameat(dirfd_, tempName_.c_str(), dirfd_, name_.c_str()) != 0) {
    return abandonWith("cannot replace " + target_, errno);
  }
  tempName_.clear();
  // Makes the rename itself survive a power loss.
  int err = flush == Flush::Later || ::fsync(dirfd_) == 0 ? 0 : errno;
  Abandon();
  // A folder that cannot be flushed (some file systems refuse it) still has
  // the new file under the target name; only a real I/O error counts.
  if (err == EIO) return Fail(error, "cannot flush the folder of " + target_, err);
  return true;
}

void AtomicFile::Abandon() {
  fd_.reset();
  if (!tempName_.empty() && dirfd_ >= 0) {
    ::unlinkat(dirfd_, tempName_.c_str(), 0);
  }
  tempName_.clear();
  ownedDir_.reset();
  dirfd_ = -1;
}

AtomicFileStream::Buf::Buf(AtomicFile& f) : file(f) {
  setp(data, data + sizeof data);
}

bool AtomicFileStream::Buf::Drain() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  setp(data, data + sizeof data);
  return n == 0 || file.Write(data, n, &error);
}

AtomicFileStream::Buf::int_type AtomicFileStream::Buf::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int AtomicFileStream::Buf::sync() {
  return Drain() ? 0 : -1;
}

std::streamsize AtomicFileStream::Buf::xsputn(const char* s, std::streamsize n) {
  // Large pieces go straight to the file instead of through the buffer.
  if (n >= static_cast<std::streamsize>(sizeof data)) {
    if (!Drain() || !file.Write(s, static_cast<size_t>(n), &error)) return 0;
    return n;
  }
  return std::streambuf::xsputn(s, n);
}

AtomicFileStream::AtomicFileStream(AtomicFile& file) : std::ostream(nullptr), buf_(file) {
  rdbuf(&buf_);
}

AtomicFileStream::~AtomicFileStream() = default;

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error, int mode) {
  AtomicFile file;
  return file.Open(path, mode, error) && file.Write(data, error) && file.Commit(error);
}

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : std::string(path, 0, slash + 1);
}

// A folder that cannot be flushed still holds the change; only EIO counts.
bool SyncFolder(const std::string& path, std::string* error) {
  const std::string folder = FolderOf(path);
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return true;
  const int err = ::fsync(fd.get()) == 0 ? 0 : errno;
  if (err == EIO) return Fail(error, "cannot flush the folder " + folder, err);
  return true;
}

}  // namespace

bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error, int mode) {
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Fail(error, "cannot read " + from, errno);
  AtomicFile out;
  bool ok = out.Open(to, mode, error);
  static constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (ok) {
    ssize_t n = ::read(in.get(), buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = Fail(error, "cannot read " + from, errno);
      break;
    }
    if (n == 0) break;
    ok = out.Write(buffer.get(), static_cast<size_t>(n), error);
  }
  return ok && out.Commit(error);
}

bool AddFileNameDurable(const std::string& from, const std::string& to, std::string* error) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return Fail(error, "cannot find " + from, errno);
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    return Fail(error, "cannot replace " + to, errno);
  }
  if (::link(from.c_str(), to.c_str()) == 0) return SyncFolder(to, error);
  const int err = errno;
  // File systems without hard links (FAT, some network shares) get a copy.
  if (err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == EMLINK) {
    return CopyFileAtomic(from, to, error, static_cast<int>(st.st_mode & 07777));
  }
  return Fail(error, "cannot give " + from + " the name " + to, err);
}

bool RemoveFileDurable(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return true;
    return Fail(error, "cannot delete " + path, errno);
  }
  return SyncFolder(path, error);
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

size_t RemoveStaleTempFiles(const std::string& folder, std::string* error) {
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid()) {
    if (errno != ENOENT) Fail(error, "cannot read the folder " + folder, errno);
    return 0;
  }
  const int dirfd = folderFd.get();
  // The stream owns the descriptor from here on.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirfd), &::closedir);
  if (dir == nullptr) {
    Fail(error, "cannot read the folder " + folder, errno);
    return 0;
  }
  folderFd.release();
  size_t removed = 0;
  for (;;) {
    // readdir tells its end from a failure (EOVERFLOW, EIO) only by errno.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) Fail(error, "cannot read the folder " + folder, errno);
      break;
    }
    const std::string name = e->d_name;
    const auto mark = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2 ||
        name.size() - mark != 5 + 6) {
      continue;
    }
    const UniqueFd fd(
        ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    // Held by a writer that is still alive: not stale.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirfd, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace platform
