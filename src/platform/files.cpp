#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace platform {

namespace {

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

bool AppendToFile(const std::string& path, std::string_view data, int mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // One write: a short write (full storage) loses the rest rather than
  // interleaving a second piece with another writer's line.
  const ssize_t n = ::write(fd, data.data(), data.size());
  const bool closed = ::close(fd) == 0;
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
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool MayWrite(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace platform
