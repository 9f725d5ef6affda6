// The connection thread against a real loopback host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/link/connection.h"
#include "core/link/sendqueue.h"
#include "platform/progfile.h"
#include "platform/qt/mainthread.h"
#include "support/connectionfixture.h"
#include "support/qtenv.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();
using testing_qt::WaitFor;

// A host that records what each connection sent.
struct Host {
  QTcpServer server;
  std::vector<QTcpSocket*> peers;
  std::vector<std::string> received;  // per connection, all bytes
  bool readData = true;

  Host() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (auto* s = server.nextPendingConnection()) {
        size_t index = received.size();
        received.emplace_back();
        peers.push_back(s);
        QObject::connect(s, &QTcpSocket::readyRead, [this, s, index] {
          if (readData) received[index] += s->readAll().toStdString();
        });
      }
    });
  }
  int32_t Port() const { return server.serverPort(); }
};

struct Form : TConnectionForm {
  TUserStatus status;
  std::vector<std::string> errorTexts;
  std::vector<protocol::TColor> leds;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> log;
  int32_t attempts = 0;
  int failBatches = 0;  // batches that end with an error, as a bad host number does

  void SetErrorText(const std::string& t) override { errorTexts.push_back(t); }
  void SetAttempts(int32_t n) override { attempts = n; }
  void SetLedColor(protocol::TColor c) override {
    if (leds.empty() || leds.back() != c) leds.push_back(c);
  }
  TUserStatus FillUserStatus() override { return status; }
  void AddLogLine(const std::string& t, bool) override { log.push_back(t); }
  void ReceiveBatch(const std::vector<std::string>& lines) override {
    if (failBatches > 0) {
      --failBatches;
      throw std::runtime_error("'1-2' is not a valid integer value");
    }
    batches.push_back(lines);
  }
  protocol::TColor Led() const { return leds.empty() ? 0xFFFFFFFF : leds.back(); }
  bool Shows(const std::string& text) const {
    return !errorTexts.empty() && errorTexts.back() == text;
  }
};

// The services, as the thread sees them from its own thread.
struct Services {
  std::mutex lock;
  std::string addresses = "192.0.2.10";
  std::atomic<int> dropped{0};
  std::function<void(protocol::TColor)> beforeLed;  // set before the thread starts

  void SetAddresses(std::string a) {
    std::lock_guard l(lock);
    addresses = std::move(a);
  }
  TConnectionServices For(Form& form) {
    TConnectionServices s;
    s.LocalAddressList = [this] {
      std::lock_guard l(lock);
      return addresses;
    };
    s.IdentificationMessage = [&form] { return "KCE(" + form.status.ID + "#vorlick#10000\n"; };
    s.MessagesDropped = [this] { ++dropped; };
    s.BeforeLedHandOver = [this](protocol::TColor c) {
      if (beforeLed) beforeLed(c);
    };
    return s;
  }
};

struct Running {
  Form form;
  Services services;
  std::unique_ptr<TLanserverConnection> thread;
  int restMs = 0;  // the longest rest when set
  // As the main form starts it: with the parameters in force. Without them,
  // the first pass finds them changed and connects after reading the idle
  // time (the first connection otherwise keeps the 30 s default).
  void Start(bool withParameters = true) {
    thread =
        withParameters
            ? std::make_unique<TLanserverConnection>(form, services.For(form), form.status.Server,
                                                     form.status.Port, form.status.ID)
            : std::make_unique<TLanserverConnection>(form, services.For(form), "", 0, "");
    if (restMs > 0) thread->SetRestMs(restMs);
    thread->start();
  }
  ~Running() { testing_connection::StopThread(thread); }
};

using testing_connection::LogFile;

// Holds a thread at Hold (the first time only) until opened.
struct TGate {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, open = false;
  void Hold() {
    std::unique_lock l(lock);
    if (held) return;
    held = true;
    changed.notify_all();
    changed.wait(l, [&] { return open; });
  }
  bool Held() {
    std::lock_guard l(lock);
    return held;
  }
  void Open() {
    {
      std::lock_guard l(lock);
      open = true;
    }
    changed.notify_all();
  }
};

int32_t RefusingPort() {
  Host probe;  // a port that was free a moment ago and now refuses
  return probe.Port();
}

}  // namespace

