// The connection thread speaking TLS to the host library's TLS server,
// through a relay that records every byte on the wire both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/link/connection.h"
#include "core/link/sendqueue.h"
#include "hostkit/hostkit.h"
#include "platform/progfile.h"
#include "support/connectionfixture.h"
#include "support/qtenv.h"
#include "support/tlscerts.h"

namespace fs = std::filesystem;
using testing_qt::WaitFor;
using testing_tls::MakeCert;
using testing_tls::TestCert;

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();

// The bytes of each connection through the relay.
struct Wire {
  std::string toHost, toTerminal;
};

// Passes connections on to a target port and records what goes each way.
struct Relay {
  QTcpServer server;
  uint16_t target = 0;
  std::vector<std::unique_ptr<Wire>> wires;

  explicit Relay(uint16_t to) : target(to) {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* in = server.nextPendingConnection()) {
        auto* out = new QTcpSocket(in);
        wires.push_back(std::make_unique<Wire>());
        Wire* wire = wires.back().get();
        QObject::connect(in, &QTcpSocket::readyRead, out, [in, out, wire] {
          QByteArray b = in->readAll();
          wire->toHost += b.toStdString();
          out->write(b);
        });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out, wire] {
          QByteArray b = out->readAll();
          wire->toTerminal += b.toStdString();
          in->write(b);
        });
        QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        out->connectToHost(QHostAddress::LocalHost, target);
      }
    });
  }
  int32_t Port() const { return server.serverPort(); }
  std::string AllToHost() const {
    std::string all;
    for (const auto& w : wires) all += w->toHost;
    return all;
  }
};

// A host of the host library, with or without TLS, that records its events
// and answers a key with a screen.
struct Host {
  hostkit::THostServer server{"Vk#4180z"};
  std::vector<hostkit::Event> events;
  std::vector<std::string> failures;  // handshakes that failed
  bool greet = false;                 // sends a screen as soon as a terminal connects

  explicit Host(const TestCert* cert = nullptr) {
    if (cert) {
      std::string why;
      EXPECT_TRUE(server.UseTls(cert->certFile, cert->keyFile, &why)) << why;
    }
    server.Listen(QHostAddress::LocalHost, 0);
    server.onConnected = [this](hostkit::TTerminal& t) {
      if (greet) t.Send(hostkit::TScreen());
    };
    server.onEvent = [this](hostkit::TTerminal& t, const hostkit::Event& e) {
      events.push_back(e);
      if (std::holds_alternative<hostkit::Key>(e)) {
        t.Send(hostkit::TScreen().Text(1, 1, "OK"));
      }
    };
  }
  template <class E>
  size_t Count() const {
    return std::count_if(events.begin(), events.end(),
                         [](const hostkit::Event& e) { return std::holds_alternative<E>(e); });
  }
};

// A TLS host without a certificate: its handshake cannot go on.
struct NoCertificateHost : QTcpServer {
  NoCertificateHost() { listen(QHostAddress::LocalHost, 0); }
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->startServerEncryption();
  }
};

struct Form : TConnectionForm {
  TUserStatus status;
  TTlsSettings tls;
  std::vector<std::string> errorTexts;
  std::vector<protocol::TColor> leds;
  std::vector<std::vector<std::string>> batches;

  void SetErrorText(const std::string& t) override { errorTexts.push_back(t); }
  void SetAttempts(int32_t) override {}
  void SetLedColor(protocol::TColor c) override {
    if (leds.empty() || leds.back() != c) leds.push_back(c);
  }
  TUserStatus FillUserStatus() override { return status; }
  TTlsSettings TlsSettings() override { return tls; }
  void AddLogLine(const std::string&, bool) override {}
  void ReceiveBatch(const std::vector<std::string>& lines) override { batches.push_back(lines); }
  protocol::TColor Led() const { return leds.empty() ? 0xFFFFFFFF : leds.back(); }
  bool Shows(const std::string& part) const {
    return !errorTexts.empty() && errorTexts.back().find(part) != std::string::npos;
  }
};

struct Terminal {
  Form form;
  std::unique_ptr<TLanserverConnection> thread;

