// vorlickctl sysinfo: the system report as the terminal writes it, and the
// version embedded in a program file.
#include <iostream>

#include "command.h"
#include "controls/version.h"
#include "device/CSysInfo.h"
#include "platform/elfversion.h"

namespace {

constexpr const char* kName = "sysinfo";

int RunSysinfo(const vorlickctl::Invocation& call) {
  const vorlickctl::Args& args = call.args;
  // Value gives "" both when --version is absent and when it has an empty value; Has tells the two
  // apart.
  const std::string file = call.Value("version");
  if (call.Has("version") && file.empty()) {
    return vorlickctl::UsageError(kName, "--version needs a program file");
  }
  if (!args.empty()) return vorlickctl::UsageError(kName, "unexpected argument '" + args[0] + "'");

  // The version readers may throw; any std::exception becomes exit status 1 with a hint on the
  // kind of file wanted.
  if (!file.empty()) {
    try {
      const std::string text = controls::VersionText(file);
      const int32_t number = controls::VersionNumber(file);
      const auto v = platform::ReadFileVersion(file);
      std::cout << "version text   :" << text << "\n"
                << "version number :" << number << "\n";
      // The build line and dotted file version appear only when ReadFileVersion returns a value.
      if (v) {
        std::cout << "build number   :" << v->build << "\n"
                  << "file version   :" << v->major << "." << v->minor << "." << v->release << "."
                  << v->build << "\n";
      }
      return vorlickctl::kExitOk;
    } catch (const std::exception& e) {
      std::cerr << "vorlickctl sysinfo: " << file << ": " << e.what()
                << "\nGive a program file built with the embedded version (vorlick, vorlickctl).\n";
      return vorlickctl::kExitFailed;
    }
  }

  std::vector<std::string> lines;
  // Without --version, the report is gathered into lines and printed one per line.
  device::TSysInfo().WriteReport(lines, false);
  for (const auto& line : lines) std::cout << line << "\n";
  return vorlickctl::kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--version PROGRAMFILE]",
                   "print the system report, or the version embedded in a program file",
                   {{"version", "PROGRAMFILE", "print the version embedded in PROGRAMFILE"}},
                   &RunSysinfo);
