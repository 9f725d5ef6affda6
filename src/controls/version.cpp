/*
 * Reads the embedded version of a program file and turns it into display text or one packed
 * number. Require throws when the file has no version, so every function here except the
 * FileVersion overload of VersionNumber needs one. Only the date in the text may be missing, which
 * leaves the text ending in a space.
 */
#include "controls/version.h"

#include <cstdio>
#include <ctime>

#include "platform/convert.h"
#include "platform/elfversion.h"
#include "platform/files.h"
#include "platform/progfile.h"

namespace controls {

namespace {

platform::FileVersion Require(const std::string& program_file) {
  auto version = platform::ReadFileVersion(program_file);
  if (!version) throw platform::Exception("Versioninfo not available!");
  return *version;
}

std::string ModificationDate(const std::string& program_file) {
  const auto t = platform::FileModifiedLocal(program_file);
  if (!t) return {};
  char buf[48];
  // Day and month are padded to two digits and the year to four: day 3 and month 2 give "03.02."
  // followed by the year.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t->day, t->month, t->year);
  return buf;
}

}  // namespace

std::string VersionText() {
  return VersionText(platform::ProgramFile());
}

std::string VersionText(const std::string& program_file) {
  auto v = Require(program_file);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u.%u/%02u ", unsigned{v.major}, unsigned{v.minor},
                unsigned{v.release});
  return buf + ModificationDate(program_file);
}

int32_t VersionNumber() {
  return VersionNumber(platform::ProgramFile());
}

int32_t VersionNumber(const std::string& program_file) {
  return VersionNumber(Require(program_file));
}

int32_t VersionNumber(const platform::FileVersion& v) {
  char buf[64];
  // Minor and release are padded to two digits each, so 10.12.3 prints "101203".
  std::snprintf(buf, sizeof buf, "%u%02u%02u", unsigned{v.major}, unsigned{v.minor},
                unsigned{v.release});
  return platform::DigitsValue(buf);
}

}  // namespace controls
