// The session relay: what it keeps of the screen, sessions that outlive
// their terminal's connections, hold expiry, forged resumes, plain
// terminals, and, end to end, scans through a link that breaks at random
// reaching a host of the plain protocol once each, over one connection.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <memory>
#include <sstream>

#include "core/link/connection.h"
#include "core/link/outbox.h"
#include "core/link/sendqueue.h"
#include "core/protocol/delivery.h"
#include "core/protocol/protocol.h"
#include "core/screen/imagecanvas.h"
#include "core/screen/screen.h"
#include "hostkit/hostkit.h"
#include "relay.h"
#include "screenmemory.h"
#include "support/connectionfixture.h"
#include "support/qtenv.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QGuiApplication>();
using testing_qt::WaitFor;
namespace delivery = protocol::delivery;
const std::string kKey = "Vk#4180z";
const std::string kId = "KCE(AB12CD#vorlick#10000";

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// ---- What is kept of the screen ------------------------------------------------

TEST(RelayScreen, ARedrawIsThePictureSinceTheLastClearWithItsButtonsAndNoEffects) {
  relay::TScreenMemory m;
  m.Shown({"H 0xFFFFFF", "C", "6 100 100 2000 2000 1 OK", "P N 1 1 Old"});
  m.Shown({"H 0xFFFFFF", "C", "P N 1 1 Pick", "B 1", "U ftp;u;p"});
  m.Shown({"P N 1 2 Qty 3", "X"});
  EXPECT_EQ(m.Return(),
            (std::vector<std::string>{"6 100 100 2000 2000 1 OK\n", "H 0xFFFFFF\nC\nP N 1 1 Pick\n",
                                      "P N 1 2 Qty 3\n"}));
  // While away: sent later as the host sent them, beeps and all, after
  // the picture the terminal had.
  m.Away({"P N 1 3 Done", "B 2"});
  m.Away({"H 0xFFFFFF", "C", "P N 1 1 Next"});
  EXPECT_EQ(m.AwayBatches(), 2u);
  EXPECT_EQ(m.Return(),
            (std::vector<std::string>{"6 100 100 2000 2000 1 OK\n", "H 0xFFFFFF\nC\nP N 1 1 Pick\n",
                                      "P N 1 2 Qty 3\n", "P N 1 3 Done\nB 2\n",
                                      "H 0xFFFFFF\nC\nP N 1 1 Next\n"}));
  // Once shown they are the picture: only the last screen remains.
  EXPECT_EQ(m.Return(), (std::vector<std::string>{"6 100 100 2000 2000 1 OK\n",
                                                  "H 0xFFFFFF\nC\nP N 1 1 Next\n"}));
}

TEST(RelayScreen, EverythingIsBounded) {
  relay::TScreenMemory m;
  const std::string text(1000, 'x');
  // Screens without a clear pile up to the bound; what came while away
  // past its bound is folded into the picture.
  for (int i = 0; i < 200; ++i) m.Shown({"P N 1 1 " + text});
  EXPECT_LE(m.Bytes(), relay::TScreenMemory::kScreenBytes + 1100);
  for (int i = 0; i < 1000; ++i) m.Away({"P N 1 1 " + text, "B 1"});
  EXPECT_GT(m.Folded(), 0u);
  EXPECT_LE(m.Bytes(),
            relay::TScreenMemory::kScreenBytes + relay::TScreenMemory::kAwayBytes + 2200);
  // Buttons outlive the pictures they came with, up to the terminal's
  // own bound.
  for (int i = 0; i < 1000; ++i) m.Shown({"6 0 0 100 100 " + std::to_string(i) + " B"});
  m.Shown({"C"});
  size_t buttons = 0;
  for (const auto& b : m.Return()) {
    for (const auto& l : Lines(b)) buttons += l[0] == '6';
  }
  EXPECT_EQ(buttons, relay::TScreenMemory::kButtons);
  m.Shrink();
  EXPECT_LE(m.Bytes(), 2 * 1100 + relay::TScreenMemory::kButtons * 32);
}

// ---- A relay in the test, a host of the plain protocol behind it ---------------

