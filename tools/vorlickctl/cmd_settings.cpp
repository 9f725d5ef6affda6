// vorlickctl settings: the settings a terminal installation would use, where
// each value comes from, and which protected values the site has set (never
// the values themselves).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "platform/progfile.h"
#include "setup/settings/settingsreport.h"

namespace {

constexpr const char* kName = "settings";

int RunSettings(const vorlickctl::Invocation& call) {
  const vorlickctl::Args& args = call.args;
  if (call.Has("dir")) {
    const std::string dir = call.Value("dir");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "vorlickctl settings: " << dir
                << " is no folder; give the folder that holds the terminal program\n";
      return vorlickctl::kExitFailed;
    }
    platform::OverrideProgramFile((std::filesystem::path(dir) / "vorlick").string());
  }
  if (!args.empty()) return vorlickctl::UsageError(kName, "unexpected argument '" + args[0] + "'");

  std::vector<std::string> warnings;
  std::cout << SettingsReport(&warnings);
  for (const auto& w : warnings) std::cerr << "vorlickctl settings: " << w << "\n";
  return vorlickctl::kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--dir PROGRAMDIR]",
                   "show the settings a terminal installation uses and where each comes from",
                   {{"dir", "PROGRAMDIR", "the installation's program folder (default: this one)"}},
                   &RunSettings);
