/*
 * Thin wrappers that pass device queries (program folder, host name, addresses, power state, soft
 * keyboard) to the platform layer. Three functions add logic of their own: DeviceName supplies a
 * fallback name. StartProgram caps the argument text and turns the spawn result into a code and a
 * message. FindSwitch matches command-line switches without regard to case. Nothing is kept
 * between calls.
 */
#include "device/tools.h"

#include <algorithm>
#include <cctype>

#include "platform/netaddr.h"
#include "platform/progfile.h"
#include "platform/qt/inputpanel.h"
#include "platform/spawn.h"
#include "platform/sysinfo.h"

namespace device {

namespace {

constexpr size_t kMaxCommandLine = 200;

// Compares byte by byte; the cast to unsigned char keeps bytes above 127 inside std::tolower's
// allowed range.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string ProgramDir() {
  return platform::ProgramFolder();
}

std::string DeviceName() {
  std::string name = platform::HostName();
  return name.empty() ? "GUEST" : name;
}

std::string LocalAddresses() {
  return platform::LocalIPv4Addresses();
}

platform::SystemPowerStatusEx PowerStatus() {
  return platform::ReadPowerStatus();
}

void ShowSoftKeyboard(bool show) {
  platform::ShowSoftInputPanel(show);
}

int StartProgram(const std::string& program, const std::string& command_line,
                 TProcessInformation& info, std::string& error_text) {
  // The program path is not cut: a shortened path would name another file.
  const auto args = platform::SplitCommandLine(
      std::string_view(command_line).substr(0, std::min(command_line.size(), kMaxCommandLine)));
  const auto result = platform::SpawnProgram(program, args);
  // The process id is copied whether or not the start failed.
  info.ProcessId = result.pid;
  error_text = result.error == 0 ? std::string() : SysErrorText(result.error);
  return result.error;
}

std::string SysErrorText(int code) {
  return platform::ErrorText(code);
}

int FindSwitch(const std::string& name, int first, const std::vector<std::string>& params) {
  for (int i = std::max(first, 0); i < static_cast<int>(params.size()); ++i) {
    std::string_view p = params[static_cast<size_t>(i)];
    // Only one leading sign is removed, so "--name" is compared as "-name" and never matches.
    if (!p.empty() && (p[0] == '/' || p[0] == '-')) p.remove_prefix(1);
    if (SameText(p, name)) return i;
    // A colon wins over an equals sign: for "/a:b=c" the name part is "a". For "-port=80" with
    // NAME "port" there is no colon, so the cut falls at "=".
    auto cut = p.find(':');
    if (cut == std::string_view::npos) cut = p.find('=');
    if (cut != std::string_view::npos && SameText(p.substr(0, cut), name)) return i;
  }
  return -1;
}

int FindSwitch(const std::string& name, int first) {
  return FindSwitch(name, first, platform::CommandLineParameters());
}

}  // namespace device
