// Reconnect to identification on loopback: the connection thread closes an
// idle connection (idle time 0) and reopens it for the next key; measured are
// the time from queueing the key to the identification's arrival at the
// host, and from the host accepting the TCP connection to that arrival (the
// handshake's share), over plain TCP, over TLS with a full handshake each
// time, and over TLS resuming the session. The host is the host library's TLS server in the
// same process; the certificate is made at start (EC P-256).
//
// usage: bench_tls [SAMPLES]   (default 200 per kind)
// Prints median, 95th percentile and maximum of both per kind, in ms, and
// how many of the TLS handshakes the host saw resumed.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "benchutil.h"
#include "core/link/connection.h"
#include "core/link/sendqueue.h"
#include "hostkit/tlsserver.h"
#include "support/tlscerts.h"

namespace fs = std::filesystem;

namespace {

using bench::Percentile;
using bench::WaitFor;

struct Form : TConnectionForm {
  TTlsSettings tls;
  std::atomic<protocol::TColor> led{0};
  void SetErrorText(const std::string&) override {}
  void SetAttempts(int32_t) override {}
  void SetLedColor(protocol::TColor c) override { led = c; }
  TUserStatus FillUserStatus() override { return {"127.0.0.1", port, "BENCH1", 0}; }
  TTlsSettings TlsSettings() override { return tls; }
  void AddLogLine(const std::string&, bool) override {}
  void ReceiveBatch(const std::vector<std::string>&) override {}
  int32_t port = 0;
};

struct Times {
  std::vector<double> fromQueue, fromAccept;  // milliseconds
};

double Ms(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

Times Measure(hostkit::TTlsServer& server, const TTlsSettings& tls, int samples) {
  uint64_t identifications = 0;
  QElapsedTimer accepted;
  QMetaObject::Connection accept = QObject::connect(&server, &QTcpServer::newConnection, [&] {
    accepted.start();
    while (QTcpSocket* s = server.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, &identifications] {
        if (s->readAll().contains("KCE(")) ++identifications;
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
  Form form;
  form.port = server.serverPort();
  form.tls = tls;
  TConnectionServices services;
  services.LocalAddressList = [] { return std::string("192.0.2.10"); };
  services.IdentificationMessage = [] { return std::string("KCE(BENCH1#vorlick#10000\n"); };
  // Without parameters: the first pass takes them, with the idle time 0.
  TLanserverConnection thread(form, services, "", 0, "");
  thread.start();
  Times times;
  for (int i = 0; i <= samples; ++i) {
    // Idle-closed: the white indicator.
    if (!WaitFor([&] { return form.led == TLanserverConnection::kWhite; })) break;
    const uint64_t before = identifications;
    QElapsedTimer t;
    t.start();
    QueueMessage("K#1\n");
    if (!WaitFor([&] { return identifications > before; })) break;
    if (i > 0) {  // the first connection opens
      times.fromQueue.push_back(Ms(t));
      times.fromAccept.push_back(Ms(accepted));
    }
    WaitFor([] { return QueuedCount() == 0; });
  }
  ClosingRequested = true;
  WaitFor([&] { return thread.isFinished(); });
  thread.wait();
  ClosingRequested = false;
  QObject::disconnect(accept);
  return times;
}

void Print(const char* kind, const Times& times) {
  if (times.fromQueue.empty()) {
    std::printf("%-20s no samples (the connection did not come up)\n", kind);
    return;
  }
  for (const auto* t : {&times.fromQueue, &times.fromAccept}) {
    std::printf("%-20s %-13s n=%3zu  median %6.2f  p95 %6.2f  max %6.2f ms\n", kind,
                t == &times.fromQueue ? "key queued" : "TCP accepted", t->size(),
                Percentile(*t, 0.5), Percentile(*t, 0.95), *std::max_element(t->begin(), t->end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int samples = argc > 1 ? std::atoi(argv[1]) : 200;
  if (samples < 1) {
    std::fprintf(stderr, "usage: bench_tls [SAMPLES]\n");
    return 2;
  }
  fs::path dir = fs::temp_directory_path() / ("bench-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto cert = testing_tls::MakeCert("bench-host");
  cert->Save(dir, "host");

  hostkit::TTlsServer plain;
  plain.listen(QHostAddress::LocalHost, 0);
  Print("plain TCP", Measure(plain, {}, samples));

  hostkit::TTlsServer tls;
  std::string why;
  if (!tls.UseTls(cert->certFile, cert->keyFile, &why)) {
    std::fprintf(stderr, "bench_tls: %s\n", why.c_str());
    return 1;
  }
  tls.listen(QHostAddress::LocalHost, 0);
  const TTlsSettings pinned{true, "", {cert->pin}};
  tls.SetResumption(false);
  Print("TLS, full handshake", Measure(tls, pinned, samples));
  const uint64_t full = tls.Handshakes();
  tls.SetResumption(true);
  auto resumed = Measure(tls, pinned, samples);
  Print("TLS, resumed", resumed);
  std::printf("host: %llu handshakes without resumption, then %llu of %llu resumed\n",
              static_cast<unsigned long long>(full), static_cast<unsigned long long>(tls.Resumed()),
              static_cast<unsigned long long>(tls.Handshakes() - full));
  fs::remove_all(dir);
  return 0;
}
