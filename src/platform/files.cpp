/*
 * Thin wrappers over POSIX file calls: whole-file reading with a size bound and a failure kind,
 * single-write appends, local times from the clock and from file stamps, and stat or access based
 * checks of permissions, group and file type. Errors come back as false, an empty optional or an
 * empty string rather than as exceptions.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/uniquefd.h"

namespace platform {

namespace {

// Splits seconds into local calendar fields; the fraction is truncated to milliseconds, so
// 999,999,999 ns gives 999.
LocalDateTime FromTime(time_t seconds, long nanoseconds) {
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(nanoseconds / 1000000)};
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& data, std::string* error,
                   uint64_t maxBytes, ReadFailure* failure) {
  data.clear();
  // Every failure path goes through here, so DATA ends empty with its memory released, whatever
  // was appended before.
  auto fail = [&](ReadFailure why, const std::string& text) {
    data.clear();
    data.shrink_to_fit();
    if (error) *error = "cannot read " + path + ": " + text;
    if (failure) *failure = why;
    return false;
  };
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) {
    const int err = errno;
    // ENOENT and ENOTDIR both mean the path names nothing, so a caller can treat them as an absent
    // file rather than a read error.
    return fail(err == ENOENT || err == ENOTDIR ? ReadFailure::kMissing : ReadFailure::kError,
                std::strerror(err));
  }
  struct stat st {};
  // If fstat fails, st stays zeroed, so neither the folder check nor the size check applies and
  // the read loop decides.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    return fail(ReadFailure::kFolder, "it is a folder");
  const auto tooLarge = [&] {
    return fail(ReadFailure::kTooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
  };
  // Only regular files report a meaningful size up front; a pipe or device is bounded during
  // reading instead. Example: maxBytes 100 and a 150-byte file fail here before any read.
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ReadFailure::kError, std::strerror(errno));
    if (n == 0) break;
    // A file that grows while it is read is held to the bound too.
    if (data.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  if (failure) *failure = ReadFailure::kNone;
  return true;
}

bool AppendToFile(const std::string& path, std::string_view data, int mode) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return false;
  // One write: a short write (full storage) loses the rest rather than
  // interleaving a second piece with another writer's line.
  const ssize_t n = ::write(fd.get(), data.data(), data.size());
  // reset returns the result of close; a failed close counts as failure even when the write itself
  // was complete.
  const bool closed = fd.reset() == 0;
  return closed && n == static_cast<ssize_t>(data.size());
}

LocalDateTime LocalNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FromTime(ts.tv_sec, ts.tv_nsec);
}

std::optional<LocalDateTime> FileModifiedLocal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FromTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::optional<unsigned> FilePermissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the rwx bits, and drops
  // the file type.
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool MayWrite(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

bool MayRead(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

bool FileMissing(const std::string& path) {
  struct stat st {};
  // errno is read only when stat failed, so it belongs to that call; EACCES on a path component
  // gives false, since the file may still exist.
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string FileGroupName(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  // A group entry that does not fit the 16 KiB buffer makes getgrgid_r fail and gives an empty
  // name.
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {};
  }
  return found->gr_name;
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace platform