// A host written for the plain protocol: records what each connection
// sends, and sends to the newest one.
struct PlainHost {
  QTcpServer server;
  struct Conn {
    QTcpSocket* socket;
    std::string bytes;
    bool closed = false;
  };
  std::vector<std::unique_ptr<Conn>> conns;
  PlainHost() {
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        auto c = std::make_unique<Conn>();
        c->socket = s;
        Conn* raw = c.get();
        QObject::connect(s, &QTcpSocket::readyRead,
                         [raw] { raw->bytes += raw->socket->readAll().toStdString(); });
        QObject::connect(s, &QTcpSocket::disconnected, [raw] { raw->closed = true; });
        conns.push_back(std::move(c));
      }
    });
  }
  void Send(const std::string& bytes) {
    conns.back()->socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    conns.back()->socket->flush();
  }
  size_t Identifications() const {
    size_t n = 0;
    for (const auto& c : conns) {
      for (const auto& l : Lines(c->bytes)) n += l.rfind("KCE(", 0) == 0;
    }
    return n;
  }
};

struct Relay {
  PlainHost host;
  hostkit::THostServer server{kKey};
  std::unique_ptr<relay::TRelay> relay;
  std::vector<std::string> log;
  explicit Relay(relay::TOptions options = {}) {
    options.hostName = "127.0.0.1";
    options.hostPort = host.server.serverPort();
    options.plainWait = std::chrono::milliseconds(300);
    relay = std::make_unique<relay::TRelay>(server, options);
    relay->onLog = [this](const std::string& line) { log.push_back(line); };
    EXPECT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
  }
  uint16_t Port() const { return server.Port(); }
  bool Logged(const std::string& part) const {
    for (const auto& l : log) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// A terminal on a plain socket, speaking acknowledged delivery by hand.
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
  void Read() { received += socket.readAll().toStdString(); }
  // Waits for a line beginning with PREFIX; returns it (empty when none).
  std::string Next(const std::string& prefix) {
    std::string found;
    WaitFor([&] {
      Read();
      for (const auto& l : Lines(received)) {
        if (l.rfind(prefix, 0) == 0) found = l;
      }
      return !found.empty();
    });
    return found;
  }
  std::string Hello() {
    Write(kId + "\n");
    auto hello = delivery::ParseHostLine(Next("Y HELLO"));
    return hello ? hello->nonce : std::string();
  }
  // A new session: its id and secret.
  std::pair<std::string, std::string> NewSession() {
    Hello();
    Write(delivery::NewSessionLine());
    auto s = delivery::ParseHostLine(Next("Y SESSION"));
    EXPECT_TRUE(s);
    return s ? std::pair{s->sessionId, s->secret} : std::pair<std::string, std::string>{};
  }
  bool Resume(const std::string& sid, const std::string& secret) {
    const std::string nonce = Hello();
    Write(delivery::ResumeLine(sid, delivery::ResumeProof(secret, sid, nonce)));
    return !Next("Y RESUMED").empty();
  }
};

TEST(Relay, HoldExpiryClosesTheHostConnectionAndAForgedResumeIsRefused) {
  relay::TOptions options;
  options.hold = std::chrono::milliseconds(1500);
  Relay r(options);
  std::string sid, secret;
  {
    RawTerminal t(r.Port());
    std::tie(sid, secret) = t.NewSession();
    // Numbered messages are taken once the host connection is up.
    ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\tactive\t") != std::string::npos; }));
    t.Write("YM 1 0\nK#1\n");
    ASSERT_TRUE(WaitFor([&] {
      return !r.host.conns.empty() && r.host.conns[0]->bytes.find("K#1") != std::string::npos;
    }));
    EXPECT_EQ(r.host.conns[0]->bytes, kId + "\nK#1\n");
  }
  ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\taway\t") != std::string::npos; }));
  {
    // Someone who knows the session's id but not its secret.
    RawTerminal forger(r.Port());
    const std::string nonce = forger.Hello();
    forger.Write(
        delivery::ResumeLine(sid, delivery::ResumeProof(std::string(32, '0'), sid, nonce)));
    EXPECT_EQ(forger.Next("Y REFUSED"), "Y REFUSED proof");
    forger.Write("K#2\n");
    // The forger gets a plain session of its own at the most; the held
    // session and its host connection are untouched.
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(r.host.conns[0]->bytes, kId + "\nK#1\n");
    EXPECT_FALSE(r.host.conns[0]->closed);
  }
  // The hold passes without the terminal: the host connection is closed.
  ASSERT_TRUE(WaitFor([&] { return r.host.conns[0]->closed; }));
  EXPECT_TRUE(r.Logged("hold expired")) << r.log.back();
  // The terminal comes back later: the relay has no host connection for
  // it any more and opens one, with the identification.
  RawTerminal t(r.Port());
  ASSERT_TRUE(t.Resume(sid, secret));
  ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\tactive\t") != std::string::npos; }));
  t.Write("YM 2 0\nK#3\n");
  ASSERT_TRUE(WaitFor([&] { return r.host.conns.back()->bytes == kId + "\nK#3\n"; }));
}

TEST(Relay, PlainTerminalsHaveASessionPerConnectionUnlessBoundByScannerId) {
  for (bool byId : {false, true}) {
    relay::TOptions options;
    options.plainById = byId;
    Relay r(options);
    for (int i = 0; i < 2; ++i) {
      // A plain terminal ignores the hello and sends a key.
      RawTerminal t(r.Port());
      t.Write(kId + "\nK#" + std::to_string(i + 1) + "\n");
      ASSERT_TRUE(WaitFor([&] {
        return r.host.conns.size() == static_cast<size_t>(byId ? 1 : i + 1) &&
               r.host.conns.back()->bytes.find("K#" + std::to_string(i + 1)) != std::string::npos;
      })) << byId;
      if (i == 0) r.host.Send("H 0xFFFFFF\nC\nP N 1 1 Hello\n");
      if (i == 1 && byId) {
        // Back on the same session: shown the screen it left.
        EXPECT_EQ(t.Next("P N"), "P N 1 1 Hello");
      }
      WaitFor(
          [&] {
            t.Read();
            return t.received.find("P N 1 1") != std::string::npos;
          },
          2000);
    }
    WaitFor([&] { return r.host.conns[0]->closed; }, byId ? 300 : 10000);
    EXPECT_EQ(r.host.conns[0]->closed, !byId) << byId;
    EXPECT_EQ(r.host.Identifications(), byId ? 1u : 2u);
  }
}

// ---- The real terminal's connection thread -------------------------------------

struct Form : TConnectionForm {
  TUserStatus status;
  std::vector<std::vector<std::string>> batches;
  void SetErrorText(const std::string&) override {}
  void SetAttempts(int32_t) override {}
  void SetLedColor(protocol::TColor) override {}
  TUserStatus FillUserStatus() override { return status; }
  void AddLogLine(const std::string&, bool) override {}
  void ReceiveBatch(const std::vector<std::string>& lines) override { batches.push_back(lines); }
};

struct Terminal {
  testing_connection::LogFile log;
  Form form;
  std::unique_ptr<TLanserverConnection> thread;
  Terminal(const std::string& name, uint16_t port) : log(name) {
    form.status = {"127.0.0.1", port, "AB12CD", 300, true, 600};
    std::string error;
    EXPECT_TRUE(OpenDeliveryOutbox((log.dir / TOutbox::kFileName).string(), &error, nullptr))
        << error;
    SetAcknowledgedDelivery(true);
  }
  void Start() {
    form.batches.clear();
    TConnectionServices s;
    s.LocalAddressList = [] { return std::string("192.0.2.10"); };
    s.IdentificationMessage = [] { return kId + "\n"; };
    thread = std::make_unique<TLanserverConnection>(form, s, form.status.Server, form.status.Port,
                                                    form.status.ID);
    thread->start();
  }
  void Stop() { testing_connection::StopThread(thread); }
  ~Terminal() {
    Stop();
    SetAcknowledgedDelivery(false);
    std::unique_lock lock(SendQueueLock);
    DeliveryOutbox.reset();
  }
};

// The picture a run of batches leaves, as the terminal draws it.
QImage Picture(const std::vector<std::vector<std::string>>& batches) {
  screen::TScreenEffects effects;
  screen::TScreen s(
      [](int32_t w, int32_t h) { return std::make_unique<screen::TImageCanvas>(w, h); }, effects);
  s.SetLedColor(screen::kLedConnected);
  for (const auto& b : batches) s.ReceiveBatch(b);
  return static_cast<screen::TImageCanvas&>(s.Picture()).Image();
}

TEST(Relay, ARestartedTerminalIsShownTheHostsPictureAndWhatCameWhileItWasAway) {
  Relay r;
  Terminal t("relay-screen", r.Port());
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\tactive\t") != std::string::npos; }));
  const std::vector<std::string> pick{
      "H 0x000080", "C", "F 0xFFFF00", "P N 1 1 Pick A-12-03", "3 1000 8000 23000 16000 2 0",
      "B 1"};
  const std::vector<std::string> qty{"P I 1 3 Qty 3"};
  const std::vector<std::string> next{"H 0xFFFFFF", "C", "P N 2 2 Next: B-01-07"};
  auto send = [&](const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\n";
    r.host.Send(bytes);
  };
  send(pick);
  ASSERT_TRUE(WaitFor([&] { return t.form.batches.size() == 1; }));
  send(qty);
  ASSERT_TRUE(WaitFor([&] { return t.form.batches.size() == 2; }));
  const QImage shown = Picture(t.form.batches);

  // Killed and started again: the host sends nothing, the relay draws.
  t.Stop();
  ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\taway\t") != std::string::npos; }));
  const std::string hostHad = r.host.conns[0]->bytes;
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return r.Logged("resumed from"); }));
  ASSERT_TRUE(WaitFor([&] { return Picture(t.form.batches) == shown; }))
      << t.form.batches.size() << " batches";
  for (const auto& b : t.form.batches) {
    for (const auto& l : b) EXPECT_NE(l, "B 1") << "a beep was given again";
  }

  // Away again while the host sends the next screen: shown on return.
  t.Stop();
  ASSERT_TRUE(WaitFor([&] { return r.relay->Status().find("\taway\t") != std::string::npos; }));
  send(next);
  WaitFor([] { return false; }, 200);
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return Picture(t.form.batches) == Picture({pick, qty, next}); }));
  EXPECT_EQ(r.host.conns.size(), 1u);
  EXPECT_EQ(r.host.conns[0]->bytes, hostHad);
  EXPECT_EQ(r.host.Identifications(), 1u);
}

