// Starting another program, and the texts of the system's error codes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments without a shell: blanks separate,
// double quotes group (they are removed), \" is a literal quote. Nothing in
// the text is expanded or interpreted.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// A process number of this system.
using ProcessId = pid_t;

struct SpawnResult {
  ProcessId pid = 0;
  int error = 0;  // errno value; 0 on success
};

// Starts PROGRAM (a path, not looked up in PATH) with ARGS after the program
// name, in the caller's environment, with no open files but the standard
// ones. The child is reaped in the background, so it never lingers as a
// zombie; the pid is for information.
SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args);

// The system's text for an errno value, line breaks dropped, at most 512
// characters; "Unknown error code: N" for a code the system does not know.
std::string ErrorText(int code);

}  // namespace platform
