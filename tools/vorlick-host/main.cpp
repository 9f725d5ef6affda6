// vorlick-host: a host for Vorlick terminals. Prints every message the
// terminals send, decoded, and answers with screens from a script file or
// from the built-in picking demo. See docs/host.md.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "demo.h"
#include "hostserver.h"
#include "platform/atomicfile.h"
#include "platform/protectedconfig.h"
#include "platform/qt/termsignal.h"
#include "script.h"

namespace {

// Exit statuses are 0 when done (also after --help) and 1 when a file, the signal setup, TLS,
// recording or listening fails. Bad arguments give 2.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: vorlick-host [--port N] [--bind ADDR] [--key K] [--signatures DIR]\n"
    "                    [--tls CERT KEY] [--idle-limit S] [--room-after S]\n"
    "                    [--record DIR] [--plain] [--script FILE | --demo]\n"
    "       vorlick-host --demo-screens DIR\n"
    "  --port N       TCP port to listen on (default 4180; 0 picks a free one)\n"
    "  --bind ADDR    local address to listen on (default 0.0.0.0)\n"
    "  --key K        scrambling key of the terminals (default: the protected\n"
    "                 configuration's ScrambleKey)\n"
    "  --signatures DIR  save received signatures as bitmap files in DIR\n"
    "                 (default: the current folder)\n"
    "  --tls CERT KEY speak TLS to the terminals with the certificate in CERT and\n"
    "                 its private key in KEY (PEM files; see docs/tls.md); a\n"
    "                 connection not through its handshake after 10 s is closed\n"
    "  --idle-limit S close a connection that sends no line for S seconds (0: never;\n"
    "                 default 0, with --tls 300)\n"
    "  --room-after S out of descriptors, close the connection silent longest to make\n"
    "                 room once it has sent no line for S seconds (default 35: a\n"
    "                 terminal closes an unused connection after its Autodisconnect)\n"
    "  --record DIR   write what the host sends each terminal into DIR: a folder per\n"
    "                 connection, a stream file per write (for vorlickctl lint)\n"
    "  --plain        never ask terminals for acknowledged delivery: a host of the\n"
    "                 plain protocol (docs/host-protocol.md)\n"
    "  --script FILE  answer with the blocks of FILE (blank lines separate them)\n"
    "  --demo         answer with the built-in picking demo\n"
    "  --demo-screens DIR  write every screen of the demo into DIR as stream\n"
    "                 files (NN-NAME.stream, for vorlickctl replay and lint) and end\n"
    "Without --script or --demo the host only prints what terminals send.\n";

// Prints the problem and the whole usage text to stderr and gives the status for main to return.
int Usage(const std::string& message) {
  std::cerr << "vorlick-host: " << message << "\n" << kUsage;
  return kExitUsage;
}

// A terminal idles its connection closed after seconds; this is for peers
// that keep one open and say nothing.
constexpr int kTlsIdleLimitSeconds = 300;

// idleLimit and roomAfter keep -1 unless given, so main can tell "not given" from an explicit 0.
struct Options {
  int port = 4180;
  QString bind = "0.0.0.0";
  std::string key;
  bool keyGiven = false;
  std::string script;
  std::string signatures = ".";
  bool demo = false;
  std::string demoScreens;
  std::string tlsCert, tlsKey;
  int idleLimit = -1;  // seconds; -1: the default
  int roomAfter = -1;  // seconds; -1: the default
  std::string record;
  bool plain = false;
};

// Arguments keep their bytes: Latin-1 maps each byte to one character.
std::string Bytes(const QString& s) {
  return s.toLatin1().toStdString();
}

// Accepts digits only, at most 7 of them, so stoi cannot overflow. "65536" with max 65535 writes
// 65536 into value and returns false, which ends parsing.
bool Number(const std::string& text, int max, int& value) {
  if (text.empty() || text.size() > 7 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoi(text);
  return value <= max;
}

// Returns -1 when the arguments are fine, else the exit status.
int Parse(int argc, char** argv, Options& o) {
  QCommandLineParser parser;
  // ParseAsOptions keeps options after a positional argument working, so the KEY of --tls may
  // stand before or after other options.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption port("port", "", "N"), bind("bind", "", "ADDR"), key("key", "", "K"),
      signatures("signatures", "", "DIR"), tls("tls", "", "CERT"), idle("idle-limit", "", "S"),
      room("room-after", "", "S"), record("record", "", "DIR"), script("script", "", "FILE"),
      demo("demo"), demoScreens("demo-screens", "", "DIR"), plain("plain");
  parser.addOptions({help, port, bind, key, signatures, tls, idle, room, record, script, demo,
                     demoScreens, plain});
  QStringList list;
  for (int i = 0; i < argc; ++i) list << QString::fromLatin1(argv[i]);
  if (!parser.parse(list)) return Usage(Bytes(parser.errorText()));
  if (parser.isSet(help)) {
    std::cout << kUsage;
    return kExitOk;
  }
  // The last one counts when an option is given twice.
  auto value = [&](const QCommandLineOption& option) {
    // Only called after isSet, so the list of values is never empty.
    return Bytes(parser.values(option).constLast());
  };
  // --tls takes two files: the key is the one argument that is no option.
  QStringList rest = parser.positionalArguments();
  // Example: "--tls c.pem k.pem --port 5" gives cert c.pem and key k.pem; with no positional
  // argument left, the option is refused.
  if (parser.isSet(tls)) {
    if (rest.isEmpty() || value(tls).empty() || Bytes(rest.front()).empty()) {
      return Usage("--tls needs two files: CERT KEY");
    }
    o.tlsCert = value(tls);
    o.tlsKey = Bytes(rest.takeFirst());
  }
  // Anything positional beyond KEY, or any positional argument without --tls, is refused.
  if (!rest.isEmpty()) return Usage("unknown argument '" + Bytes(rest.front()) + "'");
  if (parser.isSet(port) && !Number(value(port), 65535, o.port)) {
    return Usage("--port needs a number from 0 to 65535, not '" + value(port) + "'");
  }
  if (parser.isSet(bind)) {
    o.bind = QString::fromStdString(value(bind));
    // A host name such as "localhost" gives a null address and is refused.
    if (QHostAddress(o.bind).isNull()) {
      return Usage("--bind needs a numeric address such as 127.0.0.1, not '" + value(bind) + "'");
    }
  }
  if (parser.isSet(idle) && !Number(value(idle), 86400, o.idleLimit)) {
    return Usage("--idle-limit needs seconds from 0 to 86400, not '" + value(idle) + "'");
  }
  if (parser.isSet(room) && !Number(value(room), 86400, o.roomAfter)) {
    return Usage("--room-after needs seconds from 0 to 86400, not '" + value(room) + "'");
  }
  if (parser.isSet(record)) {
    o.record = value(record);
    if (o.record.empty()) return Usage("--record needs a folder");
  }
  if (parser.isSet(signatures)) {
    o.signatures = value(signatures);
    if (o.signatures.empty()) return Usage("--signatures needs a folder");
  }
  if (parser.isSet(demoScreens)) {
    o.demoScreens = value(demoScreens);
    if (o.demoScreens.empty()) return Usage("--demo-screens needs a folder");
  }
  if (parser.isSet(key)) {
    o.key = value(key);
    o.keyGiven = true;
  }
  // An empty --script value counts as no script, so the host only prints.
  if (parser.isSet(script)) o.script = value(script);
  o.demo = parser.isSet(demo);
  o.plain = parser.isSet(plain);
  // Conflicts of --demo-screens with these are checked in main.
  if (o.demo && !o.script.empty()) return Usage("give either --script or --demo, not both");
  return -1;
}

// The demo's screens as files, one receive event each, in tour order.
int WriteDemoScreens(const std::string& dir) {
  // Each batch becomes one file. The first failure ends the run with status 1, and the files
  // written before it stay.
  auto tour = host::DemoTour();
  for (size_t i = 0; i < tour.size(); ++i) {
    std::string name = tour[i].name;
    for (char& c : name) {
      if (c == ' ') c = '-';
    }
    // Numbers are padded to two digits only: index 0 of a batch named "a b" gives "01-a-b.stream",
    // and the hundredth gives "100-...".
    std::string number = std::to_string(i + 1);
    if (number.size() < 2) number.insert(0, "0");
    std::string path = dir + "/" + number + "-" + name + ".stream";
    platform::AtomicFile file;
    std::string error;
    // Open, Write and Commit run in order and stop at the first that fails, whose message is
    // printed.
    if (!file.Open(path, platform::AtomicFile::kKeepMode, &error) ||
        !file.Write(tour[i].bytes, &error) || !file.Commit(&error)) {
      std::cerr << "vorlick-host: cannot write " << path << ": " << error
                << "; check that the folder exists and is writable\n";
      return kExitFailed;
    }
    std::cout << path << "\n";
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int rc = Parse(argc, argv, options);
  if (rc >= 0) return rc;
  // Handled before the key is read or any server exists, because this mode only writes files and
  // returns.
  if (!options.demoScreens.empty()) {
    if (options.demo || !options.script.empty()) {
      return Usage("--demo-screens writes files and ends: give it alone");
    }
    return WriteDemoScreens(options.demoScreens);
  }
  // An explicit --key, even an empty one, is used as given; only a missing option falls back to
  // the protected configuration.
  if (!options.keyGiven) options.key = platform::Protected().ScrambleKeyOrDefault();

  host::THostAppFactory factory;
  std::string mode = "printing only (no --script or --demo)";
  if (options.demo) {
    // The factory runs once per new session, so every terminal session gets its own demo state.
    factory = [] { return std::make_unique<host::TDemoApp>(); };
    mode = "picking demo";
  } else if (!options.script.empty()) {
    // Binary mode hands the bytes to the parser unchanged.
    std::ifstream in(options.script, std::ios::binary);
    if (!in) {
      std::cerr << "vorlick-host: cannot read the script '" << options.script
                << "': check the path and its permissions\n";
      return kExitFailed;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One parsed list is shared, read-only, by the TScriptApp of every session. An empty list is
    // refused because TScriptApp advances its index modulo the list size.
    auto blocks = std::make_shared<const std::vector<std::string>>(host::ParseScript(text));
    if (blocks->empty()) {
      std::cerr << "vorlick-host: the script '" << options.script
                << "' holds no command line: write blocks of lines, separated by blank lines\n";
      return kExitFailed;
    }
    factory = [blocks] { return std::make_unique<host::TScriptApp>(blocks); };
    mode = "script " + options.script + ", " + std::to_string(blocks->size()) + " blocks";
  }

  // Ignoring SIGPIPE makes a write to a connection the peer has closed fail with an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Qt sees only the program name, none of this tool's options.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  // On a termination request the event loop quits and exec returns, so the server is closed before
  // "stopped" is printed.
  if (!platform::OnTerminationRequest([&app] { app.quit(); })) {
    std::cerr << "vorlick-host: cannot set up signal handling\n";
    return kExitFailed;
  }

  hostkit::THostServer server(options.key);
  // --plain turns off acknowledged delivery for all terminals.
  server.SetAcknowledgedDelivery(!options.plain);
  if (options.plain) mode += ", plain protocol only";
  // Installed before Listen so the callbacks are in place before the first connection.
  host::TTerminalHost terminals(server, options.key, factory);
  terminals.SetSignatureDir(options.signatures);
  int idleLimit = options.idleLimit;
  if (!options.tlsCert.empty()) {
    std::string why;
    if (!server.UseTls(options.tlsCert, options.tlsKey, &why)) {
      std::cerr << "vorlick-host: --tls: " << why
                << "; give the certificate and its private key as PEM files\n";
      return kExitFailed;
    }
    mode += ", TLS";
    // -1 means not given: TLS then gets 300 s. Without TLS it stays -1, and like an explicit 0 it
    // sets no limit below.
    if (idleLimit < 0) idleLimit = kTlsIdleLimitSeconds;
  }
  if (idleLimit > 0) {
    server.SetIdleLimit(std::chrono::seconds(idleLimit));
    mode += ", idle limit " + std::to_string(idleLimit) + " s";
  }
  // Without --room-after the server keeps its own setting.
  if (options.roomAfter >= 0) server.SetRoomAfter(std::chrono::seconds(options.roomAfter));
  if (!options.record.empty()) {
    std::string why;
    if (!server.RecordStreams(options.record, &why)) {
      std::cerr << "vorlick-host: --record: cannot make the folder " << options.record << ": "
                << why << "; give a folder that can be made and written\n";
      return kExitFailed;
    }
    mode += ", recording into " + options.record;
  }
  std::string why;
  // With --port 0 the system picks the port, which Port() reports in the line below.
  if (!server.Listen(QHostAddress(options.bind), static_cast<uint16_t>(options.port), &why)) {
    std::cerr << "vorlick-host: cannot listen on " << options.bind.toStdString() << " port "
              << options.port << ": " << why
              << "; choose another --port or stop the program using it\n";
    return kExitFailed;
  }
  host::Say("vorlick-host: " + mode);
  host::Say("listening on " + std::to_string(server.Port()));
  app.exec();
  server.Close();
  host::Say("vorlick-host: stopped");
  return kExitOk;
}