  void Start(int32_t port, TTlsSettings tls, int32_t autodisconnect = 30) {
    form.status = {"127.0.0.1", port, "TLS001", autodisconnect};
    form.tls = tls;
    TConnectionServices s;
    s.LocalAddressList = [] { return std::string("192.0.2.10"); };
    s.IdentificationMessage = [] { return std::string("KCE(TLS001#vorlick#10000\n"); };
    // As the main form starts it, with the parameters in force; a short idle
    // time is taken only by a thread that finds them on its first pass.
    thread = autodisconnect == 30
                 ? std::make_unique<TLanserverConnection>(form, s, "127.0.0.1", port, "TLS001", tls)
                 : std::make_unique<TLanserverConnection>(form, s, "", 0, "");
    thread->SetConnectTimeoutMs(800);
    thread->start();
  }
  ~Terminal() { testing_connection::StopThread(thread); }
};

using testing_connection::LogFile;

// The certificates of every test, made once.
struct Certs {
  fs::path dir;
  std::unique_ptr<TestCert> host, next, expired, authority, signedHost, strangerAuthority,
      strangerSigned;
  Certs() {
    dir = fs::path(testing::TempDir()) / ("tls-certs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    host = MakeCert("host");
    next = MakeCert("host-next");
    expired = MakeCert("host-old", -7 * 86400, -86400);
    authority = MakeCert("Site CA", -3600, 86400, nullptr, true);
    signedHost = MakeCert("host-signed", -3600, 86400, authority.get());
    strangerAuthority = MakeCert("Other CA", -3600, 86400, nullptr, true);
    strangerSigned = MakeCert("host-other", -3600, 86400, strangerAuthority.get());
    host->Save(dir, "host");
    next->Save(dir, "next");
    expired->Save(dir, "expired");
    authority->Save(dir, "authority");
    signedHost->Save(dir, "signed");
    strangerSigned->Save(dir, "stranger");
  }
};

Certs& TheCerts() {
  static Certs certs;
  return certs;
}

TTlsSettings Pinned(std::vector<std::string> pins) {
  return {true, "", std::move(pins)};
}

bool StartsWithHandshake(const std::string& bytes) {
  // A TLS record of type handshake (22), version 3.x, opening with a ClientHello.
  return bytes.size() > 6 && bytes[0] == 0x16 && bytes[1] == 0x03 && bytes[5] == 0x01;
}

// The extension types of the hello message opening BYTES (a ClientHello from
// the terminal or the ServerHello from the host), or none when they are not one.
std::vector<int> HelloExtensions(const std::string& bytes) {
  auto u8 = [&](size_t at) { return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0; };
  auto u16 = [&](size_t at) { return u8(at) << 8 | u8(at + 1); };
  std::vector<int> types;
  if (u8(0) != 0x16 || (u8(5) != 1 && u8(5) != 2)) return types;
  const bool client = u8(5) == 1;
  size_t at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
  at += 1 + u8(at);            // session id
  if (client) {
    at += 2 + u16(at);  // cipher suites
    at += 1 + u8(at);   // compression methods
  } else {
    at += 2 + 1;  // cipher suite, compression method
  }
  const size_t end = at + 2 + u16(at);
  for (at += 2; at + 4 <= end && at + 4 <= bytes.size(); at += 4 + u16(at + 2)) {
    types.push_back(u16(at));
  }
  return types;
}
constexpr int kPreSharedKey = 41;  // a resumed session's ticket, offered and accepted

}  // namespace

TEST(Tls, PinnedHostGetsIdentificationKeysScansAndBatchesButTheWireCarriesNoPlainText) {
  Certs& certs = TheCerts();
  Host host(certs.host.get());
  Relay relay(host.server.Port());
  Terminal t;
  QueueMessage("K#1\n");
  QueueMessage("S414243\n");
  QueueMessage("B3132333435\n");
  t.Start(relay.Port(), Pinned({certs.host->pin}));
  ASSERT_TRUE(WaitFor([&] { return host.Count<hostkit::Barcode>() == 1; }))
      << t.form.errorTexts.back();
  // The host's question for acknowledged delivery may come in a batch of
  // its own before the screen.
  ASSERT_TRUE(WaitFor(
      [&] { return !t.form.batches.empty() && t.form.batches.back().back() == "P N 1 1 OK"; }));
  EXPECT_EQ(t.form.Led(), TLanserverConnection::kGreen);
  ASSERT_TRUE(std::holds_alternative<hostkit::Identification>(host.events[0]));
  EXPECT_EQ(std::get<hostkit::Identification>(host.events[0]).scannerId, "TLS001");
  EXPECT_EQ(host.Count<hostkit::Key>(), 1u);
  EXPECT_EQ(host.Count<hostkit::InputLine>(), 1u);
  // On the wire: a TLS handshake first, and none of the lines in the clear.
  ASSERT_EQ(relay.wires.size(), 1u);
  const std::string& wire = relay.wires[0]->toHost;
  EXPECT_TRUE(StartsWithHandshake(wire));
  for (const char* clear : {"KCE(", "TLS001", "S414243", "3132333435", "K#1"}) {
    EXPECT_EQ(wire.find(clear), std::string::npos) << clear;
  }
  EXPECT_EQ(relay.wires[0]->toTerminal.find("P N 1 1 OK"), std::string::npos);
}

