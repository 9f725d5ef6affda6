// The host library: messages into typed events, screens into commands the
// terminal's own interpreter and checker accept, and a server that a plain
// socket talks to like a terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTcpSocket>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/protocol/delivery.h"
#include "core/protocol/protocol.h"
#include "core/screen/screen.h"
#include "core/screen/screencheck.h"
#include "hostkit/hostkit.h"
#include "support/qtenv.h"
#include "support/recording.h"
#include "support/tlscerts.h"
#include "texts/log.h"

namespace {

// Creates the QGuiApplication once for the whole program, before any test runs, because the
// sockets, the event loop and both screen classes below need one; the pointer is held only so this
// runs at static initialisation.
const auto* kEnv = testing_qt::UseApplication<QGuiApplication>();
// The same key goes to the server, to DecodeMessage and to the protocol's message builders, so
// that a message built here decodes there.
const std::string kKey = "Vk#4180z";

// Drops the last character, the line feed the protocol's builders end each message with, because
// DecodeMessage takes a single line without it; the message must not be empty.
std::string Line(const std::string& message) {
  return message.substr(0, message.size() - 1);
}

}  // namespace

TEST(HostkitEvents, MessagesBecomeTypedEvents) {
  using namespace hostkit;
  // An identification is the text after "KCE(", split at '#' into scanner ID, program and a
  // numeric version.
  auto ident = std::get<Identification>(DecodeMessage("KCE(AB12CD#vorlick#10203", kKey));
  EXPECT_EQ(ident.scannerId, "AB12CD");
  EXPECT_EQ(ident.program, "vorlick");
  EXPECT_EQ(ident.version, 10203);

  // "K#" plus a number names a key: 4 gives F4, while 40 in the next case is a host button, and
  // both keep the number.
  auto f4 = std::get<Key>(DecodeMessage("K#4", kKey));
  EXPECT_EQ(f4.name, "4");
  EXPECT_EQ(f4.meaning, "F4");
  EXPECT_EQ(f4.number, 4);
  auto button = std::get<Key>(DecodeMessage("K#40", kKey));
  EXPECT_EQ(button.meaning, "host button 40");
  EXPECT_EQ(button.number, 40);
  // Clear carries no number, so its number is 0.
  auto clear = std::get<Key>(DecodeMessage("K#C", kKey));
  EXPECT_EQ(clear.meaning, "Clear or Escape");
  EXPECT_EQ(clear.number, 0);
  // The third argument says a signature is awaited; then the same Clear line is a cancellation
  // instead of a key, which the server test relies on after RequestSignature.
  EXPECT_TRUE(std::holds_alternative<SignatureCancelled>(DecodeMessage("K#C", kKey, true)));

  EXPECT_EQ(
      std::get<InputLine>(DecodeMessage(Line(protocol::InputLineMessage("Lot 42", kKey)), kKey))
          .text,
      "Lot 42");
  // Everything after the leading X is kept as the signature's base64 text, unchecked here.
  EXPECT_EQ(std::get<Signature>(DecodeMessage("XQk0+AAA", kKey)).base64, "Qk0+AAA");

  // A classified barcode is K, a length in digits, then exactly that many characters; for example,
  // "K0512345" asks for 5 and has "12345". When the count does not match, as in "K0612345" with 6
  // asked and 5 given, the whole sent text stays a Plain code. "K100" shows that a three-digit
  // length is read.
  struct Scan {
    std::string sent, code;
    Barcode::Kind kind;
  } scans[] = {
      {"4006381333931", "4006381333931", Barcode::Kind::Plain},
      {"K134006381333931", "4006381333931", Barcode::Kind::Classified},
      {"K00", "", Barcode::Kind::Classified},
      {"K0512345", "12345", Barcode::Kind::Classified},
      {"K0612345", "K0612345", Barcode::Kind::Plain},  // the length does not match
      {"K5abcde", "K5abcde", Barcode::Kind::Plain},    // one digit: not the terminal's prefix
      {"K100" + std::string(100, 'x'), std::string(100, 'x'), Barcode::Kind::Classified},
  };
  for (const auto& s : scans) {
    // Each barcode goes through the real message builder first, so the table tests the round trip
    // and not a hand-made line.
    auto b = std::get<Barcode>(DecodeMessage(Line(protocol::BarcodeMessage(s.sent, kKey)), kKey));
    EXPECT_EQ(b.code, s.code) << s.sent;
    EXPECT_EQ(b.kind, s.kind) << s.sent;
  }
  // Each of these must come out as Malformed rather than as another event or an exception. The
  // list includes an identification lacking its fields and one whose version is not a number.
  for (const char* bad : {"K#013", "K#", "SZZ", "B1", "Q", "", "KCE(AB12CD", "KCE(A#b#1x"}) {
    EXPECT_TRUE(std::holds_alternative<Malformed>(DecodeMessage(bad, kKey))) << bad;
  }
}

