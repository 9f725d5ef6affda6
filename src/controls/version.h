// The program file's version for display ("Ver.:" in the setup dialog) and
// for the identification message. Read from the program file on disk, so the
// answer is that of the file, also when it was replaced while running.
#pragma once

#include <cstdint>
#include <string>

#include "platform/elfversion.h"
#include "platform/error.h"

namespace controls {

// "major.minor/release DD.MM.YYYY": release at least two digits, then the
// file's modification date. Raises platform::Exception "Versioninfo not
// available!" for a file without an embedded version.
std::string VersionText();
std::string VersionText(const std::string& program_file);

// major, then minor and release with at least two digits each, read as one
// number: 2.5.7 gives 20507. The build number is in neither result.
int32_t VersionNumber();
int32_t VersionNumber(const std::string& program_file);
int32_t VersionNumber(const platform::FileVersion& version);

}  // namespace controls