TEST(Tls, RefusedHostsAreSentNothingAndTheReasonShowsAndIsLoggedOnceWhileRetrying) {
  Certs& certs = TheCerts();
  struct Case {
    const char* name;
    const TestCert* hostCert;  // null: a plain host
    bool greet;
    TTlsSettings tls;
    std::string shown;
    bool bare = false;  // the host is a NoCertificateHost
  };
  const Case cases[] = {
      {"mismatched pin", certs.host.get(), false, Pinned({certs.next->pin}),
       "does not match the pinned key (its pin is " + certs.host->pin + ")"},
      {"mismatched pin behind a trusted authority",
       certs.signedHost.get(),
       false,
       {true, certs.authority->certFile, {certs.next->pin}},
       "does not match the pinned key (its pin is " + certs.signedHost->pin + ")"},
      {"expired", certs.expired.get(), false, Pinned({certs.expired->pin}), " expired on "},
      {"untrusted authority",
       certs.strangerSigned.get(),
       false,
       {true, certs.authority->certFile, {}},
       "is not signed by a trusted authority of " + certs.authority->certFile},
      {"no certificate", nullptr, false, Pinned({certs.host->pin}),
       "failed before the host presented a certificate", true},
      {"plain host that answers", nullptr, true, Pinned({certs.host->pin}),
       "does not answer in TLS (is TLS turned on at the host?)"},
      {"plain host that stays silent", nullptr, false, Pinned({certs.host->pin}),
       "did not finish within 800 ms (is TLS turned on at the host?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log(std::string("tls-refused-") + std::to_string(&c - cases));
    Host host(c.hostCert);
    host.greet = c.greet;
    NoCertificateHost bare;
    Relay relay(c.bare ? bare.serverPort() : host.server.Port());
    Terminal t;
    QueueMessage("K#1\n");
    t.Start(relay.Port(), c.tls);
    // Refused, and tried again as for a refused connection.
    ASSERT_TRUE(WaitFor([&] { return relay.wires.size() >= 3; }, 15000));
    EXPECT_TRUE(t.form.Shows(c.shown))
        << (t.form.errorTexts.empty() ? "" : t.form.errorTexts.back());
    EXPECT_NE(std::find(t.form.leds.begin(), t.form.leds.end(), TLanserverConnection::kRed),
              t.form.leds.end());
    EXPECT_EQ(log.Count(c.shown), 1u);
    // Nothing of the protocol reached the host, in the clear or inside TLS.
    std::string wire = relay.AllToHost();
    EXPECT_EQ(wire.find("KCE("), std::string::npos);
    EXPECT_EQ(host.Count<hostkit::Identification>(), 0u);
    EXPECT_EQ(host.Count<hostkit::Key>(), 0u);
    EXPECT_TRUE(StartsWithHandshake(relay.wires[0]->toHost));
    EXPECT_EQ(QueuedCount(), 1u);
  }
}

TEST(Tls, HostWithAnAuthorityOnTheCaFileIsAccepted) {
  Certs& certs = TheCerts();
  Host host(certs.signedHost.get());
  Terminal t;
  t.Start(host.server.Port(), {true, certs.authority->certFile, {}});
  ASSERT_TRUE(WaitFor([&] { return host.Count<hostkit::Identification>() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return t.form.Led() == TLanserverConnection::kGreen; }));
}

TEST(Tls, TlsHostWhileTlsIsOffIsNamedAsSuch) {
  Certs& certs = TheCerts();
  LogFile log("tls-off");
  Host host(certs.host.get());
  Terminal t;
  t.Start(host.server.Port(), {});
  const std::string text = "answers in TLS: set TLS=1 and the host's pin under [TCPIP]";
  ASSERT_TRUE(WaitFor([&] { return t.form.Shows(text); }))
      << ::testing::PrintToString(t.form.errorTexts);
  EXPECT_EQ(t.form.Led(), TLanserverConnection::kRed);
  EXPECT_EQ(log.Count(text), 1u);
}

TEST(Tls, ReconnectAfterAnIdleCloseResumesTheSession) {
  Certs& certs = TheCerts();
  Host host(certs.host.get());
  Relay relay(host.server.Port());
  Terminal t;
  // Idle close after a second: time for the host's session ticket to arrive.
  t.Start(relay.Port(), Pinned({certs.host->pin}), 1);
  ASSERT_TRUE(WaitFor([&] { return t.form.Led() == TLanserverConnection::kWhite; }));
  QueueMessage("K#D\n");
  ASSERT_TRUE(WaitFor([&] { return host.Count<hostkit::Key>() == 1; }));
  ASSERT_EQ(relay.wires.size(), 2u);
  auto offered = HelloExtensions(relay.wires[1]->toHost);
  auto accepted = HelloExtensions(relay.wires[1]->toTerminal);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), kPreSharedKey), 1);
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), kPreSharedKey), 1);
  // The first connection had no session to offer.
  offered = HelloExtensions(relay.wires[0]->toHost);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), kPreSharedKey), 0);
  EXPECT_EQ(host.Count<hostkit::Identification>(), 2u);
}