TEST(HostkitScreen, BuildsCommandsTheTerminalRunsWithoutWarnings) {
  using namespace hostkit;
  // The background colour given here opens the bytes with "H 0xFFFFFF" and a clear, "C".
  hostkit::TScreen s(kWhite);
  // Each channel becomes two hex digits: 255, 128 and 10 give 0xFF800A.
  s.Foreground(Colour{255, 128, 10});
  // The true flag turns "P N" into "P I". The UTF-8 text is re-encoded to the terminal's single
  // bytes, so é becomes 0xE9 and € becomes 0x80.
  s.Text(1, 1, "Caf\xC3\xA9 \xE2\x82\xAC 5", true);  // UTF-8: é and the euro sign
  // With 30 columns, text starting at column 25 keeps only columns 25 to 30, so "cut after six"
  // becomes "cut af".
  s.Text(25, 3, "cut after six");
  // A line feed inside text would end the command early, so it goes out as '?'.
  s.Text(1, 5, "line\nbreak");
  s.Bold(true);
  // Cell and pixel positions become host units: in the expected bytes, pixel x 100 is 10000 and x
  // 240 is 24000, while pixel y 50 is 9412 and y 145 is 27295.
  s.Rectangle(Cells(2, 10, 29, 13), 2, 3);
  s.Ellipse({100, 50, 140, 90}, 2);
  s.Line(0, 145, 240, 145);
  // The space in the label goes out as byte 0xA0, so the label stays one field of the
  // space-separated command.
  s.Button(1, "Go back", Cells(1, 17, 10, 18));
  s.Button(4, "Done", {164, 147, 236, 169});
  s.Input(InputMode::Numeric);
  s.Beep(Signal::Error);
  EXPECT_EQ(
      s.Bytes(),
      "H 0xFFFFFF\nC\nF 0xFF800A\nP I 1 1 Caf\xE9 \x80 5\nP N 25 3 cut af\nP N 1 5 line?break\n"
      "S 1\n3 800 15248 23200 22024 2 3\n5 10000 9412 14000 16942 2\n2 0 27295 24000 27295 1\n"
      "6 0 31812 8000 35200 1 Go\xA0"
      "back\n6 16400 32377 23600 36518 4 Done\nI NUM\nB 3\n");
  // Columns run from 1 to 30 and rows from 1 to 18; a position outside that range throws instead
  // of being clipped.
  EXPECT_THROW(s.Text(31, 1, "x"), std::out_of_range);
  EXPECT_THROW(s.Text(1, 19, "x"), std::out_of_range);
  EXPECT_THROW(s.Text(0, 1, "x"), std::out_of_range);

  // The terminal's checker finds nothing to complain about.
  testing_screen::TRecordingEffects effects;
  std::vector<std::string> trace;
  // screen::TScreen is the terminal's own interpreter, drawing on recording canvases and logging
  // its side effects in effects.
  screen::TScreen scr(testing_screen::RecordingCanvases(trace), effects);
  screen::TStreamChecker checker(scr, screen::MainFormLayout(240, 339),
                                 [](const screen::TFontState&) { return 16; });
  // The decoder splits the bytes into the lines that the checker and the interpreter both take.
  protocol::TReceiveDecoder decoder;
  auto lines = decoder.Decode(s.Bytes());
  checker.Batch(1, lines);
  for (const auto& f : checker.Findings()) ADD_FAILURE() << f.line << ": " << f.message;
  scr.ReceiveBatch(lines);
  // The first recorded effect is button 1, whose cells 1–10 by 17–18 land on pixels 0,169 to
  // 80,187, still with the 0xA0 in its label.
  ASSERT_EQ(effects.calls.size(), 4u) << ::testing::PrintToString(effects.calls);
  EXPECT_EQ(effects.calls[0],
            "button 1 0,169,80,187 Go\xA0"
            "back");
}

