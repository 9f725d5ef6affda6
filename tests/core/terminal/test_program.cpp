// The terminal program as a process: single instance, restart, the exception
// report for a bad host line, and ending on a signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

#include "hostkit/tlsserver.h"
#include "support/qtenv.h"
#include "support/recordinghost.h"
#include "support/tlscerts.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();
using testing_qt::WaitFor;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A terminal installed in a fresh folder, talking to a host in this process
// (plain TCP until a test gives the host a certificate).
struct Installation {
  fs::path dir;
  hostkit::TTlsServer host;
  std::vector<QTcpSocket*> peers;
  std::string received;

  explicit Installation(const std::string& name) {
    dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    // Also the private runtime folder: owner only, as the system makes it.
    fs::permissions(dir / "tmp", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(VORLICK_PROGRAM, dir / "vorlick");
    testing_host::RecordConnections(host, peers, received);
    std::ofstream(dir / "vorlick.ini")
        << "[SCANNER]\nID=PROC01\n[TCPIP]\nServer=127.0.0.1\nPort=" << host.serverPort() << "\n";
  }
  // The temporary and the private runtime folder: the installation's own
  // unless a test shares them between installations.
  fs::path tmp, runtime;
  std::unique_ptr<QProcess> Start(const QStringList& args = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VORLICK_REGISTRY_DIR", QString::fromStdString((dir / "tmp").string()));
    env.insert("TMPDIR", QString::fromStdString((tmp.empty() ? dir / "tmp" : tmp).string()));
    env.insert("XDG_RUNTIME_DIR",
               QString::fromStdString((runtime.empty() ? dir / "tmp" : runtime).string()));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QString::fromStdString((dir / "vorlick").string()), args);
    p->waitForStarted();
    return p;
  }
  std::string Log() const { return Slurp(dir / "vorlick.err.txt"); }
};

void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(15000)) p.kill();
}

}  // namespace

TEST(Program, SecondStartIsRefusedRestartedStartRunsAnyway) {
  Installation inst("program-single");
  auto first = inst.Start();
  ASSERT_TRUE(WaitFor(
      [&] { return inst.received.find("KCE(PROC01#vorlick#") != std::string::npos; }, 30000))
      << first->readAll().toStdString();
  auto second = inst.Start();
  ASSERT_TRUE(second->waitForFinished(15000));
  EXPECT_EQ(second->exitCode(), 1);
  // "restarted" skips the check: a second terminal runs and identifies itself.
  auto restarted = inst.Start({"restarted"});
  auto identifications = [&] {
    size_t n = 0;
    for (size_t at = 0; (at = inst.received.find("KCE(PROC01#vorlick#", at)) != std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return identifications() >= 2; }, 30000))
      << restarted->readAll().toStdString();
  EXPECT_EQ(restarted->state(), QProcess::Running);
  EXPECT_EQ(first->state(), QProcess::Running);
  // A signal ends each cooperatively: the form waits for its connection thread.
  Stop(*restarted);
  Stop(*first);
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
}

