// The running terminal against a loopback host in the same process:
//  (a) key event to its bytes at the host, while connected, 200 keys at
//      random moments;
//  (b) the host's write of a full-screen batch to the picture shown;
//  (c) 50 scans queued while the host was away: from the host accepting the
//      terminal again, and from the identification's arrival, to the last
//      scan's arrival;
//  (d) resident memory after 10,000 batches against after 100;
//  (e) key event to its bytes at the host when the connection was closed
//      for idleness: the key reopens it (30 keys at random moments of the
//      idle-closed state).
// Prints median, 95th percentile and maximum of (a) and (e), median and 95th
// percentile of (b), and (c), in milliseconds.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "benchutil.h"
#include "core/link/sendqueue.h"
#include "core/protocol/protocol.h"
#include "core/terminal/uterm.h"
#include "platform/progfile.h"
#include "setup/forms/usetup.h"

namespace fs = std::filesystem;

namespace {

using bench::Percentile;
using bench::WaitFor;

long ResidentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string FullScreenBatch(int n) {
  std::string b = "H 0xFFFFFF\nC\nF 0x000000\n";
  for (int row = 1; row <= 18; ++row) {
    std::string text = "Row " + std::to_string(row) + " batch " + std::to_string(n) + " ";
    while (text.size() < 30) text += static_cast<char>('A' + (text.size() + row) % 26);
    b +=
        std::string("P ") + (row % 3 ? "N" : "I") + " 1 " + std::to_string(row) + " " + text + "\n";
  }
  b += "2 0 16000 24000 16000 1\n3 1000 1000 11000 9000 1 2\n5 14000 20000 22000 30000 2\n";
  return b;
}

// Sees the display's paint events.
struct PaintWatch : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fs::path dir = fs::temp_directory_path() / ("vorlick-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "registry");
  setenv("VORLICK_REGISTRY_DIR", (dir / "registry").c_str(), 1);

  QTcpServer host;
  host.listen(QHostAddress::LocalHost, 0);
  QTcpSocket* peer = nullptr;
  std::string received;
  QElapsedTimer accepted;
  QObject::connect(&host, &QTcpServer::newConnection, [&] {
    accepted.start();
    peer = host.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead,
                     [&] { received += peer->readAll().toStdString(); });
  });
  std::ofstream(dir / "vorlick.ini") << "[SCANNER]\nID=BENCH1\nAutodisconnect=3600\n[TCPIP]\n"
                                     << "Server=127.0.0.1\nPort=" << host.serverPort() << "\n";
  // The program folder: the terminal reads its settings beside the program
  // and its version from the program file itself.
  fs::copy_file("/proc/self/exe", dir / "vorlick");
  platform::OverrideProgramFile((dir / "vorlick").string());