// For every pixel from 0 to 400 on both axes, converting to host units and back through the
// terminal's own CellToPixel must give the same pixel. This catches any rounding drift in HostX or
// HostY.
TEST(HostkitScreen, PixelsLandExactlyOnTheTerminal) {
  testing_screen::TRecordingEffects effects;
  std::vector<std::string> trace;
  screen::TScreen scr(testing_screen::RecordingCanvases(trace), effects);
  for (int32_t p = 0; p <= 400; ++p) {
    screen::TPoint at = scr.CellToPixel(hostkit::TScreen::HostX(p), hostkit::TScreen::HostY(p));
    EXPECT_EQ(at.X, p);
    EXPECT_EQ(at.Y, p);
  }
}

TEST(HostkitServer, TerminalsGetEventsAndScreens) {
  hostkit::THostServer server(kKey);
  std::string error;
  // Port 0 lets the system pick a free port, which Port() then reports.
  ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0, &error)) << error;
  std::vector<std::string> seen;
  int disconnected = 0;
  server.onEvent = [&](hostkit::TTerminal& t, const hostkit::Event& e) {
    if (const auto* id = std::get_if<hostkit::Identification>(&e)) {
      // Both the event's scanner ID and the terminal's ScannerId() are recorded, so the terminal
      // must already know its ID when this event arrives.
      seen.push_back("id " + id->scannerId + " " + t.ScannerId());
      // Requesting a signature here makes the next Clear arrive as SignatureCancelled.
      t.Send(hostkit::TScreen().RequestSignature());
    } else if (const auto* k = std::get_if<hostkit::Key>(&e)) {
      seen.push_back("key " + k->meaning);
    } else if (std::holds_alternative<hostkit::SignatureCancelled>(e)) {
      seen.push_back("cancelled");
    } else if (const auto* b = std::get_if<hostkit::Barcode>(&e)) {
      seen.push_back("barcode " + b->code);
    } else if (const auto* m = std::get_if<hostkit::Malformed>(&e)) {
      seen.push_back("malformed " + m->reason);
      t.Close();  // closing from inside an event handler is allowed
    }
  };
  server.onDisconnected = [&](hostkit::TTerminal&) { ++disconnected; };

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.Port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  // A line split over two writes still counts once.
  socket.write("KCE(AB12CD#vor");
  socket.flush();
  // The first half must have left the socket, and processEvents lets the server read it before the
  // rest is written, so the server really sees two reads.
  ASSERT_TRUE(testing_qt::WaitFor([&] { return socket.bytesToWrite() == 0; }));
  QCoreApplication::processEvents();
  socket.write("lick#10203\n");
  std::string received;
  // The host asks for acknowledged delivery first; a terminal that does
  // not speak it ignores the line.
  ASSERT_TRUE(testing_qt::WaitFor([&] {
    received += socket.readAll().toStdString();
    return received.size() == 43 + 15;
  })) << received;
  EXPECT_EQ(received.substr(0, 10), "Y HELLO 1 ");
  EXPECT_EQ(received.substr(43), "H 0xFFFFFF\nC\nX\n");
  // The first Clear cancels the pending signature; the second is an ordinary key, so the waiting
  // state lasts for one Clear only.
  socket.write("K#C\nK#C\n");
  // The builder's output already ends with a line feed, so no separator is added.
  socket.write(protocol::BarcodeMessage("K0512345", kKey).c_str());
  socket.write("Q junk\n");
  ASSERT_TRUE(testing_qt::WaitFor([&] { return disconnected == 1; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"id AB12CD AB12CD", "cancelled", "key Clear or Escape",
                                            "barcode 12345",
                                            "malformed not a message the terminal sends"}));
}

