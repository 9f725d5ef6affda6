// vorlickctl: the administrator's command line. See "vorlickctl --help".
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>

#include "command.h"

namespace vorlickctl {

namespace {
std::map<std::string, Command>& Table() {
  static std::map<std::string, Command> table;
  return table;
}

void PrintOverview(std::ostream& out) {
  out << "usage: vorlickctl COMMAND [ARGS...]\n\ncommands:\n";
  for (const auto& [name, cmd] : Table()) {
    out << "  " << name << " " << cmd.usage << "\n      " << cmd.summary << "\n";
  }
  out << "\n'vorlickctl COMMAND --help' shows the usage of one command.\n";
}
}  // namespace

Registrar::Registrar(const Command& command) { Table()[command.name] = command; }

int UsageError(const char* name, const std::string& message) {
  if (!message.empty()) std::cerr << "vorlickctl " << name << ": " << message << "\n";
  auto it = Table().find(name);
  std::cerr << "usage: vorlickctl " << name << " " << (it != Table().end() ? it->second.usage : "")
            << "\n";
  return kExitUsage;
}

bool TakeOption(Args& args, const std::string& name, std::string& value) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
      value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return true;
    }
    if (args[i].rfind(name + "=", 0) == 0) {
      value = args[i].substr(name.size() + 1);
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

bool TakeFlag(Args& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

bool HasUnknownOption(const Args& args, std::string& which) {
  for (const auto& a : args) {
    if (a.size() > 1 && a.rfind("--", 0) == 0) {
      which = a;
      return true;
    }
  }
  return false;
}

}  // namespace vorlickctl

int main(int argc, char** argv) {
  using namespace vorlickctl;
  if (argc < 2) {
    PrintOverview(std::cerr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintOverview(std::cout);
    return kExitOk;
  }
  auto it = Table().find(name);
  if (it == Table().end()) {
    std::cerr << "vorlickctl: unknown command '" << name << "'\n";
    PrintOverview(std::cerr);
    return kExitUsage;
  }
  Args args(argv + 2, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << "usage: vorlickctl " << name << " " << it->second.usage << "\n"
              << it->second.summary << "\n";
    return kExitOk;
  }
  try {
    return it->second.run(args);
  } catch (const std::invalid_argument& e) {
    return UsageError(it->second.name, e.what());
  } catch (const std::exception& e) {
    std::cerr << "vorlickctl " << name << ": " << e.what() << "\n";
    return kExitFailed;
  }
}
