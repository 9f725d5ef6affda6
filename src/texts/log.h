// The log file: one text file beside the program that every part of the
// terminal writes its diagnostic lines to.
//
// - File: the program file's path with its extension replaced by ".err.txt"
//   (appended when the name has no extension, the rule on Linux).
// - Line: "YYYY.MM.DD hh:nn:ss.zzz" local time, ":", the text unchanged, LF.
// - Level 0 is always written; level 1 only when "LOGVERBOSE" of section
//   "DEBUG" in the program's own ini file (the program file's name with
//   ".ini") is true. The switch is read once, at the first level 1 line of
//   the run; other levels are never written.
// - Callable from any thread: each line goes out as one write to a file
//   opened for appending, so lines of two threads never mix. The file is
//   opened and closed per line and created readable by its owner only.
// - Bounded, whatever arrives from outside: a text longer than kMaxLogText
//   is cut; a line that would take the file past kLogFileLimit first renames
//   it to "<log>.1" (replacing the older one) and starts a new file; a text
//   equal to the last line written within the last second is not written
//   again but counted, and the count follows as a line of its own
//   "(the line before came N more times within a second)" before the next
//   different line (or the same one after the second, or at program end).
// - A line that cannot be written to the file (read-only folder, full
//   storage) goes to standard error instead, which the service manager's
//   journal keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace texts {

inline constexpr uint64_t kLogFileLimit = uint64_t{1} << 20;
inline constexpr size_t kMaxLogText = 64 * 1024;

void Log(std::string_view text, int level = 0);
// Writes a pending repeat count now and forgets the last line, so the next
// line is written even when it repeats it.
void FlushLog();
bool LogEnabled(int level);

// The log file of the current program file.
std::string LogFilePath();
// The program's own ini file (sections "DEBUG" and "LANGUAGE").
std::string ProgramIniPath();

// Makes platform::LogLine write to this log. Happens by itself when the log
// unit is linked; calling it again does no harm.
void InstallLogSink();

// Forgets the cached verbose switch, so the next level 1 line reads it again,
// and the last line (after FlushLog). For tools that switch to another
// installation ("--dir") and for tests.
void ForgetVerboseSwitch();

}  // namespace texts