TEST(Connection, IdentifiesSendsQueuedMessagesInOrderAndDeliversBatches) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "ABC123", 30};
  QueueMessage("K#1\n");
  QueueMessage("S414243\n");
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  ASSERT_TRUE(WaitFor([&] { return QueuedCount() == 0; }));
  ASSERT_TRUE(WaitFor([&] {
    return host.received.size() == 1 && host.received[0].find("S414243\n") != std::string::npos;
  }));
  // The identification opens the connection; queued messages follow in order.
  EXPECT_EQ(host.received[0].rfind("KCE(ABC123#vorlick#10000\n", 0), 0u) << host.received[0];
  EXPECT_LT(host.received[0].find("K#1\n"), host.received[0].find("S414243\n"));
  // A host line split across two writes arrives as one batch line.
  host.peers[0]->write("C\nP N 1 1 Hel");
  host.peers[0]->flush();
  ASSERT_TRUE(WaitFor([&] { return !r.form.batches.empty(); }));
  host.peers[0]->write("lo\n");
  ASSERT_TRUE(WaitFor([&] { return r.form.batches.size() >= 2; }));
  EXPECT_EQ(r.form.batches[0], std::vector<std::string>{"C"});
  EXPECT_EQ(r.form.batches[1], std::vector<std::string>{"P N 1 1 Hello"});
  EXPECT_TRUE(r.form.Shows(""));
}

TEST(Connection, IdleDisconnectThenReconnectsForAQueuedMessage) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "IDLE01", 0};  // 0: close on the next pass
  r.Start(false);
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kWhite; }));
  ASSERT_TRUE(WaitFor([&] {
    return host.peers.size() == 1 && host.peers[0]->state() != QAbstractSocket::ConnectedState;
  }));
  QueueMessage("K#D\n");
  ASSERT_TRUE(WaitFor([&] {
    return host.received.size() == 2 && host.received[1].find("K#D\n") != std::string::npos;
  }));
  EXPECT_EQ(host.received[1], "KCE(IDLE01#vorlick#10000\nK#D\n");
  std::vector<protocol::TColor> seen = r.form.leds;
  EXPECT_NE(std::find(seen.begin(), seen.end(), TLanserverConnection::kGreen), seen.end());
  // A host closing after an idle disconnect leaves the panel alone: white.
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kWhite; }));
  EXPECT_FALSE(r.form.Shows("Connection lost"));
}

TEST(Connection, HostClosingShowsConnectionLostThenRetries) {
  auto host = std::make_unique<Host>();
  Running r;
  int32_t port = host->Port();
  r.form.status = {"127.0.0.1", port, "LOST01", 30};
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  host.reset();  // the host goes away: listener and connection closed
  ASSERT_TRUE(WaitFor([&] {
    return std::find(r.form.errorTexts.begin(), r.form.errorTexts.end(), "Connection lost") !=
           r.form.errorTexts.end();
  }));
  std::string noConnection = "No connection:127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(WaitFor([&] { return r.form.Shows(noConnection); }));
  EXPECT_EQ(r.form.Led(), TLanserverConnection::kRed);
}

TEST(Connection, UnreachableHostCountsAttemptsThenDropsTheQueueWithALogLineAndASignal) {
  LogFile log("conn-drop");
  int32_t port = RefusingPort();
  Running r;
  r.form.status = {"127.0.0.1", port, "NOHOST", 30};
  for (const char* m : {"K#1\n", "S414243\n", "B3132\n", "K#U\n", "B3334\n"}) QueueMessage(m);
  r.Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::find(r.form.errorTexts.begin(), r.form.errorTexts.end(),
                         "Wait connection(6)..") != r.form.errorTexts.end();
      },
      30000));
  EXPECT_EQ(QueuedCount(), 5u);  // kept until attempt 31
  EXPECT_EQ(r.services.dropped, 0);
  // Then dropped: stale keys must not reach the host, but the operator hears
  // it and the log says how many of each kind, never what they were.
  ASSERT_TRUE(WaitFor([&] { return r.services.dropped == 1; }, 60000));
  EXPECT_EQ(QueuedCount(), 0u);
  const std::string tail = " failed connection attempts to 127.0.0.1:" + std::to_string(port) +
                           ": 2 key(s), 1 input line(s), 2 barcode(s)";
  EXPECT_EQ(log.Count("Queued messages dropped after 31" + tail), 1u) << log.Text();
  EXPECT_EQ(log.Count("3132"), 0u);
  // Later messages meet the same end after attempts of their own, each time
  // with its line and signal.
  QueueMessage("B3536\n");
  ASSERT_TRUE(WaitFor([&] { return r.services.dropped == 2; }, 90000));
  EXPECT_EQ(log.Count(": 0 key(s), 0 input line(s), 1 barcode(s)"), 1u) << log.Text();
  // Many refused attempts, one line.
  EXPECT_EQ(
      log.Count("No connection to 127.0.0.1:" + std::to_string(port) + ": Connection refused"), 1u)
      << log.Text();
}

