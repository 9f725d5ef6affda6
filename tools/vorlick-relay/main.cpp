// vorlick-relay: a session relay beside the host. Terminals connect to it;
// it keeps one connection to the host per terminal session while the
// terminal is away, and shows a terminal that comes back its screen again.
// See docs/relay.md.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <csignal>
#include <iostream>

#include "platform/protectedconfig.h"
#include "platform/qt/termsignal.h"
#include "relay.h"

namespace {

// Exit statuses are 0 when done or after --help and 1 when signal setup, TLS, the status port or
// listening fails. Bad arguments give 2.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: vorlick-relay --host HOST:PORT [--bind ADDR] [--port N] [--tls CERT KEY]\n"
    "                     [--hold SECONDS] [--key K] [--plain-by-id]\n"
    "                     [--status-port N] [--max-sessions N] [--max-held MIB]\n"
    "                     [--idle-limit S]\n"
    "  --host HOST:PORT  the host application (it needs to speak only the plain\n"
    "                 protocol); one connection per terminal session\n"
    "  --port N       TCP port the terminals connect to (default 4180; 0 picks a\n"
    "                 free one)\n"
    "  --bind ADDR    local address to listen on (default 0.0.0.0)\n"
    "  --tls CERT KEY speak TLS to the terminals with the certificate in CERT and\n"
    "                 its private key in KEY (PEM files; see docs/tls.md)\n"
    "  --hold SECONDS how long a session's host connection stays open while its\n"
    "                 terminal is away (default 1800: 30 minutes)\n"
    "  --key K        scrambling key of the terminals (default: the protected\n"
    "                 configuration's ScrambleKey)\n"
    "  --plain-by-id  give terminals with plain delivery one session per scanner\n"
    "                 ID, kept while they are away. RISK: a scanner ID is no\n"
    "                 secret; any device that identifies with the ID takes the\n"
    "                 session over, its screen and its place in the host\n"
    "                 application. Without it each connection of a plain terminal\n"
    "                 is a session of its own. Terminals with acknowledged\n"
    "                 delivery are always bound by their secret.\n"
    "  --status-port N  serve the status on 127.0.0.1 port N: each connection gets\n"
    "                 one tab-separated line per session and is closed (0 picks a\n"
    "                 free port, printed as \"status on N\")\n"
    "  --max-sessions N  sessions at most (default 20000); past it the one away\n"
    "                 longest ends\n"
    "  --max-held MIB screens and waiting batches kept in all (default 512)\n"
    "  --idle-limit S close a terminal connection that sends no line for S seconds\n"
    "                 (0: never; default 0, with --tls 300)\n";

// Prints the problem and the whole usage to stderr, and main returns the status it gives.
int Usage(const std::string& message) {
  std::cerr << "vorlick-relay: " << message << "\n" << kUsage;
  return kExitUsage;
}

// Writes one line to stdout and flushes it at once; it is also the relay's log sink.
void Say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

// idleLimit and statusPort stay -1 unless given, so 0 can mean "never" and "a free port"
// respectively.
struct Options {
  relay::TOptions relay;
  int port = 4180;
  QString bind = "0.0.0.0";
  std::string key;
  bool keyGiven = false;
  std::string tlsCert, tlsKey;
  int idleLimit = -1;
  int statusPort = -1;
};

std::string Bytes(const QString& s) {
  return s.toLatin1().toStdString();
}

// Accepts digits only and at most 9 of them, which fits in a long. value is written even when it
// is over max, and false is returned.
bool Number(const std::string& text, long max, long& value) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stol(text);
  return value <= max;
}

