// vorlickctl: the administrator's command line. See "vorlickctl --help".
#include <QCommandLineParser>
#include <QStringList>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "command.h"

namespace vorlickctl {

namespace {
// Created on first use inside the function, so Registrar objects built during static
// initialization in other files can add to it in any order; std::map keeps the overview sorted by
// name.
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

std::string OptionLabel(const Option& o) {
  std::string label = std::string("--") + o.name;
  if (o.value) label += std::string(" ") + o.value;
  return label;
}

// Labels are padded to the longest one, so the help texts line up in one column.
void PrintUsage(std::ostream& out, const Command& cmd) {
  out << "usage: vorlickctl " << cmd.name << " " << cmd.usage << "\n" << cmd.summary << "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& o : cmd.options) rows.emplace_back(OptionLabel(o), o.help);
  rows.emplace_back("-h, --help", "show this help");
  rows.emplace_back("--", "end of options: what follows is taken as it is");
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  out << "\noptions:\n";
  for (const auto& r : rows) {
    out << "  " << std::left << std::setw(static_cast<int>(width)) << r.first << "  " << r.second
        << "\n";
  }
}

// Bytes in and out unchanged: Latin-1 maps every byte to one character and back.
QString FromBytes(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToBytes(const QString& s) {
  return s.toLatin1().toStdString();
}

int Dispatch(const Command& cmd, const Args& given) {
  QCommandLineParser parser;
  // Options are recognised even after positional arguments, so "a --x" sets --x; only "--" stops
  // option parsing.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption help(QStringList{"h", "help"});
  parser.addOption(help);
  for (const auto& o : cmd.options) {
    QCommandLineOption option(QString::fromLatin1(o.name), QString::fromLatin1(o.help));
    if (o.value) option.setValueName(QString::fromLatin1(o.value));
    parser.addOption(option);
  }
  // QCommandLineParser takes the first entry as the program name, so a placeholder goes before the
  // arguments.
  QStringList list{"vorlickctl"};
  for (const auto& a : given) list << FromBytes(a);
  // Parser errors such as an unknown option are reported through UsageError with the usage exit
  // code.
  if (!parser.parse(list)) return UsageError(cmd.name, ToBytes(parser.errorText()));
  if (parser.isSet(help)) {
    PrintUsage(std::cout, cmd);
    return kExitOk;
  }
  Invocation call;
  // Options that take no value are stored with an empty string, so commands test for the key being
  // present.
  for (const auto& o : cmd.options) {
    const QString name = QString::fromLatin1(o.name);
    if (!parser.isSet(name)) continue;
    // The last one counts when an option is given twice.
    call.options[o.name] = o.value ? ToBytes(parser.values(name).constLast()) : std::string();
  }
  for (const auto& a : parser.positionalArguments()) call.args.push_back(ToBytes(a));
  return cmd.run(call);
}

}  // namespace

Registrar::Registrar(const Command& command) {
  // A second registration under the same name replaces the first.
  Table()[command.name] = command;
}

int UsageError(const char* name, const std::string& message) {
  // An empty message prints only the usage hint; a name not in the table prints an empty usage.
  if (!message.empty()) std::cerr << "vorlickctl " << name << ": " << message << "\n";
  auto it = Table().find(name);
  std::cerr << "usage: vorlickctl " << name << " " << (it != Table().end() ? it->second.usage : "")
            << "\n'vorlickctl " << name << " --help' lists the options.\n";
  return kExitUsage;
}

}  // namespace vorlickctl

int main(int argc, char** argv) {
  using namespace vorlickctl;
  // Without a command the overview goes to standard error with the usage code; an explicit help
  // request prints it to standard output and succeeds.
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
  // Standard exceptions thrown while parsing or running a command become one error line and the
  // failure exit code.
  try {
    return Dispatch(it->second, Args(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "vorlickctl " << name << ": " << e.what() << "\n";
    return kExitFailed;
  }
}
