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

// The processor a program file is built for, from its ELF header: machine,
// class (1: 32-bit, 2: 64-bit) and byte order (1: little-, 2: big-endian).
// A program runs only where all three are those of the running program.
struct ProgramTarget {
  uint16_t machine = 0;
  uint8_t elfClass = 0;
  uint8_t byteOrder = 0;
  bool operator==(const ProgramTarget&) const = default;
};

// The target of the file at PATH, or of a whole file held in memory;
// nothing when it is no ELF file.
std::optional<ProgramTarget> ReadFileTarget(const std::string& path);
std::optional<ProgramTarget> ReadImageTarget(std::string_view image);
// The target of the running program.
ProgramTarget RunningTarget();
// The processor for people: "x86-64", "AArch64", "ARM", ... The class and
// byte order are added when they alone tell it apart from OTHER ("PowerPC64
// (64-bit, big-endian)"); unknown machines are named by number.
std::string ProcessorName(const ProgramTarget& target);
std::string ProcessorName(const ProgramTarget& target, const ProgramTarget& other);

// The embedded version of the file at PATH; nothing when the file cannot be
// read, is no ELF file, is damaged or has no version section. Every read is
// checked against the file size, so a damaged file never reads out of bounds.
std::optional<FileVersion> ReadFileVersion(const std::string& path);
// The same for the bytes of a whole program file held in memory.
std::optional<FileVersion> ReadImageVersion(std::string_view image);

}  // namespace platform
