// The console of a command-line tool: terminals, secret input, clean-up
// when the tool is interrupted.
#pragma once

#include <string>

namespace platform {

enum class StdStream { In, Out, Err };

// True when the stream is connected to a terminal (not a file or a pipe).
bool IsTerminal(StdStream stream);

// Reads one line from standard input without its line end. On a terminal
// the typed characters are not echoed. False at the end of the input.
bool ReadSecretLine(std::string& line);

// While PATH is set, a termination request (SIGINT, SIGTERM, SIGHUP) removes
// the file PATH and ends the process with status 128 + the signal number, so
// an interrupted tool leaves no half-written file. An empty PATH disarms it.
void RemoveOnTermination(const std::string& path);

// True when the process runs with the super-user's rights, for which every
// file is writable whatever its permissions say.
bool IsSuperUser();

}  // namespace platform
