// vorlick-host: a host for Vorlick terminals. Prints every message the
// terminals send, decoded, and answers with screens from a script file or
// from the built-in picking demo. See docs/host.md.
#include <QCoreApplication>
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

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: vorlick-host [--port N] [--bind ADDR] [--key K] [--signatures DIR]\n"
    "                    [--tls CERT KEY] [--script FILE | --demo]\n"
    "       vorlick-host --demo-screens DIR\n"
    "  --port N       TCP port to listen on (default 4180; 0 picks a free one)\n"
    "  --bind ADDR    local address to listen on (default 0.0.0.0)\n"
    "  --key K        scrambling key of the terminals (default: the protected\n"
    "                 configuration's ScrambleKey)\n"
    "  --signatures DIR  save received signatures as bitmap files in DIR\n"
    "                 (default: the current folder)\n"
    "  --tls CERT KEY speak TLS to the terminals with the certificate in CERT and\n"
    "                 its private key in KEY (PEM files; see docs/tls.md)\n"
    "  --script FILE  answer with the blocks of FILE (blank lines separate them)\n"
    "  --demo         answer with the built-in picking demo\n"
    "  --demo-screens DIR  write every screen of the demo into DIR as stream\n"
    "                 files (NN-NAME.stream, for vorlickctl replay and lint) and end\n"
    "Without --script or --demo the host only prints what terminals send.\n";

int Usage(const std::string& message) {
  std::cerr << "vorlick-host: " << message << "\n" << kUsage;
  return kExitUsage;
}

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
};

// Returns -1 when the arguments are fine, else the exit status.
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      inlineValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kExitOk;
    } else if (arg == "--tls") {
      if (inlineValue || i + 2 >= argc) return Usage("--tls needs two files: CERT KEY");
      o.tlsCert = argv[++i];
      o.tlsKey = argv[++i];
      if (o.tlsCert.empty() || o.tlsKey.empty()) return Usage("--tls needs two files: CERT KEY");
    } else if (arg == "--demo") {
      if (inlineValue) return Usage("--demo takes no value");
      o.demo = true;
    } else if (arg == "--port" || arg == "--bind" || arg == "--key" || arg == "--script" ||
               arg == "--signatures" || arg == "--demo-screens") {
      if (!takeValue()) return Usage(arg + " needs a value");
      if (arg == "--port") {
        bool digits = !value.empty() && value.size() <= 5 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(value) > 65535) {
          return Usage("--port needs a number from 0 to 65535, not '" + value + "'");
        }
        o.port = std::stoi(value);
      } else if (arg == "--bind") {
        o.bind = QString::fromStdString(value);
        if (QHostAddress(o.bind).isNull()) {
          return Usage("--bind needs a numeric address such as 127.0.0.1, not '" + value + "'");
        }
      } else if (arg == "--signatures") {
        if (value.empty()) return Usage("--signatures needs a folder");
        o.signatures = value;
      } else if (arg == "--demo-screens") {
        if (value.empty()) return Usage("--demo-screens needs a folder");
        o.demoScreens = value;
      } else if (arg == "--key") {
        o.key = value;
        o.keyGiven = true;
      } else {
        o.script = value;
      }
    } else {
      return Usage("unknown argument '" + arg + "'");
    }
  }
  if (o.demo && !o.script.empty()) return Usage("give either --script or --demo, not both");
  return -1;
}

// The demo's screens as files, one receive event each, in tour order.
int WriteDemoScreens(const std::string& dir) {
  auto tour = host::DemoTour();
  for (size_t i = 0; i < tour.size(); ++i) {
    std::string name = tour[i].name;
    for (char& c : name) {
      if (c == ' ') c = '-';
    }
    std::string number = std::to_string(i + 1);
    if (number.size() < 2) number.insert(0, "0");
    std::string path = dir + "/" + number + "-" + name + ".stream";
    platform::AtomicFile file;
    std::string error;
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
  if (!options.demoScreens.empty()) {
    if (options.demo || !options.script.empty()) {
      return Usage("--demo-screens writes files and ends: give it alone");
    }
    return WriteDemoScreens(options.demoScreens);
  }
  if (!options.keyGiven) options.key = platform::Protected().ScrambleKeyOrDefault();

  host::THostAppFactory factory;
  std::string mode = "printing only (no --script or --demo)";
  if (options.demo) {
    factory = [] { return std::make_unique<host::TDemoApp>(); };
    mode = "picking demo";
  } else if (!options.script.empty()) {
    std::ifstream in(options.script, std::ios::binary);
    if (!in) {
      std::cerr << "vorlick-host: cannot read the script '" << options.script
                << "': check the path and its permissions\n";
      return kExitFailed;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto blocks = std::make_shared<const std::vector<std::string>>(host::ParseScript(text));
    if (blocks->empty()) {
      std::cerr << "vorlick-host: the script '" << options.script
                << "' holds no command line: write blocks of lines, separated by blank lines\n";
      return kExitFailed;
    }
    factory = [blocks] { return std::make_unique<host::TScriptApp>(blocks); };
    mode = "script " + options.script + ", " + std::to_string(blocks->size()) + " blocks";
  }

  std::signal(SIGPIPE, SIG_IGN);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  if (!platform::OnTerminationRequest([&app] { app.quit(); })) {
    std::cerr << "vorlick-host: cannot set up signal handling\n";
    return kExitFailed;
  }

  host::THostServer server(options.key, factory);
  server.SetSignatureDir(options.signatures);
  if (!options.tlsCert.empty()) {
    std::string why;
    if (!server.UseTls(options.tlsCert, options.tlsKey, &why)) {
      std::cerr << "vorlick-host: --tls: " << why
                << "; give the certificate and its private key as PEM files\n";
      return kExitFailed;
    }
    server.onHandshakeFailed = [](const std::string& peer, const std::string& why) {
      host::Say(peer + " TLS handshake failed: " + why);
    };
    mode += ", TLS";
  }
  if (!server.listen(QHostAddress(options.bind), static_cast<quint16>(options.port))) {
    std::cerr << "vorlick-host: cannot listen on " << options.bind.toStdString() << " port "
              << options.port << ": " << server.errorString().toStdString()
              << "; choose another --port or stop the program using it\n";
    return kExitFailed;
  }
  host::Say("vorlick-host: " + mode);
  host::Say("listening on " + std::to_string(server.serverPort()));
  app.exec();
  server.close();
  server.CloseAll();
  host::Say("vorlick-host: stopped");
  return kExitOk;
}
