// Acknowledged delivery end to end: the connection thread and its outbox
// against the host library, with links that break with messages in flight,
// a restart, a copied terminal and a host of the plain protocol.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/link/connection.h"
#include "core/link/outbox.h"
#include "core/link/sendqueue.h"
#include "core/protocol/protocol.h"
#include "hostkit/hostkit.h"
#include "support/connectionfixture.h"
#include "support/qtenv.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();
using testing_qt::WaitFor;
const std::string kKey = "Vk#4180z";

struct Form : TConnectionForm {
  TUserStatus status;
  void SetErrorText(const std::string&) override {}
  void SetAttempts(int32_t) override {}
  void SetLedColor(protocol::TColor) override {}
  TUserStatus FillUserStatus() override { return status; }
  void AddLogLine(const std::string&, bool) override {}
  void ReceiveBatch(const std::vector<std::string>&) override {}
};

// A terminal: the connection thread with its outbox in a folder of its
// own (the program-wide outbox and queue, as in the program).
struct Terminal {
  testing_connection::LogFile log;
  Form form;
  std::unique_ptr<TLanserverConnection> thread;

  // SEED: what the outbox file holds at the start (the files of an earlier
  // run, or of another device).
  Terminal(const std::string& name, uint16_t port, bool acknowledged, const std::string& seed = {})
      : log(name) {
    form.status = {"127.0.0.1", port, "AB12CD", 300, acknowledged, 600};
    if (!seed.empty()) std::ofstream(Outbox(), std::ios::binary) << seed;
    std::string error;
    EXPECT_TRUE(OpenDeliveryOutbox(Outbox(), &error, nullptr)) << error;
    SetAcknowledgedDelivery(acknowledged);
  }
  std::string Outbox() const { return (log.dir / TOutbox::kFileName).string(); }
  std::string Files() const {
    std::ifstream in(Outbox(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::atomic<int> dropped{0};
  void Start() {
    TConnectionServices s;
    s.LocalAddressList = [] { return std::string("192.0.2.10"); };
    s.MessagesDropped = [this] { ++dropped; };
    s.IdentificationMessage = [] { return std::string("KCE(AB12CD#vorlick#10000\n"); };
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

std::string Scan(int i) {
  return protocol::BarcodeMessage("CODE" + std::to_string(1000 + i), kKey);
}

// A host-library host that records the barcodes its application sees.
struct AppHost {
  hostkit::THostServer server{kKey};
  std::vector<std::string> codes;
  int connections = 0;
  // Closes the connection inside the callback of every n-th barcode: what
  // the terminal sent after it on that connection is never read.
  int breakEvery = 0;
  std::vector<uint64_t> ages;  // as the terminal gave them
  explicit AppHost(bool acknowledged = true) {
    server.SetAcknowledgedDelivery(acknowledged);
    EXPECT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
    server.onConnected = [this](hostkit::TTerminal&) { ++connections; };

    server.onEvent = [this](hostkit::TTerminal& t, const hostkit::Event& e) {
      if (const auto* b = std::get_if<hostkit::Barcode>(&e)) {
        codes.push_back(b->code);
        ages.push_back(t.MessageAgeMs());
        if (breakEvery > 0 && codes.size() % static_cast<size_t>(breakEvery) == 0) t.Close();
      }
    };
  }
  uint16_t Port() const { return server.Port(); }
};

// What went missing and what came twice.
struct Count {
  int lost = 0, duplicated = 0;
  bool inOrder = true;
};
Count Check(const std::vector<std::string>& codes, int n) {
  Count c;
  std::map<std::string, int> times;
  for (const auto& code : codes) ++times[code];
  for (int i = 0; i < n; ++i) {
    int t = times["CODE" + std::to_string(1000 + i)];
    if (t == 0) ++c.lost;
    if (t > 1) c.duplicated += t - 1;
  }
  for (size_t i = 1; i < codes.size(); ++i) c.inOrder = c.inOrder && codes[i - 1] < codes[i];
  return c;
}

}  // namespace

TEST(DeliveryLink, BreaksWithMessagesInFlightLoseNothingAndDuplicateNothing) {
  const int n = 60;
  // Plain delivery first: the same breaks lose what was in flight, so
  // they do bite.
  for (bool acknowledged : {false, true}) {
    AppHost host;
    host.breakEvery = 7;
    Terminal t(acknowledged ? "delivery-ack" : "delivery-plain", host.Port(), acknowledged);
    t.Start();
    for (int i = 0; i < n; ++i) QueueMessage(Scan(i));
    // Until nothing waits: in plain delivery everything was written (some
    // of it into connections that broke), in acknowledged delivery the host
    // has acknowledged everything.
    ASSERT_TRUE(WaitFor([&] { return QueuedCount() == 0; }, 60000)) << acknowledged;
    WaitFor([] { return false; }, 300);
    const Count c = Check(host.codes, n);
    if (acknowledged) {
      EXPECT_GE(host.connections, 5);
      EXPECT_EQ(c.lost, 0);
      EXPECT_EQ(c.duplicated, 0);
      EXPECT_TRUE(c.inOrder);
      EXPECT_EQ(host.codes.size(), static_cast<size_t>(n));
    } else {
      EXPECT_GT(c.lost, 0) << "the breaks did not lose anything in plain delivery";
    }
  }
}

TEST(DeliveryLink, AHostOfThePlainProtocolGetsExactlyThePlainBytes) {
  // A host written for the plain protocol: it never asks, and records
  // every byte.
  auto run = [](bool acknowledged) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    std::string bytes;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
      while (auto* s = server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead,
                         [&bytes, s] { bytes += s->readAll().toStdString(); });
      }
    });
    Terminal t(acknowledged ? "plainhost-ack" : "plainhost-plain", server.serverPort(),
               acknowledged);
    t.Start();
    for (int i = 0; i < 5; ++i) QueueMessage(Scan(i));
    QueueMessage("K#4\n");
    const size_t want = std::string("KCE(AB12CD#vorlick#10000\n").size() + 5 * Scan(0).size() + 4;
    WaitFor([&] { return bytes.size() >= want; });
    // And nothing after.
    WaitFor([] { return false; }, 300);
    return bytes;
  };
  const std::string plain = run(false);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(plain.rfind("KCE(AB12CD#vorlick#10000\n", 0), 0u) << plain;
}

