/*
 * Tests that the version reader and the program-target reader get their results from ELF files and
 * in-memory images, and refuse other input with the "Versioninfo not available!" exception. The
 * fixture gives each test a temporary directory, writes files into it and can set their
 * modification time, which VersionText ends with as a day.month.year date. MakeElf builds small
 * ELF images in all four class and byte-order layouts, with or without the version section. The
 * damage cases each corrupt one header or section field of a good image. PROBE_WITH, PROBE_WIDE
 * and PROBE_WITHOUT name built probe programs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "controls/version.h"
#include "platform/elfversion.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes out of each other's directory, and
    // remove_all first clears anything left by an earlier process with the same id.
    dir_ = fs::temp_directory_path() / ("vorlick-version-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    const auto path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // Sets the file's modification time to noon local time of the given day.
  static void Touch(const std::string& path, int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // With tm_isdst set to -1, mktime decides daylight saving itself, so the time is noon in
    // summer and in winter and the date cannot slip to a neighbouring day.
    tm.tm_isdst = -1;
    // Access and modification time get the same value, and flags 0 makes utimensat follow a
    // symbolic link.
    struct timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  static void ExpectNotAvailable(const std::string& path) {
    try {
      // Only a platform::Exception with exactly this text passes; if a number comes back, the test
      // fails.
      controls::VersionNumber(path);
      ADD_FAILURE() << path << " has a version";
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), "Versioninfo not available!");
    }
    // VersionText must fail as well, but here only the exception type is checked.
    EXPECT_THROW(controls::VersionText(path), platform::Exception);
  }

  fs::path dir_;
};

// A minimal ELF file of the given class and byte order: a null section, the
// section name table and, when wanted, the version section.
std::string MakeElf(bool is64, bool big_endian, bool with_version) {
  std::string out;
  // put stores value as width bytes at offset at, in the file's byte order, and first grows out
  // with zeros if needed; for example put(40, 108, 8) in a little-endian file puts 108 at byte 40
  // and zeros at bytes 41 to 47.
  auto put = [&](size_t at, uint64_t value, size_t width) {
    if (out.size() < at + width) out.resize(at + width, '\0');
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (big_endian ? width - 1 - i : i);
      out[at + i] = static_cast<char>((value >> shift) & 0xff);
    }
  };
  const size_t ehsize = is64 ? 64 : 52;
  const size_t shentsize = is64 ? 64 : 40;
  const size_t addr = is64 ? 8 : 4;
  // Offset 1 of this name table is ".shstrtab" and offset 11 is ".vorlick_version"; the embedded
  // nulls are why the explicit length of 28 is needed.
  const std::string names = std::string("\0.shstrtab\0.vorlick_version\0", 28);
  // The payload is copied unchanged into every layout, so its numbers do not depend on the file's
  // byte order.
  const std::string payload("VLKVERS\0\x07\x00\x0b\x00\x03\x01\x05\x00", 16);  // 7.11.259.5

  out.assign(ehsize, '\0');
  // The four magic bytes, then the class (1 for 32-bit, 2 for 64-bit), the data encoding (1 for
  // little-endian, 2 for big-endian) and the ELF version 1.
  out.replace(0, 4,
              "\x7f"
              "ELF");
  out[4] = is64 ? 2 : 1;
  out[5] = big_endian ? 2 : 1;
  out[6] = 1;
  const size_t names_at = ehsize;
  out += names;
  const size_t payload_at = out.size();
  out += payload;
  const size_t shoff = out.size();
  const size_t count = with_version ? 3 : 2;
  // These are the standard ELF header offsets of e_shoff, e_ehsize, e_shentsize, e_shnum and
  // e_shstrndx, which points at entry 1, the name table.
  put(is64 ? 40 : 32, shoff, addr);
  put(is64 ? 52 : 40, ehsize, 2);
  put(is64 ? 58 : 46, shentsize, 2);
  put(is64 ? 60 : 48, count, 2);
  put(is64 ? 62 : 50, 1, 2);
  // Each entry gets only sh_name, sh_type, sh_offset and sh_size; its other fields stay zero.
  auto section = [&](size_t index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    const size_t at = shoff + index * shentsize;
    put(at, name, 4);
    put(at + 4, type, 4);
    put(at + (is64 ? 24 : 16), offset, addr);
    put(at + (is64 ? 32 : 20), size, addr);
  };
  section(0, 0, 0, 0, 0);
  // Type 3 marks a string table and type 1 program data, and entry 2 finds its name at offset 11.
  section(1, 1, 3, names_at, names.size());
  if (with_version) section(2, 11, 1, payload_at, payload.size());
  // Pads the last entry to full size so the section table ends the file; a 64-bit image with the
  // version section is 108 + 3 * 64 = 300 bytes.
  out.resize(shoff + count * shentsize, '\0');
  return out;
}

TEST_F(VersionTest, TextAndNumberOfBuiltPrograms) {
  struct Case {
    const char* file;
    const char* text_prefix;
    int32_t number;
  } cases[] = {
      {PROBE_WITH, "2.12/05 ", 21205},
      {PROBE_WIDE, "3.100/123 ", 3100123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(controls::VersionNumber(c.file), c.number);
    // rfind(prefix, 0) == 0 is a starts-with test, because the date after the prefix follows the
    // probe's modification time.
    EXPECT_EQ(controls::VersionText(c.file).rfind(c.text_prefix, 0), 0u)
        << controls::VersionText(c.file);
  }
  // The running program's own file; the build number is in neither result.
  EXPECT_EQ(controls::VersionNumber(), 10000);
  EXPECT_EQ(controls::VersionText().rfind("1.0/00 ", 0), 0u) << controls::VersionText();
}

TEST_F(VersionTest, TextEndsWithTheFilesModificationDate) {
  // A copied (downloaded) program file answers for itself.
  const auto copy = Write("vorlick", ReadAll(PROBE_WITH));
  Touch(copy, 2021, 6, 14);
  // Day and month are written with two digits each, as the second date shows.
  EXPECT_EQ(controls::VersionText(copy), "2.12/05 14.06.2021");
  Touch(copy, 2024, 12, 3);
  EXPECT_EQ(controls::VersionText(copy), "2.12/05 03.12.2024");
}

TEST_F(VersionTest, EveryElfLayoutIsRead) {
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64" : "32") + (big ? " big" : " little") + " endian");
      // Every layout overwrites the same file names, so each pass reads only its own image.
      const auto path = Write("elf", MakeElf(is64, big, true));
      auto v = platform::ReadFileVersion(path);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->major, 7);
      EXPECT_EQ(v->minor, 11);
      EXPECT_EQ(v->release, 259);
      EXPECT_EQ(v->build, 5);
      EXPECT_EQ(controls::VersionNumber(path), 711259);
      // The same layout without the version section must raise.
      ExpectNotAvailable(Write("plain", MakeElf(is64, big, false)));
      // The same from the bytes in memory (a downloaded program read once).
      auto image = platform::ReadImageVersion(MakeElf(is64, big, true));
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(controls::VersionNumber(*image), 711259);
      EXPECT_EQ(image->build, 5);
      EXPECT_FALSE(platform::ReadImageVersion(MakeElf(is64, big, false)).has_value());
    }
  }
}

TEST_F(VersionTest, FilesWithoutVersionRaise) {
  ExpectNotAvailable(PROBE_WITHOUT);
  ExpectNotAvailable(Write("empty", ""));
  ExpectNotAvailable(Write("text", "[DEBUG]\nLOGVERBOSE=1\n"));
  ExpectNotAvailable((dir_ / "missing").string());
  // A directory must raise just as a missing file does.
  ExpectNotAvailable(dir_.string());
}

TEST_F(VersionTest, DamagedFilesRaiseWithoutReadingOutOfBounds) {
  const std::string good = MakeElf(true, false, true);
  // This is the section table offset of the 64-bit little-endian image: 64 header bytes, 28 name
  // bytes and 16 payload bytes. Entry 1 starts at shoff + 64 and entry 2 at shoff + 128, and
  // sh_offset and sh_size lie 24 and 32 bytes into an entry. Bytes 40, 58, 60 and 62 are e_shoff,
  // e_shentsize, e_shnum and e_shstrndx.
  const size_t shoff = 64 + 28 + 16;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"cut inside the section table", [](std::string& f) { f.resize(f.size() - 10); }},
      {"cut inside the header", [](std::string& f) { f.resize(30); }},
      {"section table beyond the end", [](std::string& f) { std::memset(&f[40], 0x7f, 8); }},
      {"section table offset wraps", [](std::string& f) { std::memset(&f[40], 0xff, 8); }},
      {"entries too small", [](std::string& f) { f[58] = 8; }},
      {"too many sections", [](std::string& f) { f[60] = f[61] = '\xfe'; }},
      {"name table index out of range", [](std::string& f) { f[62] = 9; }},
      {"name table beyond the end",
       [shoff](std::string& f) { std::memset(&f[shoff + 64 + 24], 0x7f, 8); }},
      {"name offset beyond the table", [shoff](std::string& f) { f[shoff + 128] = 100; }},
      {"payload beyond the end",
       [shoff](std::string& f) { std::memset(&f[shoff + 128 + 24], 0x7f, 8); }},
      {"payload too short", [shoff](std::string& f) { f[shoff + 128 + 32] = 4; }},
      {"wrong magic", [](std::string& f) { f[64 + 28] = 'X'; }},
      {"unknown class", [](std::string& f) { f[4] = 3; }},
  };
  // The undamaged image must read, so each failure below comes only from its one damage.
  ASSERT_TRUE(platform::ReadFileVersion(Write("good", good)).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    // Each damaged image must fail both as a file and from memory.
    ExpectNotAvailable(Write("bad", bad));
    EXPECT_FALSE(platform::ReadImageVersion(bad).has_value());
  }
}

// The processor a program is built for, from the ELF header of every layout,
// and the names an update's refusal gives.
TEST_F(VersionTest, ProgramTargetOfEveryLayout) {
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64" : "32") + (big ? " big" : " little") + " endian");
      std::string elf = MakeElf(is64, big, false);
      // e_machine is two bytes at offset 18; 183 fits in its low byte, which sits at 19 in
      // big-endian files and at 18 in little-endian ones.
      elf[big ? 19 : 18] = static_cast<char>(183);  // e_machine, in the file's byte order
      // The expected target holds the machine, the ELF class and the data encoding, compared with
      // ==.
      const platform::ProgramTarget want{183, static_cast<uint8_t>(is64 ? 2 : 1),
                                         static_cast<uint8_t>(big ? 2 : 1)};
      EXPECT_EQ(platform::ReadImageTarget(elf), want);
      EXPECT_EQ(platform::ReadFileTarget(Write("elf", elf)), want);
    }
  }
  for (const std::string& notElf :
       {std::string(), std::string("#!/bin/sh\n"), MakeElf(true, false, false).substr(0, 18)}) {
    EXPECT_FALSE(platform::ReadImageTarget(notElf).has_value());
  }
  std::string badClass = MakeElf(true, false, false);
  badClass[4] = 3;
  EXPECT_FALSE(platform::ReadImageTarget(badClass).has_value());
  // A program built here runs here: its target is the running program's.
  EXPECT_EQ(platform::ReadFileTarget(PROBE_WITH), platform::RunningTarget());

  struct Name {
    platform::ProgramTarget target, other;
    const char* name;
  } names[] = {
      {{62, 2, 1}, {183, 2, 1}, "x86-64"},
      {{183, 2, 1}, {62, 2, 1}, "AArch64"},
      {{40, 1, 1}, {183, 2, 1}, "ARM"},
      {{3, 1, 1}, {62, 2, 1}, "i386"},
      // Same machine: the class or byte order is the difference.
      {{8, 1, 2}, {8, 2, 2}, "MIPS (32-bit, big-endian)"},
      {{21, 2, 1}, {21, 2, 2}, "PowerPC64 (64-bit, little-endian)"},
      {{999, 2, 1}, {62, 2, 1}, "ELF machine 999"},
  };
  // The first target is the one named, and the second is what it is set against; a machine number
  // without a name is written as "ELF machine" followed by the number.
  for (const auto& n : names) EXPECT_EQ(platform::ProcessorName(n.target, n.other), n.name);
}

}  // namespace
