#include "texts/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "platform/inifile.h"
#include "platform/loghook.h"
#include "platform/progfile.h"

namespace texts {

namespace {

// Read without a lock: two threads meeting at the first level 1 line read the
// file twice, which is harmless.
std::atomic<bool> g_verbose_read{false};
std::atomic<bool> g_verbose{false};

// PATH with the extension of its file name replaced by EXT.
std::string ChangeFileExt(const std::string& path, const char* ext) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return path.substr(0, dot) + ext;
  }
  return path + ext;
}

std::string Timestamp() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long>(ts.tv_nsec / 1000000));
  return buf;
}

[[maybe_unused]] const bool g_installed = (InstallLogSink(), true);

}  // namespace

std::string LogFilePath() {
  return ChangeFileExt(platform::ProgramFile(), ".err.txt");
}

std::string ProgramIniPath() {
  return ChangeFileExt(platform::ProgramFile(), ".ini");
}

bool LogEnabled(int level) {
  if (level == 0) return true;
  if (level != 1) return false;
  if (!g_verbose_read.load()) {
    platform::IniFile ini(ProgramIniPath());
    g_verbose.store(ini.ReadBool("DEBUG", "LOGVERBOSE", false));
    g_verbose_read.store(true);
  }
  return g_verbose.load();
}

void Log(std::string_view text, int level) {
  try {
    if (!LogEnabled(level)) return;
    std::string line = Timestamp();
    line.reserve(line.size() + text.size() + 2);
    line += ':';
    line += text;
    line += '\n';
    const int fd = ::open(LogFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: appends of other threads and processes land before
    // or after it, never inside. A short write (full storage) loses the rest.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // The log never fails its caller.
  }
}

void InstallLogSink() {
  platform::SetLogSink([](int level, std::string_view text) { Log(text, level); });
}

void ForgetVerboseSwitch() {
  g_verbose_read.store(false);
  g_verbose.store(false);
}

}  // namespace texts