TEST(HostkitServer, ExceptionsFromCallbacksEndAtTheServerAndAreReported) {
  hostkit::THostServer server(kKey);
  ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
  std::vector<std::string> keys;
  // Each of the three callbacks throws in turn. The server must catch every exception, log it, and
  // go on with the same connection.
  server.onConnected = [](hostkit::TTerminal&) { throw std::runtime_error("connected-oops"); };
  server.onLine = [](hostkit::TTerminal&, const std::string& line) {
    if (line == "K#1") throw std::logic_error("line-oops");
  };
  server.onEvent = [&](hostkit::TTerminal&, const hostkit::Event& e) {
    const auto& key = std::get<hostkit::Key>(e);
    keys.push_back(key.name);
    if (key.name == "2") throw std::runtime_error("event-oops");
  };
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.Port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write("K#1\nK#2\nK#3\n");
  // Each line still arrives, on the same connection.
  ASSERT_TRUE(testing_qt::WaitFor([&] { return keys.size() == 3; }));
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
  // Each exception's text must appear in the log after "Message: ".
  std::ifstream in(texts::LogFilePath(), std::ios::binary);
  std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const char* what : {"connected-oops", "line-oops", "event-oops"}) {
    EXPECT_NE(log.find(std::string("Message: ") + what), std::string::npos) << what;
  }
}

TEST(HostkitServer, LimitsCloseSilentAndStalledConnections) {
  auto cert = testing_tls::MakeCert("127.0.0.1");
  cert->Save(testing::TempDir(), "hostkit-limits");
  struct Case {
    const char* name;
    bool tls;
    QByteArray sent;     // by the peer, then it stalls
    QByteArray written;  // by the application when the peer connects
    const char* said;    // the reason given
  } cases[] = {
      {"plain, silent", false, "", "", "no line for 300 ms: closing the connection"},
      {"plain, half a line", false, "K#", "", "no line for 300 ms: closing the connection"},
      {"TLS, silent", true, "", "", "no handshake within 300 ms"},
      {"TLS, half a hello", true, QByteArray("\x16\x03\x01\x00\xF0\x01", 6), "",
       "no handshake within 300 ms"},
      {"TLS, application writes on", true, "", QByteArray(300 * 1024, 'P'),
       "the application wrote more than 262144 bytes before the handshake"},
  };
  for (const auto& c : cases) {
    hostkit::THostServer server(kKey);
    std::string why;
    if (c.tls) {
      ASSERT_TRUE(server.UseTls(cert->certFile, cert->keyFile, &why)) << why;
    }
    // The case that writes gets 60 s for the handshake, so the write limit closes the connection
    // and not the timer. The other cases time out after 300 ms.
    server.SetHandshakeLimit(std::chrono::milliseconds(c.written.isEmpty() ? 300 : 60000));
    // The idle limit is set only for plain cases, so a TLS connection that stalls is closed by the
    // handshake limit alone.
    if (!c.tls) server.SetIdleLimit(std::chrono::milliseconds(300));
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
    std::vector<std::string> said;
    server.onNotice = [&](hostkit::TTerminal*, const std::string& text) { said.push_back(text); };
    server.onHandshakeFailed = [&](const std::string&, const std::string& text) {
      said.push_back(text);
    };
    server.onConnected = [&](hostkit::TTerminal& t) {
      // 300 KiB is 307200 bytes, more than the 262144 the server buffers before the handshake
      // completes.
      if (!c.written.isEmpty()) t.Send(std::string_view(c.written.constData(), c.written.size()));
    };
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(socket.waitForConnected(5000)) << c.name;
    if (!c.sent.isEmpty()) socket.write(c.sent);
    EXPECT_TRUE(testing_qt::WaitFor([&] {
      return socket.state() == QAbstractSocket::UnconnectedState;
    })) << c.name;
    // Exactly one reason per case: the close is reported once, through either onNotice or
    // onHandshakeFailed.
    EXPECT_EQ(said, std::vector<std::string>{c.said}) << c.name;
  }
}

