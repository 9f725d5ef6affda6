// The running program file and its folder.
#pragma once

#include <string>

namespace platform {

// Full path of the running program file (/proc/self/exe), unless overridden.
std::string ProgramFile();
// Folder of the program file, with a trailing separator.
std::string ProgramFolder();
// Name of the program file with its extension, without its folder.
std::string ProgramFileName();

// Makes ProgramFile() answer PATH from now on. Tools use it to act on another
// installation ("--dir"); tests use it to work in a temporary folder. An empty
// path restores the real program file.
void OverrideProgramFile(const std::string& path);

}  // namespace platform