TEST(Tls, PinRolloverAcceptsBothKeysThenOnlyTheNewOne) {
  Certs& certs = TheCerts();
  Host oldHost(certs.host.get()), newHost(certs.next.get());
  // Both pins: the host with the old key, then the one with the new key.
  for (Host* host : {&oldHost, &newHost}) {
    Terminal t;
    t.Start(host->server.Port(), Pinned({certs.host->pin, certs.next->pin}));
    ASSERT_TRUE(WaitFor([&] { return host->Count<hostkit::Identification>() == 1; }));
  }
  // The old pin gone: the old key is refused, the new one accepted.
  Terminal old;
  old.Start(oldHost.server.Port(), Pinned({certs.next->pin}));
  ASSERT_TRUE(WaitFor([&] { return old.form.Shows("does not match the pinned key"); }));
  EXPECT_EQ(oldHost.Count<hostkit::Identification>(), 1u);
  Terminal fresh;
  fresh.Start(newHost.server.Port(),
              Pinned({certs.next->pin.substr(0, platform::kShortPinLength)}));
  ASSERT_TRUE(WaitFor([&] { return newHost.Count<hostkit::Identification>() == 2; }));
}

TEST(Tls, ChangingTheTlsSettingsReconnects) {
  Certs& certs = TheCerts();
  Host host(certs.host.get());
  Terminal t;
  t.Start(host.server.Port(), Pinned({certs.next->pin}));
  ASSERT_TRUE(WaitFor([&] { return t.form.Shows("does not match the pinned key"); }));
  // As a configuration barcode changes it: the next pass takes the new pin.
  QMetaObject::invokeMethod(qApp, [&] { t.form.tls.Pins = {certs.host->pin}; });
  ASSERT_TRUE(WaitFor([&] { return host.Count<hostkit::Identification>() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return t.form.Led() == TLanserverConnection::kGreen; }));
}

// The settings change while the link is up: the link is dropped and the
// host judged again with the pins now in force.
TEST(Tls, ChangingTheTlsSettingsOfAnUpLinkReconnectsWithThem) {
  Certs& certs = TheCerts();
  Host host(certs.host.get());
  Terminal t;
  t.Start(host.server.Port(), Pinned({certs.host->pin, certs.next->pin}));
  ASSERT_TRUE(WaitFor([&] { return t.form.Led() == TLanserverConnection::kGreen; }));
  ASSERT_EQ(host.Count<hostkit::Identification>(), 1u);
  QMetaObject::invokeMethod(qApp, [&] { t.form.tls.Pins = {certs.next->pin}; });
  ASSERT_TRUE(WaitFor([&] { return t.form.Shows("does not match the pinned key"); }))
      << ::testing::PrintToString(t.form.errorTexts);
  EXPECT_EQ(t.form.Led(), TLanserverConnection::kRed);
  EXPECT_EQ(host.Count<hostkit::Identification>(), 1u);
}