TEST(HostkitServer, ConnectionsThatCameAndWentDoNotCountAgainstTheDescriptorLimit) {
  // A small limit: many more connections over the server's life than it
  // allows at once.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, to 96 descriptors. With 300 connections made one after
  // another, any descriptor left behind by a closed one would soon exhaust it.
  low.rlim_cur = 96;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    hostkit::THostServer server(kKey);
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
    std::vector<std::string> said;
    server.onNotice = [&](hostkit::TTerminal*, const std::string& text) { said.push_back(text); };
    int served = 0;
    server.onEvent = [&](hostkit::TTerminal& t, const hostkit::Event&) {
      ++served;
      t.Send("C\n");
    };
    for (int i = 0; i < 300; ++i) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, server.Port());
      ASSERT_TRUE(socket.waitForConnected(5000)) << i;
      socket.write("K#1\n");
      ASSERT_TRUE(testing_qt::WaitFor([&] { return served == i + 1; })) << i;
      socket.disconnectFromHost();
      // Waits until the server has dropped the session before the next connection is made; the
      // result is not checked, and a leftover session would show up in the following rounds.
      testing_qt::WaitFor([&] {
        return server.SessionCount() == 0 && socket.state() == QAbstractSocket::UnconnectedState;
      });
    }
    // Any notice would mean the server failed to accept or serve a connection under the low limit.
    EXPECT_EQ(said, std::vector<std::string>{});
  }
  setrlimit(RLIMIT_NOFILE, &old);
}

// ---- Acknowledged delivery -----------------------------------------------------

namespace {

namespace delivery = protocol::delivery;

// A terminal on a plain socket that speaks acknowledged delivery by hand.
struct RawTerminal {
  QTcpSocket socket;
  std::string received;

  explicit RawTerminal(uint16_t port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5000));
  }
  void Write(const std::string& bytes) {
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket.flush();
  }
  // The next line from the host that begins with PREFIX (others are
  // skipped), without its LF; empty when none came.
  std::string Next(const std::string& prefix) {
    std::string line;
    testing_qt::WaitFor([&] {
      received += socket.readAll().toStdString();
      for (size_t lf; (lf = received.find('\n')) != std::string::npos;) {
        std::string l = received.substr(0, lf);
        received.erase(0, lf + 1);
        // rfind with position 0 checks only whether the line starts with the prefix.
        if (l.rfind(prefix, 0) == 0) {
          line = l;
          return true;
        }
      }
      return false;
    });
    return line;
  }
  // Identifies and returns the nonce of the host's hello.
  std::string Hello() {
    // The identification makes the acknowledging host answer with its hello, whose nonce binds any
    // resume proof to this connection.
    Write("KCE(AB12CD#vorlick#10203\n");
    auto hello = delivery::ParseHostLine(Next("Y HELLO"));
    EXPECT_TRUE(hello);
    return hello ? hello->nonce : std::string();
  }
};

