// vorlickctl keymap check: finds every line of a key map that the terminal
// would refuse, with the terminal's own parser.
#include <iostream>

#include "command.h"
#include "platform/protectedconfig.h"
#include "setup/keymap/keymap.h"

namespace {

constexpr const char* kName = "keymap";

// Accepts only "check FILE". Exit 1 when a line is unusable or when the file was cut short.
int RunKeymap(const vorlickctl::Invocation& call) {
  const vorlickctl::Args& args = call.args;
  if (args.empty()) return vorlickctl::UsageError(kName, "no sub-command: write 'check FILE'");
  if (args[0] != "check") {
    return vorlickctl::UsageError(kName, "unknown sub-command '" + args[0] + "'");
  }
  if (args.size() != 2) return vorlickctl::UsageError(kName, "'check' takes one FILE");
  const std::string& path = args[1];

  // Read as the terminal reads it: up to the size bound.
  keymap::TKeyMapFile file;
  std::string why;
  // On success, file holds the text and cutAt; on failure, why holds the reason.
  if (!keymap::ReadKeyMapFile(path, file, why)) {
    std::cerr << "vorlickctl keymap: cannot read " << path << ": " << why << "\n";
    return vorlickctl::kExitFailed;
  }
  keymap::TKeyMap map;
  std::vector<keymap::TKeyMapProblem> problems;
  // Non-zero means the line number where the terminal stopped reading because of the size bound.
  int cutAt = file.cutAt;
  if (call.Has("protected")) {
    // With --protected, the plain read is dropped: the lines and the cut point come from the
    // protected configuration at the same path.
    file = {};
    const platform::ProtectedConfig protection = platform::LoadProtectedConfig(path);
    problems = map.AddProtected(protection.KeyMapLines);
    cutAt = protection.KeyMapCutAt;
  } else {
    problems = map.AddText(file.text);
  }
  for (const auto& p : problems) std::cout << path << ":" << p.line << ": " << p.reason << "\n";
  if (cutAt != 0) {
    std::cout << path << ":" << cutAt << ": " << keymap::CutText(cutAt)
              << "; the terminal leaves them out: keep the map to the keys the device has\n";
  }
  // A cut alone, even with every line usable, also gives exit 1.
  if (!problems.empty() || cutAt != 0) {
    std::cout << path << ": " << problems.size() << (problems.size() == 1 ? " line" : " lines")
              << " the terminal cannot use (it leaves them out and logs them); " << map.Size()
              << " keys mapped\n";
    return vorlickctl::kExitFailed;
  }
  std::cout << path << ": " << map.Size() << " keys mapped, every line usable\n";
  return vorlickctl::kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "check [--protected] FILE",
                   "check a key map (keymap.ini): every line the terminal cannot use, with its "
                   "line number; exit 1 when there is one",
                   {{"protected", nullptr,
                     "FILE is a protected configuration: check its [KeyMap] section"}},
                   RunKeymap);