// The host program itself: a pinned terminal through to a screen; a
// terminal with TLS off is turned away and the host says why.
TEST(Tls, VorlickHostWithTls) {
  Certs& certs = TheCerts();
  const fs::path script = certs.dir / "ok.host";
  std::ofstream(script) << "P N 1 1 OK\n";
  QProcess host;
  host.setProcessChannelMode(QProcess::MergedChannels);
  host.start(VORLICK_HOST, {"--port", "0", "--bind", "127.0.0.1", "--tls",
                            QString::fromStdString(certs.host->certFile),
                            QString::fromStdString(certs.host->keyFile), "--script",
                            QString::fromStdString(script.string())});
  std::string out;
  auto said = [&](const std::string& part) {
    return WaitFor([&] {
      out += host.readAll().toStdString();
      return out.find(part) != std::string::npos;
    });
  };
  ASSERT_TRUE(said("listening on ")) << out;
  const int32_t port = std::stoi(out.substr(out.find("listening on ") + 13));
  {
    Terminal t;
    QueueMessage("K#1\n");
    t.Start(port, Pinned({certs.host->pin}));
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitFor([&] {
      lines.clear();
      for (const auto& b : t.form.batches) lines.insert(lines.end(), b.begin(), b.end());
      return lines.size() >= 2;
    }));
    // The host asks for acknowledged delivery first; this terminal does not
    // offer it, and its interpreter ignores the line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Y HELLO 1 ", 0), 0u);
    EXPECT_EQ(lines[1], "P N 1 1 OK");
    EXPECT_TRUE(said("TLS001")) << out;
  }
  {
    Terminal t;
    t.Start(port, {});
    EXPECT_TRUE(WaitFor([&] { return t.form.Shows("answers in TLS"); }));
    EXPECT_TRUE(said("TLS handshake failed: the terminal does not speak TLS")) << out;
  }
  host.terminate();
  host.waitForFinished(5000);
}

// A terminal that sends its last lines and closes at once: the host still
// gets every line.
TEST(Tls, LinesSentJustBeforeTheCloseReachTheHost) {
  Certs& certs = TheCerts();
  Host host(certs.host.get());
  for (int i = 0; i < 20; ++i) {
    QSslSocket client;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(config);
    client.connectToHostEncrypted("127.0.0.1", host.server.Port());
    ASSERT_TRUE(WaitFor([&] { return client.isEncrypted(); }));
    client.write("KCE(TLS001#vorlick#10000\nK#1\nK#2\n");
    client.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return host.Count<hostkit::Key>() == size_t(2 * (i + 1)); }))
        << "round " << i << ": " << host.Count<hostkit::Key>() << " keys";
  }
}

TEST(TlsPin, PinsOfCertificatesAndTheirTextForm) {
  Certs& certs = TheCerts();
  EXPECT_EQ(certs.host->pin.size(), platform::kPinLength);
  EXPECT_NE(certs.host->pin, certs.next->pin);
  EXPECT_EQ(platform::CertificatePin("no certificate"), "");
  std::vector<std::string> pins;
  std::string why;
  EXPECT_TRUE(platform::ParsePins(certs.host->pin + ", " + certs.next->pin, pins, &why));
  EXPECT_EQ(pins, (std::vector<std::string>{certs.host->pin, certs.next->pin}));
  EXPECT_FALSE(platform::ParsePins(certs.host->pin + "," + certs.next->pin + "," + certs.host->pin,
                                   pins, &why));
  EXPECT_TRUE(pins.empty());
  for (std::string bad : {std::string(21, 'A'), std::string(45, 'A'), std::string(30, '#'),
                          "=" + std::string(43, 'A')}) {
    EXPECT_FALSE(platform::ValidPin(bad)) << bad;
  }
  EXPECT_TRUE(platform::PinMatches({certs.host->pin.substr(0, 22)}, certs.host->pin));
  EXPECT_FALSE(platform::PinMatches({certs.host->pin.substr(0, 22)}, certs.next->pin));
  // A short pin is never taken for the whole pin it begins.
  EXPECT_FALSE(platform::PinMatches({certs.host->pin}, certs.host->pin.substr(0, 22)));
}
