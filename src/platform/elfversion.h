// The program version that the build embeds in a program file (section
// ".vorlick_version", see cmake/VorlickVersion.cmake), read back from the
// file on disk. Works on any ELF file, 32 or 64 bit, either byte order, also
// one that is not the running program (a downloaded update).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
};

// The embedded version of the file at PATH; nothing when the file cannot be
// read, is no ELF file, is damaged or has no version section. Every read is
// checked against the file size, so a damaged file never reads out of bounds.
std::optional<FileVersion> ReadFileVersion(const std::string& path);
// The same for the bytes of a whole program file held in memory.
std::optional<FileVersion> ReadImageVersion(std::string_view image);

}  // namespace platform
