#include "texts/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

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

// What the writer remembers between lines. Allocated once and never freed:
// lines may come from static destructors at the end of the program.
struct Writer {
  std::mutex mutex;
  std::string last;      // text of the last line written
  int64_t last_ms = 0;   // when it was written (steady clock)
  uint64_t repeats = 0;  // times it came again within the second, not written
};

Writer& TheWriter() {
  static auto* writer = new Writer;
  return *writer;
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string BuildLine(std::string_view text) {
  std::string line = Timestamp();
  const size_t keep = std::min(text.size(), kMaxLogText);
  line.reserve(line.size() + keep + 40);
  line += ':';
  line.append(text.data(), keep);
  if (keep < text.size()) line += "... (" + std::to_string(text.size() - keep) + " bytes cut)";
  line += '\n';
  return line;
}

// Appends LINE to the log, starting a new file first when the line would
// take the file past its limit. Standard error gets the line when the file
// cannot be written. Called with the writer's lock held.
void WriteLine(const std::string& line) {
  const std::string path = LogFilePath();
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > 0 && size + line.size() > kLogFileLimit) {
    std::filesystem::rename(path, path + ".1", ec);
  }
  // One write per line: appends of other processes land before or after
  // it, never inside. Owner-only: the log tells a lot about the site.
  if (!platform::AppendToFile(path, line, 0600)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

// Writes the count of the repeats of the last line, if any.
void FlushRepeats(Writer& w) {
  if (w.repeats == 0) return;
  WriteLine(BuildLine("(the line before came " + std::to_string(w.repeats) +
                      (w.repeats == 1 ? " more time" : " more times") + " within a second)"));
  w.repeats = 0;
}

// Writes a pending repeat count when the program ends.
struct FlushAtExit {
  ~FlushAtExit() {
    try {
      Writer& w = TheWriter();
      std::lock_guard lock(w.mutex);
      FlushRepeats(w);
    } catch (...) {
    }
  }
};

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
    Writer& w = TheWriter();
    std::lock_guard lock(w.mutex);
    const int64_t now = SteadyMs();
    if (text == w.last && now - w.last_ms < 1000) {
      ++w.repeats;
      return;
    }
    FlushRepeats(w);
    WriteLine(BuildLine(text));
    // Made after the first line, so it is destroyed before what writing a
    // line uses (the program file's name).
    static FlushAtExit flush_at_exit;
    w.last.assign(text);
    w.last_ms = now;
  } catch (...) {
    // The log never fails its caller.
  }
}

void FlushLog() {
  try {
    Writer& w = TheWriter();
    std::lock_guard lock(w.mutex);
    FlushRepeats(w);
    w.last.clear();
  } catch (...) {
  }
}

void InstallLogSink() {
  platform::SetLogSink([](int level, std::string_view text) { Log(text, level); });
}

void ForgetVerboseSwitch() {
  FlushLog();
  g_verbose_read.store(false);
  g_verbose.store(false);
}

}  // namespace texts