TEST(DeliveryLink, WhatWaitedGoesAfterARestartAndACopiedTerminalGetsASessionOfItsOwn) {
  AppHost host;
  std::string copied, files;
  {
    Terminal t("delivery-restart", host.Port(), true);
    t.Start();
    QueueMessage(Scan(0));
    ASSERT_TRUE(WaitFor([&] { return host.codes.size() == 1 && QueuedCount() == 0; }));
    t.Stop();
    // The terminal's files copied to another device (a cloned image).
    copied = t.Files();
    // The first device goes on, and stops with a scan the host never had.
    t.Start();
    QueueMessage(Scan(1));
    ASSERT_TRUE(WaitFor([&] { return host.codes.size() == 2 && QueuedCount() == 0; }));
    t.Stop();
    {
      std::unique_lock lock(SendQueueLock);
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      DeliveryOutbox->Add(Scan(2), now);  // read, then the power went
    }
    files = t.Files();
  }
  {
    // Started again with its files: what waited is sent.
    Terminal t("delivery-restart", host.Port(), true, files);
    EXPECT_EQ(QueuedCount(), 1u);
    t.Start();
    ASSERT_TRUE(WaitFor([&] { return host.codes.size() == 3 && QueuedCount() == 0; }));
  }
  {
    // The copy resumes the same session with a scan of its own, under the
    // number the first device used for another: it must not be taken for
    // that one.
    Terminal clone("delivery-clone", host.Port(), true, copied);
    QueueMessage(Scan(3));
    clone.Start();
    ASSERT_TRUE(WaitFor([&] { return host.codes.size() == 4 && QueuedCount() == 0; }));
    EXPECT_EQ(clone.log.Count("holds messages this terminal did not send"), 1u);
  }
  EXPECT_EQ(host.codes, (std::vector<std::string>{"CODE1000", "CODE1001", "CODE1002", "CODE1003"}));
  EXPECT_EQ(host.server.SessionCount(), 2u);
}

TEST(DeliveryLink, AMessageOlderThanTheHoldTimeIsDroppedWithAWordAndALateOneGoesWithItsAge) {
  AppHost host;
  Terminal t("delivery-hold", host.Port(), true);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  {
    // Read while the host could not be reached: two hours ago (longer than
    // the hold time of 600 s) and 30 s ago.
    std::unique_lock lock(SendQueueLock);
    DeliveryOutbox->Add(Scan(0), now - 2 * 3600 * 1000);
    DeliveryOutbox->Add(Scan(1), now - 30 * 1000);
  }
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return host.codes.size() == 1 && QueuedCount() == 0; }));
  EXPECT_EQ(host.codes, (std::vector<std::string>{"CODE1001"}));
  ASSERT_EQ(host.ages.size(), 1u);
  EXPECT_GE(host.ages[0], 30000u);
  EXPECT_LT(host.ages[0], 600000u);
  EXPECT_EQ(t.dropped, 1);
  EXPECT_EQ(t.log.Count("Messages dropped after waiting longer than 600 s"), 1u);
  EXPECT_EQ(t.log.Count("0 key(s), 0 input line(s), 1 barcode(s)"), 1u);
}
