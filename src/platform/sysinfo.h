// Facts about the machine for the system report and the device identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SystemFacts {
  std::string operating_system;  // uname: system name ("Linux")
  std::string version;           // uname: release
  std::string build;             // uname: version (the kernel's build text)
  std::string service_pack;      // none on Linux
  std::string user;              // login name of the effective user
  std::string computer;          // host name
  std::string language;          // the locale the environment selects
};
SystemFacts ReadSystemFacts();

struct MemoryStatus {
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
};
MemoryStatus ReadMemoryStatus();

// Milliseconds since the machine started, suspended time included.
uint64_t MillisecondsSinceBoot();

// The host name; empty when it cannot be read.
std::string HostName();

// The program's command-line parameters as it was started, the program
// itself first (/proc/self/cmdline).
std::vector<std::string> CommandLineParameters();

}  // namespace platform
