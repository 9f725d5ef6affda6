#include "texts/log.h"

#include <atomic>
#include <cstdio>

#include "platform/files.h"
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
  const platform::LocalDateTime t = platform::LocalNow();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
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
    // One write per line: appends of other threads and processes land before
    // or after it, never inside.
    platform::AppendToFile(LogFilePath(), line);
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