// After a drop the attempts are counted afresh: a key typed after it gets
// attempts of its own and reaches the host once it is back, instead of being
// dropped before it could cause an attempt.
TEST(Connection, AKeyTypedAfterADropGetsItsOwnAttemptsAndReachesTheHostThatIsBack) {
  LogFile log("conn-back");
  auto host = std::make_unique<Host>();
  const int32_t port = host->Port();
  Running r;
  r.form.status = {"127.0.0.1", port, "BACK01", 0};
  r.Start(false);
  // Closed for idleness once: from then on only a queued message reconnects.
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kWhite; }));
  host.reset();
  QueueMessage("K#1\n");
  ASSERT_TRUE(WaitFor([&] { return r.services.dropped == 1; }, 60000));
  EXPECT_EQ(log.Count("Queued messages dropped after 31 failed connection attempts to 127.0.0.1:" +
                      std::to_string(port) + ": 1 key(s)"),
            1u)
      << log.Text();
  // A key typed while the host is still away: it has attempts of its own,
  // and the host comes back meanwhile.
  QueueMessage("K#2\n");
  WaitFor([&] { return r.services.dropped > 1; }, 1500);
  host = std::make_unique<Host>();
  host->server.close();
  ASSERT_TRUE(host->server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  auto delivered = [&] {
    for (const auto& bytes : host->received)
      if (bytes.find("K#2\n") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return delivered() || r.services.dropped > 1; }, 30000));
  EXPECT_TRUE(delivered());
  EXPECT_EQ(r.services.dropped, 1);
  // Taken off the queue by the connection thread once written: it may still
  // be there the moment the host has the bytes.
  EXPECT_TRUE(WaitFor([] { return QueuedCount() == 0; }, 5000)) << QueuedCount();
}

TEST(Connection, EachChangeOfConnectionStateIsOneLogLine) {
  LogFile log("conn-states");
  int32_t port = RefusingPort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  Running r;
  r.form.status = {"127.0.0.1", port, "STATE1", 30};
  r.Start();
  // Refused, again and again: one line.
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= 10; }));
  EXPECT_EQ(log.Count("No connection to " + where + ": Connection refused"), 1u) << log.Text();
  // The host comes up: connected, once.
  auto host = std::make_unique<Host>();
  host->server.close();
  ASSERT_TRUE(host->server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
      << host->server.errorString().toStdString();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }, 15000));
  uint64_t passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 5; }));
  EXPECT_EQ(log.Count("Connected to " + where), 1u) << log.Text();
  // It goes away: lost, then refused once more.
  host.reset();
  ASSERT_TRUE(WaitFor([&] { return log.Count("Connection lost: " + where) == 1; }));
  passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 10; }));
  EXPECT_EQ(log.Count("No connection to " + where + ": Connection refused"), 2u) << log.Text();
  // No network: once, however long it lasts.
  r.services.SetAddresses("127.0.0.1");
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kNoNetwork; }));
  passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 10; }));
  EXPECT_EQ(log.Count("No network"), 1u) << log.Text();
  EXPECT_EQ(log.Count("Connection lost"), 1u) << log.Text();
}

TEST(Connection, IdleCloseIsLoggedOnce) {
  LogFile log("conn-idle");
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "IDLE02", 0};
  r.Start(false);
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kWhite; }));
  const uint64_t passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 5; }));
  EXPECT_EQ(
      log.Count("Idle for 0 s: connection to 127.0.0.1:" + std::to_string(host.Port()) + " closed"),
      1u)
      << log.Text();
}