  int rc = 0;
  {
    TTermN form;
    form.show();
    QApplication::setActiveWindow(&form);
    if (!WaitFor([&] { return peer && received.find("KCE(") != std::string::npos; })) {
      std::fprintf(stderr, "bench_terminal: the terminal did not connect\n");
      return 1;
    }
    WaitFor([&] { return form.LedColor() == TLanserverConnection::kGreen; });

    // (a) key to host.
    std::vector<double> keyMs;
    for (int i = 0; i < 200; ++i) {
      received.clear();
      QElapsedTimer t;
      t.start();
      QTest::keyClick(form.EditSend, Qt::Key_F1);
      if (!WaitFor([&] { return received.find("K#1\n") != std::string::npos; })) break;
      keyMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      // Keys arrive at any moment of a pass (a pass lasts up to about
      // 100 ms): a random pause keeps the samples from locking onto the
      // pass rhythm.
      QTest::qWait(rand() % 250);
    }

    // (c) 50 scans queued while the host was away, drained after it is back.
    const quint16 port = host.serverPort();
    host.close();
    peer->abort();
    if (!WaitFor([&] { return form.LedColor() != TLanserverConnection::kGreen; })) {
      std::fprintf(stderr, "bench_terminal: the terminal did not notice the host going\n");
      return 1;
    }
    std::vector<std::string> scanMessages;
    for (int i = 0; i < 50; ++i) {
      scanMessages.push_back(protocol::BarcodeMessage("DRAIN" + std::to_string(100 + i), ""));
      QueueMessage(scanMessages.back());
    }
    QTest::qWait(1000);
    received.clear();
    peer = nullptr;
    host.listen(QHostAddress::LocalHost, port);
    double identMs = -1, drainMs = -1, drainFromIdentMs = -1;
    auto scans = [&] {
      size_t n = 0;
      for (const std::string& m : scanMessages) n += received.find(m) != std::string::npos;
      return n;
    };
    WaitFor(
        [&] {
          if (peer && identMs < 0 && received.find("KCE(") != std::string::npos) {
            identMs = static_cast<double>(accepted.nsecsElapsed()) / 1e6;
          }
          return peer && scans() >= 50;
        },
        30000);
    if (peer && scans() >= 50 && identMs >= 0) {
      drainMs = static_cast<double>(accepted.nsecsElapsed()) / 1e6;
      drainFromIdentMs = drainMs - identMs;
    }
    bool drainOrdered = received.find("KCE(") < received.find(scanMessages.front()) &&
                        received.find(scanMessages.front()) < received.find(scanMessages.back());

    // (b) host write to picture shown.
    PaintWatch watch;
    form.SBoxDisplay->installEventFilter(&watch);
    std::vector<double> batchMs;
    for (int i = 0; i < 60; ++i) {
      int before = watch.paints;
      QElapsedTimer t;
      t.start();
      std::string batch = FullScreenBatch(i);
      peer->write(batch.data(), static_cast<qint64>(batch.size()));
      peer->flush();
      if (!WaitFor([&] { return watch.paints > before; })) break;
      batchMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    // (d) memory after 100 and after 10,000 batches.
    auto run = [&](int count) {
      for (int i = 0; i < count; ++i) {
        std::string batch = FullScreenBatch(i);
        peer->write(batch.data(), static_cast<qint64>(batch.size()));
        peer->flush();
        int before = watch.paints;
        WaitFor([&] { return watch.paints > before; }, 2000);
      }
    };
    run(100);
    long after100 = ResidentKiB();
    run(9900);
    long after10000 = ResidentKiB();

    // (e) key to host after an idle close. With an idle time of 0 the
    // connection closes on the pass after each message.
    form.Setup().Core().FSetup.Autodisconnect = 0;
    {
      // The terminal reads its settings when the main thread waits for its
      // events: let it wait once, as the program's does.
      QEventLoop loop;
      QTimer::singleShot(50, &loop, &QEventLoop::quit);
      loop.exec();
    }
    auto white = [&] { return form.LedColor() == TLanserverConnection::kWhite; };
    QTest::keyClick(form.EditSend, Qt::Key_F2);  // sent with the new idle time
    std::vector<double> idleKeyMs;
    for (int i = 0; i < 30 && WaitFor(white); ++i) {
      // Any moment of the idle-closed state.
      QTest::qWait(100 + rand() % 1000);
      received.clear();
      QElapsedTimer t;
      t.start();
      QTest::keyClick(form.EditSend, Qt::Key_F1);
      if (!WaitFor([&] { return received.find("K#1\n") != std::string::npos; })) break;
      idleKeyMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    if (keyMs.size() < 200 || batchMs.size() < 60 || drainMs < 0 || !drainOrdered ||
        idleKeyMs.size() < 30) {
      std::fprintf(stderr, "bench_terminal: not all samples arrived (or out of order)\n");
      rc = 1;
    }
    std::printf("key to host:        median %.1f ms, p95 %.1f ms, max %.1f ms (%zu keys)\n",
                Percentile(keyMs, 0.5), Percentile(keyMs, 0.95), Percentile(keyMs, 1.0),
                keyMs.size());
    if (!idleKeyMs.empty()) {
      std::printf("key after idle close: median %.1f ms, p95 %.1f ms, max %.1f ms (%zu keys)\n",
                  Percentile(idleKeyMs, 0.5), Percentile(idleKeyMs, 0.95),
                  Percentile(idleKeyMs, 1.0), idleKeyMs.size());
    }
    std::printf(
        "50 queued scans:    all at the host %.1f ms after it accepted the terminal, "
        "%.1f ms after the identification\n",
        drainMs, drainFromIdentMs);
    std::printf("batch to picture:   median %.2f ms, p95 %.2f ms (%zu batches)\n",
                Percentile(batchMs, 0.5), Percentile(batchMs, 0.95), batchMs.size());
    std::printf("resident memory:    %ld KiB after 100 batches, %ld KiB after 10000 (ratio %.3f)\n",
                after100, after10000,
                static_cast<double>(after10000) / static_cast<double>(after100));
    ClosingRequested = true;
    WaitFor([&] { return !form.ConnectionRunning(); });
  }
  fs::remove_all(dir);
  return rc;
}