// ---- End to end: the programs, and a link that breaks --------------------------

struct Program {
  QProcess process;
  std::string out;
  Program(const QString& program, const QStringList& args) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process, &QProcess::readyRead,
                     [this] { out += process.readAll().toStdString(); });
    process.start(program, args);
  }
  ~Program() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
  uint16_t Port() {
    uint16_t port = 0;
    WaitFor([&] {
      const size_t at = out.find("listening on ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
      port = static_cast<uint16_t>(std::stoi(out.substr(at + 13)));
      return true;
    });
    return port;
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
    return n;
  }
};

TEST(RelayEndToEnd, ScansThroughABreakingLinkReachAPlainHostOnceEachInOrderOverOneConnection) {
  Program host(VORLICK_HOST, {"--plain", "--port", "0", "--bind", "127.0.0.1", "--key",
                              QString::fromStdString(kKey)});
  const uint16_t hostPort = host.Port();
  ASSERT_NE(hostPort, 0) << host.out;
  Program relay(VORLICK_RELAY, {"--host", "127.0.0.1:" + QString::number(hostPort), "--port", "0",
                                "--bind", "127.0.0.1", "--key", QString::fromStdString(kKey)});
  const uint16_t relayPort = relay.Port();
  ASSERT_NE(relayPort, 0) << relay.out;
  Program proxy("python3",
                {BREAKPROXY, "--listen", "0", "--to", "127.0.0.1:" + QString::number(relayPort),
                 "--in-flight", "40", "--break-every", "0.3", "1.0", "--seed", "7"});
  const uint16_t proxyPort = proxy.Port();
  ASSERT_NE(proxyPort, 0) << proxy.out;

  Terminal t("relay-e2e", proxyPort);
  t.Start();
  const int n = 1000;
  auto code = [](int i) { return "CODE" + std::to_string(10000 + i); };
  // About a hundred a second, so that the breaks fall among them.
  for (int i = 0; i < n; ++i) {
    QueueMessage(protocol::BarcodeMessage(code(i), kKey));
    if (i % 10 == 9) WaitFor([] { return false; }, 100);
  }
  ASSERT_TRUE(WaitFor([&] { return host.Count("barcode") >= static_cast<size_t>(n); }, 120000))
      << host.Count("barcode") << " of " << n;
  WaitFor([] { return false; }, 500);

  // Each once, in order.
  std::vector<std::string> seen;
  for (const auto& l : Lines(host.out)) {
    const size_t at = l.find("CODE1");
    if (at != std::string::npos) seen.push_back(l.substr(at, 9));
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(n)) << host.out.substr(0, 2000);
  for (int i = 0; i < n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], code(i)) << i;
  // The breaks bit: the terminal reconnected, the host never saw it.
  EXPECT_GT(proxy.Count("break "), 0u);
  EXPECT_GT(relay.Count("resumed from"), 0u) << relay.out;
  EXPECT_EQ(host.Count(" connected"), 1u) << host.out.substr(0, 2000);
  EXPECT_EQ(host.Count("identification"), 1u);
}

}  // namespace