struct DeliveryHost {
  hostkit::THostServer server{kKey};
  std::vector<std::string> seen;  // "name number age" of each key
  std::vector<std::string> notices;
  DeliveryHost() {
    EXPECT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
    server.onEvent = [this](hostkit::TTerminal& t, const hostkit::Event& e) {
      if (const auto* k = std::get_if<hostkit::Key>(&e)) {
        // MessageNumber and MessageAgeMs come from the latest YM header, or from counting on after
        // it.
        seen.push_back(k->name + " " + std::to_string(t.MessageNumber()) + " " +
                       std::to_string(t.MessageAgeMs()));
        // Output of the callback goes before the acknowledgement.
        t.Send("C\n");
      }
    };
    server.onNotice = [this](hostkit::TTerminal*, const std::string& text) {
      notices.push_back(text);
    };
  }
  // A notice only has to contain the part, so tests can match on a phrase instead of the whole
  // text.
  bool Noticed(const std::string& part) const {
    for (const auto& n : notices) {
      if (n.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace

TEST(HostkitDelivery, MessagesSentAgainAfterABreakReachTheApplicationOnce) {
  DeliveryHost host;
  std::string sid, secret;
  {
    RawTerminal t(host.server.Port());
    t.Hello();
    t.Write(delivery::NewSessionLine());
    auto session = delivery::ParseHostLine(t.Next("Y SESSION"));
    ASSERT_TRUE(session);
    sid = session->sessionId;
    secret = session->secret;
    // "YM 1 0" numbers K#1 as 1 with age 0, and K#2 with no header of its own counts on as 2.
    t.Write("YM 1 0\nK#1\nK#2\n");
    // Acknowledged after the callbacks: their output comes first.
    EXPECT_EQ(t.Next(""), "C");
    EXPECT_EQ(t.Next(""), "C");
    EXPECT_EQ(t.Next(""), "Y ACK 2");
    EXPECT_EQ(t.socket.state(), QAbstractSocket::ConnectedState);
  }
  // The link broke before the terminal had the acknowledgement of 2; it
  // resumes and sends 2 again, then 3, late.
  RawTerminal t(host.server.Port());
  const std::string nonce = t.Hello();
  // The proof is made from the issued secret, the session ID and this connection's new nonce.
  t.Write(delivery::ResumeLine(sid, delivery::ResumeProof(secret, sid, nonce)));
  auto resumed = delivery::ParseHostLine(t.Next("Y RESUMED"));
  ASSERT_TRUE(resumed);
  // The resume reports the last number handled, with the digest of that message's line, so the
  // terminal can tell which message to send again.
  EXPECT_EQ(resumed->number, 2u);
  EXPECT_EQ(resumed->digest, delivery::MessageDigest("K#2"));
  // Had already: acknowledged once more, since the terminal evidently
  // missed the acknowledgement.
  t.Write("YM 2 0\nK#2\n");
  EXPECT_EQ(t.Next("Y ACK"), "Y ACK 2");
  // The age of 7000 given in the header is what MessageAgeMs reports for K#3.
  t.Write("YM 3 7000\nK#3\n");
  EXPECT_EQ(t.Next("Y ACK"), "Y ACK 3");
  EXPECT_EQ(host.seen, (std::vector<std::string>{"1 1 0", "2 2 0", "3 3 7000"}));
  EXPECT_EQ(host.server.FindSession(sid)->last, 3u);
}

TEST(HostkitDelivery, AMessageTheApplicationRefusesComesAgainOnTheNextConnection) {
  DeliveryHost host;
  int offered = 0;
  // The application cannot take the second key the first time it comes.
  host.server.onLine = [&](hostkit::TTerminal& t, const std::string& line) {
    // offered counts only K#2 lines, so the refusal applies to its first delivery alone.
    if (line == "K#2" && ++offered == 1) t.Refuse();
  };
  std::string sid, secret;
  {
    RawTerminal t(host.server.Port());
    t.Hello();
    t.Write(delivery::NewSessionLine());
    auto session = delivery::ParseHostLine(t.Next("Y SESSION"));
    ASSERT_TRUE(session);
    sid = session->sessionId;
    secret = session->secret;
    // After the refusal the connection closes, and K#3 is not handled either: seen gets its only
    // "3" after the resume.
    t.Write("YM 1 0\nK#1\nK#2\nK#3\n");
    // Closed without an acknowledgement of anything after the first.
    EXPECT_TRUE(
        testing_qt::WaitFor([&] { return t.socket.state() == QAbstractSocket::UnconnectedState; }));
    t.received += t.socket.readAll().toStdString();
    EXPECT_EQ(t.received.find("Y ACK 2"), std::string::npos) << t.received;
  }
  // Only the first counts as handled: the resume asks for 2 again.
  RawTerminal t(host.server.Port());
  const std::string nonce = t.Hello();
  t.Write(delivery::ResumeLine(sid, delivery::ResumeProof(secret, sid, nonce)));
  auto resumed = delivery::ParseHostLine(t.Next("Y RESUMED"));
  ASSERT_TRUE(resumed);
  // Number 1 tells the terminal to resend from 2, and the second offer of K#2 is accepted.
  EXPECT_EQ(resumed->number, 1u);
  t.Write("YM 2 0\nK#2\nK#3\n");
  EXPECT_EQ(t.Next("Y ACK"), "Y ACK 3");
  EXPECT_EQ(host.seen, (std::vector<std::string>{"1 1 0", "2 2 0", "3 3 0"}));
  EXPECT_EQ(offered, 2);
}

TEST(HostkitDelivery, ForgedAndReplayedResumesAreRefusedAndTheSessionStaysWithItsDevice) {
  DeliveryHost host;
  RawTerminal owner(host.server.Port());
  const std::string ownerNonce = owner.Hello();
  owner.Write(delivery::NewSessionLine());
  auto session = delivery::ParseHostLine(owner.Next("Y SESSION"));
  ASSERT_TRUE(session);
  const std::string sid = session->sessionId;
  // Without a YM header, this first message of the session counts as number 1.
  owner.Write("K#1\n");
  ASSERT_EQ(owner.Next("Y ACK"), "Y ACK 1");
  // What an eavesdropper of a plain connection could have seen of a
  // resume: worth nothing on another connection, whose nonce differs.
  const std::string recorded =
      delivery::ResumeLine(sid, delivery::ResumeProof(session->secret, sid, ownerNonce));

  struct Case {
    const char* what;
    std::function<std::string(const std::string& nonce)> line;
    bool hello;
    const char* reason;
  } cases[] = {
      {"a guessed secret",
       [&](const std::string& nonce) {
         // A secret the host never issued for this session yields a proof that does not match.
         return delivery::ResumeLine(sid, delivery::ResumeProof(std::string(32, '0'), sid, nonce));
       },
       true, "proof"},
      {"a recorded resume", [&](const std::string&) { return recorded; }, true, "proof"},
      {"the scanner ID alone, no session",
       [&](const std::string& nonce) {
         return delivery::ResumeLine(std::string(16, '0'),
                                     delivery::ResumeProof(session->secret, sid, nonce));
       },
       true, "unknown"},
      {"a resume before any hello", [&](const std::string&) { return recorded; }, false, "nonce"},
  };
  for (const auto& c : cases) {
    RawTerminal thief(host.server.Port());
    std::string nonce;
    if (c.hello) nonce = thief.Hello();
    thief.Write(c.line(nonce));
    EXPECT_EQ(thief.Next("Y "), std::string("Y REFUSED ") + c.reason) << c.what;
    // Whatever it sends is no message of the owner's session.
    thief.Write("K#9\n");
    thief.Next("C");
  }
  EXPECT_TRUE(host.Noticed("forged or replayed"));
  // The owner's connection is still the session's, and goes on.
  EXPECT_EQ(host.server.FindSession(sid)->terminal != nullptr, true);
  owner.Write("K#2\n");
  EXPECT_EQ(owner.Next("Y ACK"), "Y ACK 2");
  EXPECT_EQ(host.server.FindSession(sid)->last, 2u);
}

TEST(HostkitDelivery, APlainHostNeverAsksAndTakesDeliveryLinesForMalformedMessages) {
  hostkit::THostServer server(kKey);
  // With acknowledged delivery off, the host sends no hello, so the first line the terminal gets
  // is the handler's "C".
  server.SetAcknowledgedDelivery(false);
  ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
  std::vector<std::string> events;
  server.onEvent = [&](hostkit::TTerminal& t, const hostkit::Event& e) {
    if (std::holds_alternative<hostkit::Identification>(e)) t.Send("C\n");
    if (std::holds_alternative<hostkit::Malformed>(e)) events.push_back("malformed");
  };
  RawTerminal t(server.Port());
  // "YN" is not treated as a delivery line here, so it reaches the application as a Malformed
  // event.
  t.Write("KCE(AB12CD#vorlick#10203\nYN\n");
  EXPECT_EQ(t.Next(""), "C");
  ASSERT_TRUE(testing_qt::WaitFor([&] { return events.size() == 1; }));
  EXPECT_EQ(server.SessionCount(), 0u);
}

TEST(HostkitDelivery, ASessionWithoutAConnectionIsForgottenAfterItsHold) {
  DeliveryHost host;
  // A session whose connection is gone is kept for 300 ms, then ended and reported with its ID and
  // scanner ID.
  host.server.SetSessionHold(std::chrono::milliseconds(300));
  std::vector<std::string> ended;
  host.server.onSessionEnded = [&](const std::string& id, const std::string& scanner) {
    ended.push_back(id + " " + scanner);
  };
  std::string sid;
  {
    RawTerminal t(host.server.Port());
    t.Hello();
    t.Write(delivery::NewSessionLine());
    sid = delivery::ParseHostLine(t.Next("Y SESSION"))->sessionId;
  }
  ASSERT_TRUE(testing_qt::WaitFor([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, (std::vector<std::string>{sid + " AB12CD"}));
  EXPECT_EQ(host.server.FindSession(sid), nullptr);
}