TEST(Program, OneInstancePerProgramFolderLockedInThePrivateRuntimeFolder) {
  const fs::path shared = fs::path(testing::TempDir()) / "program-shared";
  fs::remove_all(shared);
  fs::create_directories(shared / "tmp");
  fs::create_directories(shared / "runtime");
  fs::permissions(shared / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // Someone listens in the shared temporary folder on the name a terminal
  // of this user would once have used: it must not keep a terminal away.
  QLocalServer squatter;
  QLocalServer::removeServer(QString::fromStdString(
      (shared / "tmp" / ("Marbeck-Vorlick-" + std::to_string(::getuid()))).string()));
  ASSERT_TRUE(squatter.listen(QString::fromStdString(
      (shared / "tmp" / ("Marbeck-Vorlick-" + std::to_string(::getuid()))).string())));

  Installation a("program-folder-a"), b("program-folder-b");
  for (Installation* inst : {&a, &b}) {
    inst->tmp = shared / "tmp";
    inst->runtime = shared / "runtime";
  }
  auto first = a.Start();
  auto other = b.Start();
  // Two installs side by side: both run and identify themselves.
  for (Installation* inst : {&a, &b}) {
    ASSERT_TRUE(WaitFor(
        [&] { return inst->received.find("KCE(PROC01#vorlick#") != std::string::npos; }, 30000))
        << first->readAll().toStdString() << other->readAll().toStdString() << inst->Log();
  }
  // One install twice: refused.
  auto second = a.Start();
  ASSERT_TRUE(second->waitForFinished(15000));
  EXPECT_EQ(second->exitCode(), 1);
  EXPECT_NE(a.Log().find("Second start refused"), std::string::npos);
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(other->state(), QProcess::Running);
  // The locks are in the private runtime folder, one per program folder.
  int locks = 0;
  for (const auto& entry : fs::directory_iterator(shared / "runtime")) {
    locks += entry.path().filename().string().rfind("vorlick-", 0) == 0;
  }
  EXPECT_EQ(locks, 2);
  Stop(*first);
  Stop(*other);
}

TEST(Program, BadHostLineWritesTheExceptionReportAndTheTerminalGoesOn) {
  Installation inst("program-exception");
  auto terminal = inst.Start();
  ASSERT_TRUE(WaitFor([&] { return !inst.peers.empty(); }));
  inst.peers[0]->write("C\n2 1-2 0 0 0 1\n");
  inst.peers[0]->flush();
  ASSERT_TRUE(WaitFor(
      [&] { return inst.Log().find("Exception class: EConvertError") != std::string::npos; }));
  std::string log = inst.Log();
  EXPECT_NE(log.find("Program exception! \r\nStacktrace:\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("Message: '1-2' is not a valid integer value"), std::string::npos);
  // The next batches run: a good one, then another bad one whose report
  // shows that it was executed.
  inst.peers[0]->write("C\nP N 1 1 Next\n");
  inst.peers[0]->flush();
  inst.peers[0]->write("2 3-4 0 0 0 1\n");
  inst.peers[0]->flush();
  ASSERT_TRUE(WaitFor([&] {
    return inst.Log().find("Message: '3-4' is not a valid integer value") != std::string::npos;
  })) << inst.Log();
  EXPECT_EQ(terminal->state(), QProcess::Running);
  Stop(*terminal);
  EXPECT_EQ(terminal->exitCode(), 0);
}

TEST(Program, EndsOnASignalWhileNotConfigured) {
  Installation inst("program-setup-open");
  // Not configured: the terminal says so and opens the setup dialog.
  std::ofstream(inst.dir / "vorlick.ini") << "[SCANNER]\nID=\n[DEBUG]\nLOGVERBOSE=1\n";
  auto terminal = inst.Start();
  ASSERT_TRUE(
      WaitFor([&] { return inst.Log().find("First frame shown") != std::string::npos; }, 30000));
  Stop(*terminal);
  EXPECT_EQ(terminal->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(terminal->exitCode(), 0);
}

// TLS as the settings file turns it on: the pinned host gets the
// identification; a host whose key is not pinned gets nothing, and the log
// says why.
TEST(Program, TlsFromTheSettingsFile) {
  auto cert = testing_tls::MakeCert("host"), other = testing_tls::MakeCert("other");
  for (bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned" : "another key pinned");
    Installation inst(pinned ? "program-tls" : "program-tls-refused");
    cert->Save(inst.dir, "host");
    std::string why;
    ASSERT_TRUE(inst.host.UseTls(cert->certFile, cert->keyFile, &why)) << why;
    std::ofstream(inst.dir / "vorlick.ini")
        << "[SCANNER]\nID=PROC01\n[TCPIP]\nServer=127.0.0.1\nPort=" << inst.host.serverPort()
        << "\nTLS=1\nTLSPin=" << (pinned ? cert : other)->pin << "\n";
    auto terminal = inst.Start();
    if (pinned) {
      ASSERT_TRUE(WaitFor([&] { return inst.received.find("KCE(PROC01#vorlick#") == 0; }, 30000))
          << inst.received << inst.Log();
      EXPECT_NE(inst.Log().find(" over TLS 1."), std::string::npos) << inst.Log();
    } else {
      ASSERT_TRUE(WaitFor(
          [&] { return inst.Log().find("does not match the pinned key") != std::string::npos; },
          30000))
          << inst.Log();
      EXPECT_EQ(inst.received, "");
    }
    Stop(*terminal);
    EXPECT_EQ(terminal->exitCode(), 0);
  }
}