// Idle costs the main thread nothing: while nothing changes a pass hands
// nothing over to it. A connection closed for idleness with nothing queued
// rests instead of making passes, and a queued key ends the rest.
TEST(Connection, IdlePassesHandNothingOverAndAnIdleClosedConnectionRests) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "QUIET1", 30};
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  // The main thread waits for its events, as the program's does.
  auto idle = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  idle(300);
  uint64_t passes = r.thread->Passes();
  uint64_t handOvers = r.thread->HandOvers();
  idle(1000);
  EXPECT_GE(r.thread->Passes(), passes + 5);  // a pass about every 100 ms
  EXPECT_EQ(r.thread->HandOvers(), handOvers);
  EXPECT_EQ(host.received.size(), 1u);

  // Closed for idleness: the new idle time reaches the thread when the main
  // thread next waits, and applies from the next message on.
  r.form.status.Autodisconnect = 0;
  idle(300);
  QueueMessage("K#0\n");
  ASSERT_TRUE(WaitFor([&] {
    return r.form.Led() == TLanserverConnection::kWhite && host.peers.size() == 1 &&
           host.peers[0]->state() != QAbstractSocket::ConnectedState;
  }));
  idle(300);
  passes = r.thread->Passes();
  handOvers = r.thread->HandOvers();
  idle(1500);
  EXPECT_LE(r.thread->Passes(), passes + 3);  // rests of up to 1 s
  EXPECT_EQ(r.thread->HandOvers(), handOvers);
  QueueMessage("K#1\n");
  ASSERT_TRUE(WaitFor([&] {
    return host.received.size() == 2 && host.received[1].find("K#1\n") != std::string::npos;
  }));
}

TEST(Connection, NoNetworkIsBlackAndKeepsMessagesUntilItComesBack) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "NONET1", 30};
  r.services.SetAddresses("127.0.0.1");
  r.Start();
  QueueMessage("K#U\n");
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kNoNetwork; }));
  // Several passes without network: no connection, the message stays queued.
  const uint64_t passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 5; }));
  for (const auto& bytes : host.received) EXPECT_EQ(bytes.find("K#U"), std::string::npos);
  EXPECT_EQ(QueuedCount(), 1u);
  r.services.SetAddresses("192.0.2.10 127.0.0.1");
  ASSERT_TRUE(WaitFor([&] {
    for (auto& rec : host.received)
      if (rec.find("K#U\n") != std::string::npos) return true;
    return false;
  }));
}

// The indicator shows the link as it is when the form is told, not as a
// pass found it earlier: a close handled on the main thread while the pass
// hands its green over keeps the indicator red.
TEST(Connection, ACloseWhileGreenIsHandedOverLeavesTheIndicatorRed) {
  Host host;
  TGate gate;
  Running r;
  // Open before the thread is stopped, whatever happens.
  struct OpenAtEnd {
    TGate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{gate};
  r.form.status = {"127.0.0.1", host.Port(), "RACE01", 30};
  r.services.beforeLed = [&](protocol::TColor c) {
    if (c == TLanserverConnection::kGreen) gate.Hold();
  };
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return gate.Held(); }));
  ASSERT_TRUE(WaitFor([&] { return host.peers.size() == 1; }));
  host.server.close();  // nothing comes up again
  host.peers[0]->close();
  ASSERT_TRUE(WaitFor([&] {
    return r.form.Shows("Connection lost") && r.form.Led() == TLanserverConnection::kRed;
  }));
  const auto lost = static_cast<ptrdiff_t>(r.form.leds.size());
  gate.Open();
  const uint64_t passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 3; }));
  std::string shown;
  for (auto it = r.form.leds.begin() + lost; it != r.form.leds.end(); ++it) {
    shown += std::to_string(*it) + " ";
  }
  EXPECT_EQ(std::find(r.form.leds.begin() + lost, r.form.leds.end(), TLanserverConnection::kGreen),
            r.form.leds.end())
      << "after the close: " << shown;
}

