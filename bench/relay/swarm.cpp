// A swarm of simulated terminals for vorlick-relay, and the plain host
// behind it. See run.sh, which starts the three programs.
//
//   relay_swarm --host PORT
//       a host of the plain protocol: answers the identification with a
//       screen and every message with a line of text.
//   relay_swarm --swarm PORT N [MESSAGES] [RELAYPID]
//       N terminals with acknowledged delivery against the relay on PORT:
//       each identifies, gets a session, sends MESSAGES keys (all
//       acknowledged) and goes away; then each comes back, resumes, is
//       shown its screen again, sends MESSAGES more and goes away; then up
//       to 5,000 come back and stay, and each sends 4 x MESSAGES at once.
//       Prints the relay's memory (of RELAYPID) at each stage, messages per
//       second and resume times.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "benchutil.h"
#include "core/protocol/delivery.h"

namespace {

namespace delivery = protocol::delivery;

// ---- The host -----------------------------------------------------------------------

int RunHost(uint16_t port) {
  auto* server = new QTcpServer;
  server->setListenBacklogSize(4096);
  if (!server->listen(QHostAddress::LocalHost, port)) {
    std::cerr << "relay_swarm: cannot listen: " << server->errorString().toStdString() << "\n";
    return 1;
  }
  std::cout << "listening on " << server->serverPort() << std::endl;
  QObject::connect(server, &QTcpServer::newConnection, [server] {
    while (QTcpSocket* s = server->nextPendingConnection()) {
      auto carry = std::make_shared<std::string>();
      auto count = std::make_shared<uint64_t>(0);
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, carry, count] {
        *carry += s->readAll().toStdString();
        std::string out;
        for (size_t lf; (lf = carry->find('\n')) != std::string::npos;) {
          const std::string line = carry->substr(0, lf);
          carry->erase(0, lf + 1);
          if (line.rfind("KCE(", 0) == 0) {
            out += "H 0xFFFFFF\nC\nF 0x000000\nP N 1 1 Bench " + line.substr(4, 6) +
                   "\n6 1000 28000 6000 31000 1 OK\n";
          } else {
            out += "P N 1 2 Message " + std::to_string(++*count) + "\n";
          }
        }
        if (!out.empty()) s->write(out.data(), static_cast<qint64>(out.size()));
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
  return QCoreApplication::exec();
}

// ---- The swarm ----------------------------------------------------------------------

uint64_t RssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// CPU seconds (user and system) the process has used: a figure the other
// programs on a loaded machine do not change much.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sim {
  enum class Stage { Idle, Hello, Session, Sending, Done };
  QTcpSocket* socket = nullptr;
  std::string id, sid, secret, carry;
  Stage stage = Stage::Idle;
  bool resume = false;
  bool redrawn = false;
  uint64_t next = 1;  // number of the next message
  uint64_t acked = 0, target = 0;
  qint64 startNs = 0;
  double resumeMs = -1;
};

class Swarm {
 public:
  Swarm(uint16_t port, int n, int messages) : port_(port), messages_(messages), sims_(n) {
    for (int i = 0; i < n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "T%05d", i);
      sims_[static_cast<size_t>(i)].id = id;
    }
    clock_.start();
  }
  // Connects every terminal, at most WINDOW connecting at once, and runs
  // each until it has sent its messages and had them acknowledged.
  // Runs the first COUNT terminals: each connects (at most WINDOW at
  // once), starts or resumes its session and sends its messages; with
  // LEAVE it goes away once they are acknowledged (and, on a resume, its
  // screen was drawn), as a terminal closes an idle connection.
  bool Round(bool resume, int window, int limitMs, bool leave, size_t count) {
    size_t started = 0;
    done_ = 0;
    leave_ = leave;
    auto start = [&] {
      while (started < count && inFlight_ < window) {
        Sim& s = sims_[started++];
        ++inFlight_;
        Begin(s, resume);
      }
    };
    start();
    return bench::WaitFor(
        [&] {
          start();
          return done_ == count;
        },
        limitMs);
  }
  // Every terminal, still connected, sends COUNT more messages at once;
  // until all are acknowledged.
  bool Steady(int count, int limitMs) {
    done_ = 0;
    leave_ = false;
    size_t connected = 0;
    for (auto& s : sims_) connected += s.socket != nullptr;
    inFlight_ = static_cast<int>(connected);
    for (auto& s : sims_) {
      if (!s.socket) continue;
      s.resume = false;
      s.stage = Sim::Stage::Sending;
      s.target = s.next - 1 + static_cast<uint64_t>(count);
      Send(s);
    }
    return bench::WaitFor([&] { return done_ == connected; }, limitMs);
  }
  std::vector<double> ResumeTimes() const {
    std::vector<double> v;
    for (const auto& s : sims_) {
      if (s.resumeMs >= 0) v.push_back(s.resumeMs);
    }
    return v;
  }

 private:
  void Begin(Sim& s, bool resume) {
    s.resume = resume;
    s.redrawn = false;
    s.carry.clear();
    s.stage = Sim::Stage::Hello;
    s.target = s.next - 1 + static_cast<uint64_t>(messages_);
    s.startNs = clock_.nsecsElapsed();
    s.socket = new QTcpSocket;
    QTcpSocket* socket = s.socket;
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [this, &s] { Write(s, "KCE(" + s.id + "#bench#10000\n"); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, &s] { Read(s); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, &s, socket] {
      std::cerr << s.id << ": " << socket->errorString().toStdString() << "\n";
      Finish(s);
    });
    socket->connectToHost(QHostAddress::LocalHost, port_);
  }
  void Write(Sim& s, const std::string& bytes) {
    s.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  void Finish(Sim& s) {
    if (s.stage == Sim::Stage::Done) return;
    s.stage = Sim::Stage::Done;
    ++done_;
    --inFlight_;
    if (leave_ && s.socket) {
      QTcpSocket* socket = std::exchange(s.socket, nullptr);
      QObject::disconnect(socket, nullptr, nullptr, nullptr);
      socket->disconnectFromHost();
      socket->deleteLater();
    }
  }
  void Send(Sim& s) {
    s.stage = Sim::Stage::Sending;
    std::string out = delivery::NextLine(s.next, 0);
    for (; s.next <= s.target; ++s.next) out += "K#" + std::to_string(1 + s.next % 12) + "\n";
    Write(s, out);
  }
  void Read(Sim& s) {
    s.carry += s.socket->readAll().toStdString();
    for (size_t lf; (lf = s.carry.find('\n')) != std::string::npos;) {
      const std::string line = s.carry.substr(0, lf);
      s.carry.erase(0, lf + 1);
      if (line.rfind("Y ", 0) != 0) {
        if (s.resume && !s.redrawn && line.rfind("P N 1 1 Bench", 0) == 0) {
          s.redrawn = true;
          s.resumeMs = static_cast<double>(clock_.nsecsElapsed() - s.startNs) / 1e6;
        }
        continue;
      }
      auto h = delivery::ParseHostLine(line);
      if (!h) continue;
      using K = delivery::THostLine::Kind;
      if (h->kind == K::Hello) {
        Write(s, s.resume
                     ? delivery::ResumeLine(s.sid, delivery::ResumeProof(s.secret, s.sid, h->nonce))
                     : delivery::NewSessionLine());
      } else if (h->kind == K::Session) {
        s.sid = h->sessionId;
        s.secret = h->secret;
        Send(s);
      } else if (h->kind == K::Resumed) {
        Send(s);
      } else if (h->kind == K::Refused) {
        std::cerr << s.id << ": resume refused (" << h->reason << ")\n";
        Finish(s);
      } else if (h->kind == K::Ack) {
        s.acked = h->number;
        if (s.acked >= s.target && (!s.resume || s.redrawn)) Finish(s);
      }
    }
    if (s.stage == Sim::Stage::Sending && s.acked >= s.target && (!s.resume || s.redrawn)) {
      Finish(s);
    }
  }

  uint16_t port_;
  int messages_;
  std::vector<Sim> sims_;
  QElapsedTimer clock_;
  int inFlight_ = 0;
  size_t done_ = 0;
  bool leave_ = false;
};

int RunSwarm(uint16_t port, int n, int messages, int relayPid) {
  auto rss = [&] { return relayPid > 0 ? RssKiB(relayPid) : 0; };
  auto settle = [] { bench::WaitFor([] { return false; }, 2000); };
  const uint64_t base = rss();
  const int window = 64;
  const int limit = 900000;
  // Terminals connected at once in the third round: the relay needs two
  // descriptors for each.
  const size_t steadyTerminals = std::min<size_t>(static_cast<size_t>(n), 5000);
  const int steadyCount = 4 * messages;
  auto cpu = [&] { return relayPid > 0 ? CpuSeconds(relayPid) : 0.0; };
  Swarm swarm(port, n, messages);
  QElapsedTimer t;
  double c0 = cpu();
  t.start();
  const bool first = swarm.Round(false, window, limit, true, static_cast<size_t>(n));
  const double firstS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double firstCpu = cpu() - c0;
  settle();
  const uint64_t away = rss();
  c0 = cpu();
  t.restart();
  const bool second = swarm.Round(true, window, limit, true, static_cast<size_t>(n));
  const double secondS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double secondCpu = cpu() - c0;
  settle();
  const uint64_t back = rss();
  const auto times = swarm.ResumeTimes();
  swarm.Round(true, window, limit, false, steadyTerminals);
  settle();
  const uint64_t connected = rss();
  c0 = cpu();
  t.restart();
  const bool third = swarm.Steady(steadyCount, limit);
  const double thirdS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double thirdCpu = cpu() - c0;
  const double total = static_cast<double>(n) * messages;
  std::printf("sessions %d, %d messages per terminal and round, %d terminals connecting at once\n",
              n, messages, window);
  std::printf(
      "relay memory: %llu KiB at start, %llu KiB with all sessions held (terminals away), "
      "%llu KiB after all came back, %llu KiB with %zu terminals connected\n",
      static_cast<unsigned long long>(base), static_cast<unsigned long long>(away),
      static_cast<unsigned long long>(back), static_cast<unsigned long long>(connected),
      steadyTerminals);
  if (n > 0 && away > base) {
    std::printf(
        "memory per session: %.1f KiB held, %.1f KiB more while its terminal is connected\n",
        static_cast<double>(away - base) / n,
        connected > back
            ? static_cast<double>(connected - back) / static_cast<double>(steadyTerminals)
            : 0.0);
  }
  std::printf("round 1 (connect, new session, %d messages, leave): %.2f s, %.0f messages/s%s\n",
              messages, firstS, total / firstS, first ? "" : " (INCOMPLETE)");
  std::printf(
      "round 2 (reconnect, resume, screen drawn, %d messages, leave): %.2f s, %.0f "
      "messages/s%s\n",
      messages, secondS, total / secondS, second ? "" : " (INCOMPLETE)");
  std::printf(
      "round 3 (%zu terminals connected, %d messages each at once, each answered with a "
      "line): %.2f s, %.0f messages/s%s\n",
      steadyTerminals, steadyCount, thirdS,
      static_cast<double>(steadyTerminals) * steadyCount / thirdS, third ? "" : " (INCOMPLETE)");
  const double steadyTotal = static_cast<double>(steadyTerminals) * steadyCount;
  std::printf(
      "relay CPU: round 1 %.2f s (%.0f us per message), round 2 %.2f s (%.0f us per "
      "message), round 3 %.2f s (%.0f us per message)\n",
      firstCpu, 1e6 * firstCpu / total, secondCpu, 1e6 * secondCpu / total, thirdCpu,
      1e6 * thirdCpu / steadyTotal);
  if (!times.empty()) {
    std::printf(
        "resume to redrawn screen (round 2): median %.1f ms, p90 %.1f ms, p99 %.1f ms "
        "(%zu of %d redrawn)\n",
        bench::Percentile(times, 0.5), bench::Percentile(times, 0.9),
        bench::Percentile(times, 0.99), times.size(), n);
  }
  return first && second && third ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "--host") return RunHost(static_cast<uint16_t>(std::stoi(a[1])));
  if (a.size() >= 3 && a.size() <= 5 && a[0] == "--swarm") {
    return RunSwarm(static_cast<uint16_t>(std::stoi(a[1])), std::stoi(a[2]),
                    a.size() > 3 ? std::stoi(a[3]) : 5, a.size() > 4 ? std::stoi(a[4]) : 0);
  }
  std::cerr << "usage: relay_swarm --host PORT\n"
               "       relay_swarm --swarm PORT N [MESSAGES] [RELAYPID]\n";
  return 2;
}
