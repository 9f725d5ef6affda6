// vorlickctl sub-commands register themselves here; main() only dispatches.
// Each command lives in its own file and declares itself with
// VORLICKCTL_COMMAND, so adding one never touches another's code.
#pragma once

#include <string>
#include <vector>

namespace vorlickctl {

// Exit statuses shared by all commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // argument synopsis after the command name
  const char* summary;  // one line for the overview
  int (*run)(const Args& args);  // args exclude the program and command name
};

struct Registrar {
  explicit Registrar(const Command& command);
};

// Prints "usage: vorlickctl NAME USAGE" and the message (if any) to stderr and
// returns kExitUsage, for "return UsageError(...)" in a command.
int UsageError(const char* name, const std::string& message = {});

// Takes "--name VALUE" out of args (also "--name=VALUE"). Returns false when
// the option is absent; throws std::invalid_argument when VALUE is missing.
bool TakeOption(Args& args, const std::string& name, std::string& value);
// Takes a bare "--name" flag out of args.
bool TakeFlag(Args& args, const std::string& name);
// True when an argument left in args still starts with "--" (an unknown option).
bool HasUnknownOption(const Args& args, std::string& which);

}  // namespace vorlickctl

#define VORLICKCTL_CONCAT2(a, b) a##b
#define VORLICKCTL_CONCAT(a, b) VORLICKCTL_CONCAT2(a, b)
#define VORLICKCTL_COMMAND(...) \
  static const ::vorlickctl::Registrar VORLICKCTL_CONCAT(registrar_, __LINE__)(::vorlickctl::Command{__VA_ARGS__})