// A network lost while the connection rests closed for idleness shows on
// the next pass, not at the end of the rest (made very long here): the
// news of the change ends the rest.
TEST(Connection, ALostNetworkEndsTheRestOfAnIdleClosedConnection) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "REST01", 0};
  r.restMs = 10 * 60 * 1000;
  r.Start(false);
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kWhite; }));
  // Resting: passes no longer follow each other.
  ASSERT_TRUE(WaitFor([&] {
    const uint64_t passes = r.thread->Passes();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    return r.thread->Passes() == passes;
  }));
  r.services.SetAddresses("127.0.0.1");
  r.thread->NetworkChanged();
  EXPECT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kNoNetwork; }));
  // And back: the next key is sent.
  r.services.SetAddresses("192.0.2.10");
  r.thread->NetworkChanged();
  QueueMessage("K#2\n");
  EXPECT_TRUE(WaitFor([&] {
    return host.received.size() >= 2 && host.received.back().find("K#2\n") != std::string::npos;
  }));
}

TEST(Connection, ParameterChangeReconnectsWithTheNewValues) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "OLD001", 30};
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return host.received.size() == 1 && !host.received[0].empty(); }));
  r.form.status.Autodisconnect = 20;  // not a connection parameter
  const uint64_t passes = r.thread->Passes();
  ASSERT_TRUE(WaitFor([&] { return r.thread->Passes() >= passes + 3; }));
  EXPECT_EQ(host.received.size(), 1u);  // still the first connection
  EXPECT_EQ(r.form.Led(), TLanserverConnection::kGreen);
  r.form.status.ID = "NEW002";
  ASSERT_TRUE(WaitFor([&] { return host.received.size() >= 2 && !host.received.back().empty(); }));
  EXPECT_EQ(host.received.back(), "KCE(NEW002#vorlick#10000\n");
}

TEST(Connection, ClosingEndsTheThreadAndClosesTheConnection) {
  LogFile log("conn-bye");
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "BYE001", 30};
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  ClosingRequested = true;
  ASSERT_TRUE(WaitFor([&] { return r.thread->isFinished(); }));
  ASSERT_TRUE(WaitFor([&] { return host.peers[0]->state() != QAbstractSocket::ConnectedState; }));
  QCoreApplication::processEvents();
  // The end of the program reads as such, not as a fault.
  const std::string where = "127.0.0.1:" + std::to_string(host.Port());
  EXPECT_EQ(log.Count("Connection to " + where + " closed: the terminal ends"), 1u) << log.Text();
  EXPECT_EQ(log.Count("Connection lost"), 0u) << log.Text();
  EXPECT_FALSE(r.form.Shows("Connection lost"));
}

// The form going away while the thread is in the middle of a pass (here:
// the waits of on-demand attempts at a refusing host): Stop ends the thread
// whatever it waits in, with only its hand-overs served, and from then on
// nothing reaches the form.
TEST(Connection, StopEndsTheThreadAndNothingReachesTheFormAfterIt) {
  struct GoneForm : Form {
    bool gone = false;
    int callsAfter = 0;
    void SetErrorText(const std::string& t) override { Count(), Form::SetErrorText(t); }
    void SetAttempts(int32_t n) override { Count(), Form::SetAttempts(n); }
    void SetLedColor(protocol::TColor c) override { Count(), Form::SetLedColor(c); }
    TUserStatus FillUserStatus() override { return Count(), Form::FillUserStatus(); }
    void AddLogLine(const std::string& t, bool b) override { Count(), Form::AddLogLine(t, b); }
    void Count() { callsAfter += gone; }
  };
  const int32_t port = RefusingPort();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    GoneForm form;
    form.status = {"127.0.0.1", port, "STOP01", 30};
    Services services;
    auto thread = std::make_unique<TLanserverConnection>(form, services.For(form), "127.0.0.1",
                                                         port, "STOP01");
    QueueMessage("K#1\n");
    thread->start();
    ASSERT_TRUE(WaitFor([&] { return form.attempts >= 1 + round % 3; }));
    // Busy for a while: the thread waits in a hand-over (the next pass's
    // first step) or in one of its waits, depending on the round.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 100));
    thread->Stop();
    form.gone = true;
    QElapsedTimer waited;
    waited.start();
    while (!thread->wait(10) && waited.elapsed() < 10000) platform::RunWaitingHandOvers();
    EXPECT_TRUE(thread->isFinished());
    // The socket's events go on being delivered; none reaches the form.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(form.callsAfter, 0);
    testing_connection::StopThread(thread);
  }
}