int Parse(int argc, char** argv, Options& o) {
  QCommandLineParser parser;
  // Options after positional arguments still parse, so the KEY of --tls may stand anywhere among
  // them.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption host("host", "", "HOST:PORT"), port("port", "", "N"),
      bind("bind", "", "ADDR"), key("key", "", "K"), tls("tls", "", "CERT"), hold("hold", "", "S"),
      byId("plain-by-id"), status("status-port", "", "N"), maxSessions("max-sessions", "", "N"),
      maxHeld("max-held", "", "MIB"), idle("idle-limit", "", "S");
  parser.addOptions(
      {help, host, port, bind, key, tls, hold, byId, status, maxSessions, maxHeld, idle});
  QStringList list;
  for (int i = 0; i < argc; ++i) list << QString::fromLatin1(argv[i]);
  if (!parser.parse(list)) return Usage(Bytes(parser.errorText()));
  if (parser.isSet(help)) {
    std::cout << kUsage;
    return kExitOk;
  }
  auto value = [&](const QCommandLineOption& option) {
    return Bytes(parser.values(option).constLast());
  };
  QStringList rest = parser.positionalArguments();
  // QCommandLineOption takes one value, so KEY is the first positional argument: "--tls c.pem
  // k.pem" gives cert c.pem and key k.pem.
  if (parser.isSet(tls)) {
    if (rest.isEmpty() || value(tls).empty() || Bytes(rest.front()).empty()) {
      return Usage("--tls needs two files: CERT KEY");
    }
    o.tlsCert = value(tls);
    o.tlsKey = Bytes(rest.takeFirst());
  }
  if (!rest.isEmpty()) return Usage("unknown argument '" + Bytes(rest.front()) + "'");
  if (!parser.isSet(host)) return Usage("--host HOST:PORT is needed: the host application");
  const std::string h = value(host);
  // The last colon splits host and port, so "[::1]:4181" gives "[::1]" and 4181. ":4181" and port
  // 0 are refused.
  const size_t colon = h.rfind(':');
  long n = 0;
  if (colon == std::string::npos || colon == 0 || !Number(h.substr(colon + 1), 65535, n) ||
      n == 0) {
    return Usage("--host needs HOST:PORT, such as 127.0.0.1:4181, not '" + h + "'");
  }
  o.relay.hostName = h.substr(0, colon);
  // Brackets around an IPv6 address are stripped, so "[::1]" becomes "::1"; "[]" is too short and
  // stays as it is.
  if (o.relay.hostName.size() > 2 && o.relay.hostName.front() == '[' &&
      o.relay.hostName.back() == ']') {
    o.relay.hostName = o.relay.hostName.substr(1, o.relay.hostName.size() - 2);
  }
  o.relay.hostPort = static_cast<uint16_t>(n);
  if (parser.isSet(port)) {
    // n is reused for each numeric option after the host port was taken from it.
    if (!Number(value(port), 65535, n)) {
      return Usage("--port needs a number from 0 to 65535, not '" + value(port) + "'");
    }
    o.port = static_cast<int>(n);
  }
  if (parser.isSet(bind)) {
    o.bind = QString::fromStdString(value(bind));
    if (QHostAddress(o.bind).isNull()) {
      return Usage("--bind needs a numeric address such as 127.0.0.1, not '" + value(bind) + "'");
    }
  }
  if (parser.isSet(hold)) {
    // Accepts 1 second to 7 days; 0 is refused.
    if (!Number(value(hold), 7 * 86400, n) || n == 0) {
      return Usage("--hold needs seconds from 1 to 604800, not '" + value(hold) + "'");
    }
    o.relay.hold = std::chrono::seconds(n);
  }
  if (parser.isSet(status)) {
    if (!Number(value(status), 65535, n)) {
      return Usage("--status-port needs a number from 0 to 65535, not '" + value(status) + "'");
    }
    o.statusPort = static_cast<int>(n);
  }
  if (parser.isSet(maxSessions)) {
    if (!Number(value(maxSessions), 1000000, n) || n == 0) {
      return Usage("--max-sessions needs a number from 1 to 1000000, not '" + value(maxSessions) +
                   "'");
    }
    o.relay.maxSessions = static_cast<size_t>(n);
  }
  if (parser.isSet(maxHeld)) {
    if (!Number(value(maxHeld), 1024 * 1024, n) || n == 0) {
      return Usage("--max-held needs MiB from 1 to 1048576, not '" + value(maxHeld) + "'");
    }
    // Converts MiB to bytes: 512 gives 536870912.
    o.relay.maxHeldBytes = static_cast<size_t>(n) * 1024 * 1024;
  }
  if (parser.isSet(idle)) {
    if (!Number(value(idle), 86400, n)) {
      return Usage("--idle-limit needs seconds from 0 to 86400, not '" + value(idle) + "'");
    }
    o.idleLimit = static_cast<int>(n);
  }
  if (parser.isSet(key)) {
    o.key = value(key);
    o.keyGiven = true;
  }
  o.relay.plainById = parser.isSet(byId);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int rc = Parse(argc, argv, options);
  if (rc >= 0) return rc;
  // An explicit --key is used even when empty; only a missing option falls back to the protected
  // configuration.
  if (!options.keyGiven) options.key = platform::Protected().ScrambleKeyOrDefault();

  // A write to a connection closed by its peer then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  int qtArgc = 1;
  // Qt sees only the program name, none of the relay's options.
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  // Quitting the loop lets main close the server and print "stopped".
  if (!platform::OnTerminationRequest([&app] { app.quit(); })) {
    std::cerr << "vorlick-relay: cannot set up signal handling\n";
    return kExitFailed;
  }

  hostkit::THostServer server(options.key);
  // Notices and failed handshakes are printed with the peer in front, as the host tool prints
  // them.
  server.onNotice = [](hostkit::TTerminal* t, const std::string& text) {
    Say(t ? t->Peer() + " " + text : text);
  };
  server.onHandshakeFailed = [](const std::string& peer, const std::string& why) {
    Say(peer + " TLS handshake failed: " + why);
  };
  std::string mode = "host " + options.relay.hostName + ":" +
                     std::to_string(options.relay.hostPort) + ", hold " +
                     std::to_string(options.relay.hold.count() / 1000) + " s";
  if (options.relay.plainById) mode += ", plain terminals by scanner ID";
  int idleLimit = options.idleLimit;
  if (!options.tlsCert.empty()) {
    std::string why;
    // A bad certificate or key ends the program before any port is opened.
    if (!server.UseTls(options.tlsCert, options.tlsKey, &why)) {
      std::cerr << "vorlick-relay: --tls: " << why
                << "; give the certificate and its private key as PEM files\n";
      return kExitFailed;
    }
    mode += ", TLS";
    // With TLS and no --idle-limit, a 300 s limit applies; an explicit 0 keeps it off.
    if (idleLimit < 0) idleLimit = 300;
  }
  if (idleLimit > 0) {
    server.SetIdleLimit(std::chrono::seconds(idleLimit));
    mode += ", idle limit " + std::to_string(idleLimit) + " s";
  }
  // Built after the server is configured, with the parsed relay options; its log lines go to
  // stdout through Say.
  relay::TRelay relay(server, options.relay);
  relay.onLog = Say;

  QTcpServer status;
  if (options.statusPort >= 0) {
    // With port 0 the system picks one, and serverPort reports it below.
    if (!status.listen(QHostAddress::LocalHost, static_cast<uint16_t>(options.statusPort))) {
      std::cerr << "vorlick-relay: cannot serve the status on 127.0.0.1 port " << options.statusPort
                << ": " << status.errorString().toStdString() << "; choose another --status-port\n";
      return kExitFailed;
    }
    // The lambda holds status and relay by reference; both live in main until exec returns.
    QObject::connect(&status, &QTcpServer::newConnection, [&] {
      // Drains every pending connection, since one signal may stand for several.
      while (QTcpSocket* s = status.nextPendingConnection()) {
        // Each connection gets one snapshot of the status. The socket is then closed once its data
        // is written, and it deletes itself when disconnected.
        const std::string text = relay.Status();
        s->write(text.data(), static_cast<qint64>(text.size()));
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        s->disconnectFromHost();
      }
    });
  }

  std::string why;
  // With --port 0, Port() below gives the port the system picked.
  if (!server.Listen(QHostAddress(options.bind), static_cast<uint16_t>(options.port), &why)) {
    std::cerr << "vorlick-relay: cannot listen on " << options.bind.toStdString() << " port "
              << options.port << ": " << why
              << "; choose another --port or stop the program using it\n";
    return kExitFailed;
  }
  Say("vorlick-relay: " + mode);
  // Printed only when --status-port was given.
  if (status.isListening()) Say("status on " + std::to_string(status.serverPort()));
  Say("listening on " + std::to_string(server.Port()));
  app.exec();
  // Runs after a termination request ends exec.
  server.Close();
  Say("vorlick-relay: stopped");
  return kExitOk;
}
