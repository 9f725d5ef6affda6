// A complete host for Vorlick terminals with vorlick_hostkit: every terminal
// that identifies itself gets one screen with text, a framed box and a host
// button; everything the operator does is printed as a typed event.
//
//   hostkit-example [PORT [KEY [CERT PRIVATEKEY]]]
//
// (default port 4180, key Vk#4180z; with CERT and PRIVATEKEY, PEM files, the
// terminals connect with TLS: docs/tls.md).
//
// Build it against the installed library (package vorlick-dev) with the
// CMakeLists.txt beside it: find_package(VorlickHostkit), Vorlick::hostkit.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "hostkit/hostkit.h"

namespace {

hostkit::TScreen Welcome(const std::string& scannerId) {
  hostkit::TScreen s(hostkit::kWhite);  // background chosen, picture cleared
  s.Foreground(hostkit::kBlue);
  s.Text(1, 1, "  HOSTKIT EXAMPLE             ", true);  // inverse title bar
  s.Foreground(hostkit::kBlack);
  s.Text(1, 3, "Terminal " + scannerId);
  s.Text(1, 5, "Scan a barcode, type a line");
  s.Text(1, 7, "and press Enter, or a key.");
  s.Background(hostkit::Colour{255, 240, 160});
  s.Rectangle(hostkit::Cells(2, 10, 29, 13), 1, 3);  // a framed yellow box
  s.Text(4, 11, "Ready.");
  s.Background(hostkit::kWhite);
  // Rows 17 and 18 stay free of text: the button lies over them.
  s.Button(1, "Back", hostkit::Cells(1, 17, 10, 18));
  s.Beep(hostkit::Signal::Good);
  return s;
}

// One line per event, flushed (a test reads it through a pipe).
void Print(const hostkit::TTerminal& t, const hostkit::Event& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        std::string text;
        if constexpr (std::is_same_v<T, hostkit::Identification>) {
          text =
              "identification " + e.scannerId + " " + e.program + " " + std::to_string(e.version);
        } else if constexpr (std::is_same_v<T, hostkit::Key>) {
          text = "key " + e.name + " (" + e.meaning + ")";
        } else if constexpr (std::is_same_v<T, hostkit::InputLine>) {
          text = "input line \"" + e.text + "\"";
        } else if constexpr (std::is_same_v<T, hostkit::Barcode>) {
          text = std::string("barcode ") +
                 (e.kind == hostkit::Barcode::Kind::Classified ? "classified" : "plain") + " \"" +
                 e.code + "\"";
        } else if constexpr (std::is_same_v<T, hostkit::Signature>) {
          text = "signature of " + std::to_string(e.base64.size()) + " characters";
        } else if constexpr (std::is_same_v<T, hostkit::SignatureCancelled>) {
          text = "signature cancelled";
        } else {
          text = "malformed line: " + e.reason;
        }
        std::printf("%s %s\n", t.Peer().c_str(), text.c_str());
        std::fflush(stdout);
      },
      event);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int port = argc > 1 ? std::atoi(argv[1]) : 4180;
  hostkit::THostServer server(argc > 2 ? argv[2] : "Vk#4180z");
  server.onEvent = [](hostkit::TTerminal& terminal, const hostkit::Event& event) {
    Print(terminal, event);
    // A terminal identifies itself on every connect: show it the screen.
    if (const auto* id = std::get_if<hostkit::Identification>(&event)) {
      terminal.Send(Welcome(id->scannerId));
    }
  };
  std::string error;
  if (argc > 4 && !server.UseTls(argv[3], argv[4], &error)) {
    std::fprintf(stderr, "hostkit-example: no TLS: %s\n", error.c_str());
    return 1;
  }
  if (port < 0 || port > 65535 || !server.Listen(QHostAddress::Any, uint16_t(port), &error)) {
    std::fprintf(stderr, "hostkit-example: cannot listen on port %d: %s\n", port, error.c_str());
    return 1;
  }
  std::printf("listening on %u\n", server.Port());
  std::fflush(stdout);
  return app.exec();
}
