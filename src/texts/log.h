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
//   opened and closed per line; a line that cannot be written is lost
//   silently.
#pragma once

#include <string>
#include <string_view>

namespace texts {

void Log(std::string_view text, int level = 0);
bool LogEnabled(int level);

// The log file of the current program file.
std::string LogFilePath();
// The program's own ini file (sections "DEBUG" and "LANGUAGE").
std::string ProgramIniPath();

// Makes platform::LogLine write to this log. Happens by itself when the log
// unit is linked; calling it again does no harm.
void InstallLogSink();

// Forgets the cached verbose switch, so the next level 1 line reads it again.
// For tools that switch to another installation ("--dir") and for tests.
void ForgetVerboseSwitch();

}  // namespace texts