// A batch may open a modal dialog and wait in its event loop (the signature
// command does). Batches the host sends meanwhile run at once, inside that
// loop, each exactly once.
TEST(Connection, BatchesArriveWhileAnEarlierBatchWaitsInAModalLoop) {
  struct ModalForm : Form {
    bool inModal = false;
    std::vector<std::vector<std::string>> duringModal;
    std::function<void(size_t)> hostStep;  // the host's next write, by batches seen so far
    void ReceiveBatch(const std::vector<std::string>& lines) override {
      batches.push_back(lines);
      if (inModal) {
        duringModal.push_back(lines);
        hostStep(duringModal.size());
        return;
      }
      if (lines != std::vector<std::string>{"X"}) return;
      inModal = true;
      QEventLoop loop;
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (duringModal.size() >= 2) loop.quit();
      });
      poll.start(10);
      QTimer::singleShot(0, [this] { hostStep(0); });
      loop.exec();
      inModal = false;
    }
  };
  Host host;
  ModalForm form;
  form.hostStep = [&](size_t seen) {
    static const char* const kWrites[] = {"C\n", "P N 1 1 Hi\n"};
    if (seen < 2) {
      host.peers[0]->write(kWrites[seen]);
      host.peers[0]->flush();
    }
  };
  form.status = {"127.0.0.1", host.Port(), "SIG001", 30};
  Services services;
  TLanserverConnection thread(form, services.For(form), form.status.Server, form.status.Port,
                              form.status.ID);
  thread.start();
  struct Stop {
    TLanserverConnection& t;
    ~Stop() {
      ClosingRequested = true;
      WaitFor([this] { return t.isFinished(); });
      ClosingRequested = false;
    }
  } stop{thread};
  ASSERT_TRUE(WaitFor([&] { return host.peers.size() == 1; }));
  host.peers[0]->write("X\n");
  host.peers[0]->flush();
  ASSERT_TRUE(WaitFor([&] { return form.batches.size() >= 3 && !form.inModal; }));
  EXPECT_EQ(form.duringModal, (std::vector<std::vector<std::string>>{{"C"}, {"P N 1 1 Hi"}}));
  // Nothing runs twice once the loop has ended.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.batches.size(), 3u);
}

TEST(Connection, ABatchEndingWithAnErrorDoesNotStopTheNextBatches) {
  Host host;
  Running r;
  r.form.status = {"127.0.0.1", host.Port(), "FAIL01", 30};
  r.form.failBatches = 1;
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  host.peers[0]->write("2 1-2 0 0 0 1\n");
  host.peers[0]->flush();
  ASSERT_TRUE(WaitFor([&] { return r.form.failBatches == 0; }));
  // The error is reported and stays in its handler: the socket goes on
  // delivering, and the failed line is not run again.
  host.peers[0]->write("C\n");
  host.peers[0]->flush();
  ASSERT_TRUE(WaitFor([&] { return !r.form.batches.empty(); }));
  EXPECT_EQ(r.form.batches, std::vector<std::vector<std::string>>{{"C"}});
}

// A host that stops reading: what the client does not take waits out the
// pass's rest instead of being offered again at once.
TEST(Connection, AHostThatDoesNotReadIsNotOfferedTheRestInABusyLoop) {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  std::vector<QTcpSocket*> peers;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (auto* s = server.nextPendingConnection()) {
      s->setReadBufferSize(1);  // reads no more: the kernel's buffers fill
      peers.push_back(s);
    }
  });
  Running r;
  r.form.status = {"127.0.0.1", server.serverPort(), "STALL1", 300};
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.form.Led() == TLanserverConnection::kGreen; }));
  const std::string big = "X" + std::string(60 * 1024, 'A') + "\n";
  for (int i = 0; i < 300; ++i) QueueMessage(big);
  // Stalled: messages stay queued however long it waits.
  ASSERT_TRUE(WaitFor([&] {
    const size_t before = QueuedCount();
    WaitFor([] { return false; }, 300);
    return QueuedCount() == before && before > 0;
  }));
  const uint64_t passes = r.thread->Passes();
  WaitFor([] { return false; }, 1000);
  // A pass about every 100 ms, not thousands.
  EXPECT_LT(r.thread->Passes() - passes, 40u);
}
