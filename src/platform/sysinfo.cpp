/*
 * Gathers facts about the machine and this process: the system's identity from uname, the
 * effective user, the host name and locale, memory totals, time since boot, and the process's own
 * arguments from /proc. Each function stands alone. A call that fails gives an empty or zero value
 * instead of an error.
 */
#include "platform/sysinfo.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

std::string UserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  // This buffer holds the passwd record's strings. If the lookup fails or finds no entry, the name
  // falls back to $USER, then to empty.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char* env = std::getenv("USER");
  return env != nullptr ? env : "";
}

std::string Language() {
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

SystemFacts ReadSystemFacts() {
  SystemFacts facts;
  struct utsname un {};
  if (::uname(&un) == 0) {
    facts.operating_system = un.sysname;
    facts.version = un.release;
    facts.build = un.version;
  }
  facts.user = UserName();
  facts.computer = HostName();
  facts.language = Language();
  return facts;
}

MemoryStatus ReadMemoryStatus() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return {};
  // sysinfo counts memory in units of mem_unit bytes. Widening to 64 bits before multiplying keeps
  // the product from overflowing: totalram 2097152 with mem_unit 4096 gives 8589934592 bytes.
  const uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
  return {uint64_t{si.totalram} * unit, uint64_t{si.freeram} * unit};
}

uint64_t MillisecondsSinceBoot() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  // For example, 12 s and 345678901 ns give 12345 ms.
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::string HostName() {
  char buf[256] = {};
  // Passing one byte less than the buffer keeps a final zero even when the name is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::vector<std::string> CommandLineParameters() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> params;
  size_t start = 0;
  // Arguments are separated by NUL bytes. The final NUL adds no empty entry, and an unreadable
  // file yields an empty list.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    params.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return params;
}

}  // namespace platform
