// The running terminal against a loopback host in the same process:
//  (a) key event to its bytes at the host, while connected;
//  (b) the host's write of a full-screen batch to the picture shown;
//  (d) resident memory after 10,000 batches against after 100.
// Prints median and 95th percentile of (a) and (b) in milliseconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/sendqueue.h"
#include "core/uterm.h"
#include "platform/progfile.h"

namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& cond, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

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
    b += std::string("P ") + (row % 3 ? "N" : "I") + " 1 " + std::to_string(row) + " " + text + "\n";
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
  QObject::connect(&host, &QTcpServer::newConnection, [&] {
    peer = host.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll().toStdString(); });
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
    for (int i = 0; i < 100; ++i) {
      received.clear();
      QElapsedTimer t;
      t.start();
      QTest::keyClick(form.EditSend, Qt::Key_F1);
      if (!WaitFor([&] { return received.find("K#1\n") != std::string::npos; })) break;
      keyMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      // Keys arrive at any moment of a pass (a pass that sent something
      // lasts about 200 ms): a random pause keeps the samples from locking
      // onto the pass rhythm.
      QTest::qWait(rand() % 250);
    }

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

    if (keyMs.size() < 100 || batchMs.size() < 60) {
      std::fprintf(stderr, "bench_terminal: not all samples arrived\n");
      rc = 1;
    }
    std::printf("key to host:        median %.1f ms, p95 %.1f ms (%zu keys)\n",
                Percentile(keyMs, 0.5), Percentile(keyMs, 0.95), keyMs.size());
    std::printf("batch to picture:   median %.2f ms, p95 %.2f ms (%zu batches)\n",
                Percentile(batchMs, 0.5), Percentile(batchMs, 0.95), batchMs.size());
    std::printf("resident memory:    %ld KiB after 100 batches, %ld KiB after 10000 (ratio %.3f)\n",
                after100, after10000, static_cast<double>(after10000) / static_cast<double>(after100));
    ClosingRequested = true;
    WaitFor([&] { return !form.ConnectionRunning(); });
  }
  fs::remove_all(dir);
  return rc;
}
