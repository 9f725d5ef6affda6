// vorlickctl sub-commands register themselves here; main() only dispatches.
// Each command lives in its own file and declares itself with
// VORLICKCTL_COMMAND, so adding one never touches another's code.
//
// main() parses the command line of every command the same way: the
// command's declared options (--name VALUE or --name=VALUE, flags bare),
// -h/--help printing the usage to standard output, "--" ending the options
// (so "vorlickctl scramble -- --text" scrambles "--text"), and any other
// option refused with the usage on standard error and exit status 2.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorlickctl {

// Exit statuses shared by all commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

struct Option {
  const char* name;   // long name without "--"
  const char* value;  // value name shown in the help; nullptr for a flag
  const char* help;   // one line
};

// A parsed command line. Arguments keep their bytes as given.
struct Invocation {
  std::map<std::string, std::string> options;  // given options; flags map to ""
  Args args;                                   // the other arguments, in order

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Value(const std::string& name, const std::string& fallback = {}) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
};

struct Command {
  const char* name;
  const char* usage;    // argument synopsis after the command name
  const char* summary;  // one line for the overview
  std::vector<Option> options;
  int (*run)(const Invocation& call);
};

struct Registrar {
  explicit Registrar(const Command& command);
};

// Prints the message (if any) and "usage: vorlickctl NAME USAGE" to stderr
// and returns kExitUsage, for "return UsageError(...)" in a command.
int UsageError(const char* name, const std::string& message = {});

}  // namespace vorlickctl

#define VORLICKCTL_CONCAT2(a, b) a##b
#define VORLICKCTL_CONCAT(a, b) VORLICKCTL_CONCAT2(a, b)
#define VORLICKCTL_COMMAND(...)                           \
  static const ::vorlickctl::Registrar VORLICKCTL_CONCAT( \
      registrar_, __LINE__)(::vorlickctl::Command{__VA_ARGS__})
