// The self-update as a whole: the real terminal in a temporary program
// folder, a host socket in this process that sends "U", a real FTP server on
// 127.0.0.1 and packages made by "vorlickctl keygen" and "vorlickctl pack".
// The terminal must identify itself with the new version after an update,
// and with a startable old (or, after a completed copy, new) program after
// every fault injected on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "controls/version.h"
#include "support/ftp_server.h"
#include "support/qtenv.h"
#include "support/recordinghost.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();
using testing_qt::WaitFor;

constexpr const char* kUser = "upd";
constexpr const char* kPassword = "pw-S3cr3t-77";

std::string Slurp(const fs::path& p) {
  return ftptest::ReadFile(p.string());
}

void Spit(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Runs a tool and returns its exit code; its output goes to *out.
int RunTool(const QString& program, const QStringList& args, std::string* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(120000);
  const std::string text = p.readAll().toStdString();
  if (out) *out = text;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::cerr << program.toStdString() << " " << args.join(' ').toStdString() << ":\n" << text;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int Ctl(const QStringList& args, std::string* out = nullptr) {
  return RunTool(VORLICKCTL, args, out);
}

// AArch64 (183) for a program of any other processor, else x86-64 (62).
uint8_t ForeignMachine(const std::string& program) {
  const size_t at = program[5] == 2 ? 19 : 18;
  return static_cast<uint8_t>(program[at]) == 183 && program[at == 19 ? 18 : 19] == 0 ? 62 : 183;
}

// Keys and packages, made once for all tests with the real tools.
struct Material {
  fs::path dir;
  std::string trustedHex;
  fs::path trustedKey, untrustedKey;
  std::string oldProgram, newProgram, prevProgram;
  int32_t oldVersion = 0, newVersion = 0, prevVersion = 0;
  std::string good;          // the next version, signed by the trusted key
  std::string same;          // the running version, signed by the trusted key
  std::string older;         // an older version, signed by the trusted key
  std::string untrusted;     // the same, signed by another key
  std::string badSignature;  // program with a signature of the right size that does not match
  std::string noSignature;   // program without its signature file
  std::string noProgram;     // a ZIP without the program
  std::string corrupt;       // the first half of a good package
  std::string big;           // a large signed program (for the copy faults)
  std::string foreign;       // the next version built for another processor, signed
  std::string foreignPack;   // what "vorlickctl pack" said when it signed it
  std::string bigProgram;

  // Made once per build of the programs and shared by the test processes
  // (ctest runs each test in a process of its own): signing megabytes of
  // program takes a while.
  Material() {
    oldProgram = Slurp(VORLICK_PROGRAM);
    newProgram = Slurp(VORLICK_NEXT);
    oldVersion = controls::VersionNumber(VORLICK_PROGRAM);
    newVersion = controls::VersionNumber(VORLICK_NEXT);
    prevProgram = Slurp(VORLICK_PREV);
    prevVersion = controls::VersionNumber(VORLICK_PREV);
    bigProgram = newProgram + std::string(24u << 20, '\0');
    std::string stamp = "foreign;";
    for (const char* f : {VORLICK_PROGRAM, VORLICK_NEXT, VORLICK_PREV, VORLICKCTL}) {
      stamp += std::to_string(fs::file_size(f)) + "-" +
               std::to_string(fs::last_write_time(f).time_since_epoch().count()) + ";";
    }
    dir = fs::path(testing::TempDir()) /
          ("autoupdate-material-" + std::to_string(std::hash<std::string>()(stamp)));
    if (!fs::exists(dir / "complete")) Make();
    trustedHex = Slurp(dir / "trusted.hex");
    trustedKey = dir / "trusted.pem";
    untrustedKey = dir / "other.pem";
    good = Slurp(dir / "good.zip");
    same = Slurp(dir / "same.zip");
    older = Slurp(dir / "older.zip");
    untrusted = Slurp(dir / "untrusted.zip");
    big = Slurp(dir / "big.zip");
    foreign = Slurp(dir / "foreign.zip");
    foreignPack = Slurp(dir / "foreign-pack.txt");
    badSignature = Slurp(dir / "badsig.zip");
    noSignature = Slurp(dir / "nosig.zip");
    noProgram = Slurp(dir / "noprog.zip");
    corrupt = good.substr(0, good.size() / 2);
  }

  // Builds the material in a folder of its own and renames it into place;
  // a process that loses the race uses the winner's.
  void Make() {
    const fs::path final = dir;
    dir = final.string() + ".tmp-" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "stage");
    std::string out;
    EXPECT_EQ(Ctl({"keygen", QString::fromStdString((dir / "trusted").string())}, &out), 0);
    const auto at = out.find("UpdatePublicKey=");
    Spit(dir / "trusted.hex", at != std::string::npos ? out.substr(at + 16, 64) : "");
    EXPECT_EQ(Ctl({"keygen", QString::fromStdString((dir / "other").string())}), 0);
    Pack(dir / "trusted.pem", VORLICK_NEXT, "good.zip");
    Pack(dir / "trusted.pem", VORLICK_PROGRAM, "same.zip");
    Pack(dir / "trusted.pem", VORLICK_PREV, "older.zip");
    Pack(dir / "other.pem", VORLICK_NEXT, "untrusted.zip");
    Spit(dir / "big", bigProgram);
    Pack(dir / "trusted.pem", (dir / "big").string(), "big.zip");
    fs::remove(dir / "big");
    // The next version with the ELF header's machine of another processor:
    // everything else (version, signature) would let it in.
    std::string foreignProgram = newProgram;
    const size_t machineAt = foreignProgram[5] == 2 ? 19 : 18;
    foreignProgram[machineAt] = static_cast<char>(ForeignMachine(newProgram));
    foreignProgram[machineAt == 19 ? 18 : 19] = 0;
    Spit(dir / "foreign", foreignProgram);
    std::string said;
    EXPECT_EQ(Ctl({"pack", "--key", QString::fromStdString((dir / "trusted.pem").string()),
                   "--name", "vorlick", QString::fromStdString((dir / "foreign").string()),
                   QString::fromStdString((dir / "foreign.zip").string())},
                  &said),
              0);
    Spit(dir / "foreign-pack.txt", said);
    fs::remove(dir / "foreign");

    // Hand-made archives with Info-ZIP.
    const fs::path stage = dir / "stage";
    Spit(stage / "vorlick", newProgram);
    Spit(stage / "vorlick.sig", std::string(64, 'U'));
    Spit(stage / "readme.txt", "no program here\n");
    InfoZip("badsig.zip", {"vorlick", "vorlick.sig"});
    InfoZip("nosig.zip", {"vorlick"});
    InfoZip("noprog.zip", {"readme.txt"});
    fs::remove_all(stage);
    Spit(dir / "complete", "");
    std::error_code ec;
    fs::rename(dir, final, ec);
    if (ec) fs::remove_all(dir);
    dir = final;
  }

  void Pack(const fs::path& key, const std::string& program, const std::string& name) {
    const fs::path zip = dir / name;
    EXPECT_EQ(Ctl({"pack", "--key", QString::fromStdString(key.string()), "--name", "vorlick",
                   QString::fromStdString(program), QString::fromStdString(zip.string())}),
              0);
  }

  void InfoZip(const std::string& name, const QStringList& files) {
    const fs::path zip = dir / name;
    QStringList args{"-q", "-j", QString::fromStdString(zip.string())};
    for (const auto& f : files) args << QString::fromStdString((dir / "stage").string()) + "/" + f;
    EXPECT_EQ(RunTool("zip", args), 0);
  }
};

const Material& M() {
  static const Material material;
  return material;
}

// Processes running a program file of FOLDER (the restarted terminal is no
// child of ours).
std::vector<pid_t> ProcessesIn(const fs::path& folder) {
  std::vector<pid_t> pids;
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec2);
    if (!ec2 && exe.string().rfind(prefix, 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A terminal installed in a fresh folder, talking to a host in this process.
struct Installation {
  fs::path dir;
  QTcpServer host;
  std::vector<QTcpSocket*> peers;
  std::string received;
  std::vector<std::unique_ptr<QProcess>> processes;
  bool mounted = false;

  // With MOUNTBYTES, the folder is a file system of that size (root only).
  explicit Installation(const std::string& name, size_t mountBytes = 0) {
    dir = fs::path(testing::TempDir()) / ("autoupdate-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (mountBytes != 0) {
      const std::string opts = "size=" + std::to_string(mountBytes) + ",mode=0755";
      mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
      if (!mounted) return;
    }
    fs::create_directories(dir / "tmp");
    fs::copy_file(VORLICK_PROGRAM, dir / "vorlick");
    testing_host::RecordConnections(host, peers, received);
    Spit(dir / "vorlick.ini", "[SCANNER]\nID=UPD01\n[TCPIP]\nServer=127.0.0.1\nPort=" +
                                  std::to_string(host.serverPort()) + "\n[DEBUG]\nLOGVERBOSE=1\n");
    Spit(dir / "vorlick-protected.ini", "UpdatePublicKey=" + M().trustedHex + "\n");
  }
  ~Installation() {
    for (pid_t pid : ProcessesIn(dir)) ::kill(pid, SIGKILL);
    for (auto& p : processes) p->waitForFinished(5000);
    processes.clear();
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  QProcess& Start(const std::vector<std::pair<QString, QString>>& extraEnv = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VORLICK_REGISTRY_DIR", QString::fromStdString((dir / "tmp").string()));
    env.insert("TMPDIR", QString::fromStdString((dir / "tmp").string()));
    env.remove("VORLICK_PROTECTED");
    for (const auto& [name, value] : extraEnv) env.insert(name, value);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QString::fromStdString((dir / "vorlick").string()), {});
    p->waitForStarted();
    processes.push_back(std::move(p));
    return *processes.back();
  }
  void KillAll() {
    for (pid_t pid : ProcessesIn(dir)) ::kill(pid, SIGKILL);
    WaitFor([&] { return ProcessesIn(dir).empty(); }, 10000);
    peers.clear();
  }

  // Identifications received with VERSION.
  size_t Identifications(int32_t version) const {
    const std::string prefix = "KCE(UPD01#vorlick#" + std::to_string(version);
    size_t n = 0;
    for (size_t at = 0; (at = received.find(prefix, at)) != std::string::npos; ++at) {
      const size_t end = at + prefix.size();
      if (end >= received.size() || !std::isdigit(static_cast<unsigned char>(received[end]))) ++n;
    }
    return n;
  }
  bool WaitIdentified(int32_t version, size_t count = 1, int ms = 60000) {
    return WaitFor([&] { return Identifications(version) >= count; }, ms);
  }
  void SendUpdate(uint16_t ftpPort, const std::string& password = kPassword) {
    ASSERT_FALSE(peers.empty());
    const std::string line =
        "U 127.0.0.1:" + std::to_string(ftpPort) + ";" + kUser + ";" + password + "\n";
    peers.back()->write(line.data(), static_cast<qint64>(line.size()));
    peers.back()->flush();
  }
  std::string Log() const { return Slurp(dir / "vorlick.err.txt"); }
  bool WaitLog(const std::string& text, int ms = 60000) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  bool Has(const std::string& name) const { return fs::exists(dir / name); }
  std::string Program() const { return Slurp(dir / "vorlick"); }
};

// An FTP root serving update/CE/vorlick.zip.
struct UpdateServer {
  ftptest::TempDir root;
  std::unique_ptr<ftptest::PyFtpServer> server;
  explicit UpdateServer(const std::optional<std::string>& zip) {
    fs::create_directories(fs::path(root.Path()) / "update" / "CE");
    if (zip) root.Write("update/CE/vorlick.zip", *zip);
    server = std::make_unique<ftptest::PyFtpServer>(root.Path(), kUser, kPassword);
  }
  uint16_t Port() const { return server->Port(); }
};

uint16_t ClosedPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const uint16_t port = s.serverPort();
  s.close();
  return port;
}

}  // namespace

TEST(AutoUpdate, ToolsSignPackAndVerify) {
  const Material& m = M();
  ASSERT_EQ(m.trustedHex.size(), 64u);
  ASSERT_NE(m.oldVersion, m.newVersion);
  // The package holds the program and its signature, deflated; Info-ZIP
  // reads it and our reader extracts it to the same bytes.
  std::string listing;
  ASSERT_EQ(
      RunTool("unzip", {"-v", QString::fromStdString((m.dir / "good.zip").string())}, &listing), 0);
  EXPECT_NE(listing.find("Defl:"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" vorlick.sig"), std::string::npos) << listing;
  ASSERT_EQ(RunTool("unzip", {"-tq", QString::fromStdString((m.dir / "good.zip").string())}), 0);
  EXPECT_EQ(fs::status(m.trustedKey).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const fs::path out =
      fs::path(testing::TempDir()) / ("autoupdate-tools-" + std::to_string(::getpid()));
  fs::remove_all(out);
  ASSERT_EQ(Ctl({"unzip", QString::fromStdString((m.dir / "good.zip").string()),
                 QString::fromStdString(out.string())}),
            0);
  EXPECT_TRUE(Slurp(out / "vorlick") == m.newProgram);
  const QString pub = QString::fromStdString((m.dir / "trusted.pub.pem").string());
  const QString other = QString::fromStdString((m.dir / "other.pub.pem").string());
  const QString prog = QString::fromStdString((out / "vorlick").string());
  const QString sig = QString::fromStdString((out / "vorlick.sig").string());
  EXPECT_EQ(Ctl({"verify", "--pubkey", pub, prog, sig}), 0);
  EXPECT_EQ(Ctl({"verify", "--pubkey", other, prog, sig}), 1);
  // One changed byte breaks the signature.
  std::string changed = m.newProgram;
  changed[changed.size() / 2] ^= 1;
  Spit(out / "changed", changed);
  EXPECT_EQ(
      Ctl({"verify", "--pubkey", pub, QString::fromStdString((out / "changed").string()), sig}), 1);
  // Bad arguments: usage and 2.
  EXPECT_EQ(Ctl({"verify", prog, sig}), 2);
  EXPECT_EQ(Ctl({"pack", prog}), 2);
  EXPECT_EQ(Ctl({"keygen"}), 2);
  // keygen never replaces a key by accident.
  EXPECT_EQ(Ctl({"keygen", QString::fromStdString((m.dir / "trusted").string())}), 1);
  // The version of a program file, with its build number.
  std::string info;
  ASSERT_EQ(Ctl({"sysinfo", "--version", VORLICK_NEXT}, &info), 0);
  EXPECT_NE(info.find("version number :" + std::to_string(m.newVersion)), std::string::npos)
      << info;
  EXPECT_NE(info.find("build number   :"), std::string::npos) << info;
}

TEST(AutoUpdate, HostCommandUpdatesAndRestartsIntoTheNewVersion) {
  const Material& m = M();
  UpdateServer ftp(m.good);
  ASSERT_EQ(ftp.server->Failure(), "");
  Installation inst("success");
  auto& first = inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion)) << first.readAll().toStdString();

  QElapsedTimer clock;
  clock.start();
  inst.SendUpdate(ftp.Port());
  // The command's file: owner-only, it holds the password.
  ASSERT_TRUE(WaitFor([&] { return inst.Has("autoupdate.ini"); }, 10000));
  EXPECT_EQ(fs::status(inst.dir / "autoupdate.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string ini = Slurp(inst.dir / "autoupdate.ini");
  EXPECT_NE(ini.find("FTPSERVER=127.0.0.1:" + std::to_string(ftp.Port())), std::string::npos)
      << ini;
  EXPECT_NE(ini.find("ZIPFILE=vorlick.zip"), std::string::npos) << ini;

  ASSERT_TRUE(inst.WaitIdentified(m.newVersion, 1, 90000)) << inst.Log();
  const qint64 ms = clock.elapsed();
  std::cout << "update from \"U\" to the new version's identification: " << ms << " ms\n";
  RecordProperty("update_ms", static_cast<int>(ms));

  EXPECT_TRUE(inst.Program() == m.newProgram);
  EXPECT_TRUE(Slurp(inst.dir / "vorlick-bak.exe") == m.oldProgram);
  EXPECT_TRUE(Slurp(inst.dir / "new" / "vorlick") == m.newProgram);
  EXPECT_TRUE(Slurp(inst.dir / "vorlick.zip") == m.good);
  EXPECT_FALSE(inst.Has("autoupdate.ini"));
  EXPECT_NE(fs::status(inst.dir / "vorlick").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // The run's lines, in order, and never the password.
  const std::string log = inst.Log();
  size_t at = 0;
  for (const char* line :
       {"Autoupdate: START AUTOUPDATE", "Autoupdate: Connect FTP", "Autoupdate: PASS ******",
        "Autoupdate: ->Autoupdate success", "Autoupdate: Unziping file",
        "Autoupdate: Unzip success", "Autoupdate: Copy ", "Autoupdate: Restarting...",
        "Autoupdate: THREAD END"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(ini.find(kPassword) != std::string::npos, true);
  // The old instance ended by itself.
  EXPECT_TRUE(first.waitForFinished(20000));
}

// Under the systemd unit the terminal does not start the new program itself:
// it ends with the unit's status, and the service manager starts it.
TEST(AutoUpdate, UnderAServiceManagerTheRestartIsLeftToIt) {
  const Material& m = M();
  UpdateServer ftp(m.good);
  ASSERT_EQ(ftp.server->Failure(), "");
  Installation inst("supervised");
  auto& first = inst.Start({{"VORLICK_RESTART_EXIT_STATUS", "75"}});
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion)) << first.readAll().toStdString();
  inst.SendUpdate(ftp.Port());
  ASSERT_TRUE(first.waitForFinished(90000)) << inst.Log();
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 75) << inst.Log();
  EXPECT_TRUE(inst.Program() == m.newProgram);
  EXPECT_TRUE(ProcessesIn(inst.dir).empty()) << "the terminal started the new program itself";
  EXPECT_EQ(inst.Identifications(m.newVersion), 0u);
  // What the unit does next: start the program file, which is the new one.
  inst.Start({{"VORLICK_RESTART_EXIT_STATUS", "75"}});
  EXPECT_TRUE(inst.WaitIdentified(m.newVersion)) << inst.Log();
}

namespace {

enum class IniAfter { Deleted, Stays };

struct FaultCase {
  const char* name;
  // The package on the server; nothing: no file there.
  std::function<std::optional<std::string>()> package;
  const char* expectedLine;  // in the log, after "Autoupdate: "
  IniAfter ini;
  std::function<void(Installation&)> prepare = {};
  const char* password = kPassword;
  bool unreachable = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

class AutoUpdateFault : public testing::TestWithParam<FaultCase> {};

TEST_P(AutoUpdateFault, LeavesTheOldProgramStartable) {
  const FaultCase& c = GetParam();
  const Material& m = M();
  UpdateServer ftp(c.package());
  Installation inst(c.name);
  if (c.prepare) c.prepare(inst);
  auto& terminal = inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion)) << terminal.readAll().toStdString();
  inst.SendUpdate(c.unreachable ? ClosedPort() : ftp.Port(), c.password);
  ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
  const std::string log = inst.Log();
  EXPECT_NE(log.find(std::string("Autoupdate: ") + c.expectedLine), std::string::npos) << log;
  EXPECT_EQ(log.find("Autoupdate: Restarting..."), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  // The end of the run deletes the file after its last line.
  if (c.ini == IniAfter::Deleted) {
    EXPECT_TRUE(WaitFor([&] { return !inst.Has("autoupdate.ini"); }, 5000));
  } else {
    EXPECT_TRUE(inst.Has("autoupdate.ini"));
  }
  EXPECT_TRUE(inst.Program() == m.oldProgram);
  // No restart was asked for: the same terminal runs on.
  EXPECT_EQ(terminal.state(), QProcess::Running);

  inst.KillAll();
  fs::remove(inst.dir / "autoupdate.ini");
  inst.Start();
  EXPECT_TRUE(inst.WaitIdentified(m.oldVersion, 2)) << inst.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AutoUpdateFault,
    testing::Values(
        FaultCase{"unreachable",
                  [] { return std::optional<std::string>(M().good); },
                  "Exception: ",
                  IniAfter::Deleted,
                  {},
                  kPassword,
                  true},
        FaultCase{"wrongpassword",
                  [] { return std::optional<std::string>(M().good); },
                  "Exception: ",
                  IniAfter::Deleted,
                  {},
                  "not-the-password"},
        FaultCase{"missingfile", [] { return std::optional<std::string>(); },
                  "Exception: ", IniAfter::Deleted},
        FaultCase{"noprogram", [] { return std::optional<std::string>(M().noProgram); },
                  "Signature check failed: vorlick is not in the update", IniAfter::Deleted},
        FaultCase{"corrupt", [] { return std::optional<std::string>(M().corrupt); }, "Errno unzip ",
                  IniAfter::Deleted},
        FaultCase{"badsignature", [] { return std::optional<std::string>(M().badSignature); },
                  "Signature check failed: the signature does not match", IniAfter::Deleted},
        FaultCase{"nosignature", [] { return std::optional<std::string>(M().noSignature); },
                  "Signature check failed: vorlick.sig is not in the update", IniAfter::Deleted},
        FaultCase{"untrustedkey", [] { return std::optional<std::string>(M().untrusted); },
                  "Signature check failed: the signature does not match", IniAfter::Deleted},
        FaultCase{"notrustedkey", [] { return std::optional<std::string>(M().good); },
                  "Signature check failed: no trusted update key", IniAfter::Deleted,
                  [](Installation& i) { fs::remove(i.dir / "vorlick-protected.ini"); }},
        FaultCase{"sameversion", [] { return std::optional<std::string>(M().same); },
                  "Update not installed: version ", IniAfter::Deleted},
        FaultCase{"olderversion", [] { return std::optional<std::string>(M().older); },
                  "Update not installed: version ", IniAfter::Deleted},
        FaultCase{"toolarge", [] { return std::optional<std::string>(M().good); },
                  "Update too large: ", IniAfter::Deleted,
                  [](Installation& i) {
                    std::ofstream(i.dir / "vorlick-protected.ini", std::ios::app)
                        << "UpdateMaxBytes=1000000\n";
                  }},
        // The backup name is taken by a folder that cannot be replaced.
        FaultCase{
            "renamefails", [] { return std::optional<std::string>(M().good); },
            "Rename file failed", IniAfter::Deleted,
            [](Installation& i) { fs::create_directories(i.dir / "vorlick-bak.exe" / "keep"); }}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The connection drops in the middle of the download.
TEST(AutoUpdateFaults, ConnectionDroppedMidDownload) {
  const Material& m = M();
  ftptest::Script script;
  script.file = m.good;
  script.data_end = ftptest::DataEnd::ResetHalfway;
  ftptest::ScriptedFtpServer ftp(script);
  Installation inst("dropped");
  inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(ftp.Port());
  ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
  EXPECT_NE(inst.Log().find("Autoupdate: Exception: "), std::string::npos) << inst.Log();
  EXPECT_FALSE(inst.Has("autoupdate.ini"));
  EXPECT_FALSE(inst.Has("vorlick.zip"));
  EXPECT_TRUE(inst.Program() == m.oldProgram);
  inst.KillAll();
  inst.Start();
  EXPECT_TRUE(inst.WaitIdentified(m.oldVersion, 2));
}

// Killed while the data is arriving: the file stays, and the next start runs
// the update again (here against a server that is gone) and goes on.
TEST(AutoUpdateFaults, KilledDuringTheDownload) {
  const Material& m = M();
  Installation inst("killdownload");
  auto ftp = std::make_unique<ftptest::ScriptedFtpServer>([&] {
    ftptest::Script script;
    script.file = m.good;
    script.data_end = ftptest::DataEnd::Stall;
    return script;
  }());
  const uint16_t port = ftp->Port();
  inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(port);
  ASSERT_TRUE(WaitFor([&] { return ftp->DataConnections() > 0; }, 30000));
  inst.KillAll();
  EXPECT_TRUE(inst.Program() == m.oldProgram);
  EXPECT_TRUE(inst.Has("autoupdate.ini"));
  ftp.reset();
  inst.Start();
  EXPECT_TRUE(inst.WaitIdentified(m.oldVersion, 2));
  ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
  EXPECT_NE(inst.Log().find("Autoupdate: Exception: "), std::string::npos);
  EXPECT_FALSE(inst.Has("autoupdate.ini"));
  EXPECT_TRUE(inst.Program() == m.oldProgram);
}

// Killed while the new program file is being written: the program file is
// the old one or the new one, whole, and it starts.
TEST(AutoUpdateFaults, KilledDuringTheCopy) {
  const Material& m = M();
  UpdateServer ftp(m.big);
  Installation inst("killcopy");
  inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(ftp.Port());
  // The copy writes a temporary file beside the program file.
  bool caught = false;
  QElapsedTimer t;
  t.start();
  while (!caught && t.elapsed() < 90000) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inst.dir, ec)) {
      if (e.path().filename().string().rfind(".vorlick.tmp-", 0) == 0) {
        caught = true;
        break;
      }
    }
    if (!caught && inst.Log().find("Autoupdate: Restarting") != std::string::npos) break;
    if (!caught) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  inst.KillAll();
  const std::string program = inst.Program();
  const bool isNew = program == m.bigProgram;
  std::cout << (caught ? "killed during the copy" : "the copy ended before the kill")
            << "; program is " << (isNew ? "new" : "old") << "\n";
  ASSERT_TRUE(isNew || program == m.oldProgram);
  EXPECT_FALSE(inst.Has("autoupdate.ini"));
  inst.Start();
  EXPECT_TRUE(inst.WaitIdentified(isNew ? m.newVersion : m.oldVersion, isNew ? 1 : 2))
      << inst.Log();
  // The temporary file of the interrupted copy is gone after the start.
  for (const auto& e : fs::directory_iterator(inst.dir)) {
    EXPECT_EQ(e.path().filename().string().rfind(".vorlick.tmp-", 0), std::string::npos)
        << e.path();
  }
}

// The copy fails on a full file system.
TEST(AutoUpdateFaults, CopyFailsOnAFullFileSystem) {
  const Material& m = M();
  UpdateServer ftp(m.big);
  // Room for the old program, the package and the extracted program with
  // the reserve the extraction keeps free (4 MiB) and a little more, not
  // for a second copy of it (24 MiB and more).
  const size_t room = m.oldProgram.size() + m.big.size() + m.bigProgram.size() + (8u << 20);
  Installation inst("fullcopy", room);
  if (!inst.mounted) GTEST_SKIP() << "needs the right to mount a file system (run as root)";
  inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(ftp.Port());
  ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
  EXPECT_NE(inst.Log().find("Autoupdate: Copy file failed"), std::string::npos) << inst.Log();
  EXPECT_FALSE(inst.Has("autoupdate.ini"));
  EXPECT_TRUE(inst.Program() == m.oldProgram);
  EXPECT_TRUE(Slurp(inst.dir / "vorlick-bak.exe") == m.oldProgram);
  inst.KillAll();
  inst.Start();
  EXPECT_TRUE(inst.WaitIdentified(m.oldVersion, 2));
}

// Equal and older versions are refused with the versions named; a
// deliberate roll-back is allowed by the protected configuration, and logged.
TEST(AutoUpdate, OnlyNewerVersionsUnlessARollBackIsAllowed) {
  const Material& m = M();
  ASSERT_LT(m.prevVersion, m.oldVersion);
  for (const auto& [package, version] :
       {std::pair{&m.same, m.oldVersion}, std::pair{&m.older, m.prevVersion}}) {
    const std::string line = "Autoupdate: Update not installed: version " +
                             std::to_string(version) + " is not newer than the running " +
                             std::to_string(m.oldVersion);
    UpdateServer ftp(*package);
    Installation inst("refused-" + std::to_string(version));
    inst.Start();
    ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
    inst.SendUpdate(ftp.Port());
    ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
    EXPECT_NE(inst.Log().find(line), std::string::npos) << inst.Log();
    EXPECT_FALSE(inst.Has("vorlick-bak.exe"));
    EXPECT_TRUE(inst.Program() == m.oldProgram);
  }
  UpdateServer ftp(m.older);
  Installation inst("rollback");
  std::ofstream(inst.dir / "vorlick-protected.ini", std::ios::app) << "UpdateAllowDowngrade=1\n";
  inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(ftp.Port());
  ASSERT_TRUE(inst.WaitIdentified(m.prevVersion, 1, 90000)) << inst.Log();
  EXPECT_TRUE(inst.Program() == m.prevProgram);
  EXPECT_NE(inst.Log().find("Autoupdate: installed although version " +
                            std::to_string(m.prevVersion) + " is not newer than the running " +
                            std::to_string(m.oldVersion) + ": UpdateAllowDowngrade=1"),
            std::string::npos)
      << inst.Log();
}

// A signed, newer program for another processor is refused before anything
// is replaced, with both processors named; the old terminal runs on.
TEST(AutoUpdate, ProgramForAnotherProcessorIsRefused) {
  const Material& m = M();
  const bool hereArm64 = ForeignMachine(m.oldProgram) == 62;
  const std::string foreignName = hereArm64 ? "x86-64" : "AArch64";
  // Signing already says which terminals the package is for.
  EXPECT_NE(m.foreignPack.find("warning: vorlick is built for " + foreignName + " (64-bit"),
            std::string::npos)
      << m.foreignPack;
  UpdateServer ftp(m.foreign);
  Installation inst("foreign");
  auto& terminal = inst.Start();
  ASSERT_TRUE(inst.WaitIdentified(m.oldVersion));
  inst.SendUpdate(ftp.Port());
  ASSERT_TRUE(inst.WaitLog("Autoupdate: THREAD END", 90000)) << inst.Log();
  const std::string log = inst.Log();
  // The build machine is x86-64 or AArch64 (the arm64 build runs its tests
  // under emulation).
  const std::string here = hereArm64 ? "AArch64" : "x86-64";
  EXPECT_NE(log.find("Autoupdate: Update not installed: built for " + foreignName +
                     ", this device is " + here),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Autoupdate: Restarting..."), std::string::npos) << log;
  EXPECT_FALSE(inst.Has("vorlick-bak.exe"));
  EXPECT_TRUE(inst.Program() == m.oldProgram);
  EXPECT_EQ(terminal.state(), QProcess::Running);
  // A repeated "U" does not try the same package again.
  EXPECT_TRUE(WaitFor([&] { return !inst.Has("autoupdate.ini"); }, 5000));
}

namespace {

// An X server of this test's own (Xvfb on a display number it picks itself),
// with a window manager or none, and a window of another program that can
// take the focus from the terminal.
struct XSession {
  QProcess xvfb, wm, other;
  QString display;
  std::string skip;     // a tool is missing
  std::string failure;  // the session did not come up

  explicit XSession(bool windowManager) {
    for (const char* tool : {"Xvfb", "xdotool", "display"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        skip = std::string(tool) + " is not installed";
        return;
      }
    }
    if (windowManager && QStandardPaths::findExecutable("openbox").isEmpty()) {
      skip = "openbox is not installed";
      return;
    }
    // A display number at random, well away from those of people and of
    // xvfb-run; another one when it is taken.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 10 && display.isEmpty(); ++attempt) {
      const int number = std::uniform_int_distribution<int>(200, 899)(random);
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      // -noreset: a program connecting just as the last short-lived client
      // (an xdotool) leaves would meet a server starting anew.
      xvfb.start("Xvfb", {":" + QString::number(number), "-screen", "0", "480x640x24", "-nolisten",
                          "tcp", "-noreset"});
      // Up once its socket is there and the lock names this server (not one
      // that took the number a moment earlier).
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      const fs::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
      auto ours = [&] {
        return fs::exists(socket) &&
               std::strtoll(Slurp(lock).c_str(), nullptr, 10) == xvfb.processId();
      };
      if (WaitFor([&] { return ours() || xvfb.state() == QProcess::NotRunning; }, 20000) &&
          xvfb.state() == QProcess::Running) {
        display = ":" + QString::number(number);
      } else {
        xvfb.kill();
        xvfb.waitForFinished(5000);
      }
    }
    if (display.isEmpty()) {
      failure = "Xvfb did not start";
      return;
    }
    if (windowManager) {
      Start(wm, "openbox", {});
      if (!WaitFor([&] { return Xdotool({"search", "--class", "openbox"}) == 0; }, 30000)) {
        failure = "openbox did not start on " + display.toStdString() +
                  (wm.state() == QProcess::NotRunning
                       ? " (it ended with " + std::to_string(wm.exitCode()) + ")"
                       : std::string()) +
                  ": " + wm.readAll().toStdString();
        return;
      }
    }
    // The other program is started again when its window does not show
    // (seen once in a loaded run); what it said goes into the failure.
    std::string tries;
    for (int attempt = 1; attempt <= 3 && otherWindow.empty(); ++attempt) {
      Start(other, "display", {"-title", "other-window", "-geometry", "200x120+20+480", "xc:gray"});
      if (WaitFor(
              [&] {
                return Xdotool({"search", "--onlyvisible", "--name", "^other-window$"},
                               &otherWindow) == 0;
              },
              10000)) {
        break;
      }
      otherWindow.clear();
      std::string all;
      Xdotool({"search", "--name", "other-window"}, &all);
      tries +=
          "; attempt " + std::to_string(attempt) + ": display " +
          (other.state() == QProcess::NotRunning ? "ended with " + std::to_string(other.exitCode())
                                                 : std::string("runs")) +
          ", windows of that name [" + all + "], Xvfb " +
          (xvfb.state() == QProcess::Running ? "runs" : "ended") +
          ", output: " + other.readAll().toStdString();
      other.kill();
      other.waitForFinished(5000);
    }
    if (otherWindow.empty()) {
      failure = "the other window did not appear" + tries;
      return;
    }
    if (!tries.empty())
      std::cout << "the other window appeared only when started again" << tries << "\n";
    otherWindow = otherWindow.substr(0, otherWindow.find('\n'));
    this->windowManager = windowManager;
  }
  ~XSession() {
    for (QProcess* p : {&other, &wm, &xvfb}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
  }

  void Start(QProcess& p, const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForStarted();
  }
  int Xdotool(const QStringList& args, std::string* out = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    p.waitForFinished(10000);
    if (out) *out = p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // Gives the other window the focus, as its window manager (or, without
  // one, the program itself) would; true once it has it.
  bool FocusOther() {
    Xdotool(
        {windowManager ? "windowactivate" : "windowfocus", QString::fromStdString(otherWindow)});
    return OtherHasFocus();
  }
  bool OtherHasFocus() {
    std::string focus;
    Xdotool({"getwindowfocus"}, &focus);
    return focus.substr(0, focus.find('\n')) == otherWindow;
  }

  std::string otherWindow;
  bool windowManager = false;
};

// A run that ends while another program's window has the focus: a good
// package restarts the terminal into the new version, a bad one ends the
// run; either way autoupdate.ini is gone. The focus is given to the other
// window as soon as the update dialog is up and kept there to the run's end.
void RunEndsWhileAnotherWindowHasTheFocus(bool windowManager) {
  const Material& m = M();
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "a good package" : "a package without the program");
    XSession x(windowManager);
    if (!x.skip.empty()) GTEST_SKIP() << x.skip;
    ASSERT_EQ(x.failure, "");
    UpdateServer ftp(good ? m.good : m.noProgram);
    ASSERT_EQ(ftp.server->Failure(), "");
    Installation inst(std::string(windowManager ? "focus-wm-" : "focus-bare-") +
                      (good ? "good" : "bad"));
    inst.Start({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display}});
    ASSERT_TRUE(inst.WaitIdentified(m.oldVersion)) << inst.Log();
    inst.SendUpdate(ftp.Port());
    ASSERT_TRUE(inst.WaitLog("Autoupdate: START AUTOUPDATE", 30000)) << inst.Log();
    // Held by the other window until the run has ended.
    int refocused = 0;
    bool focusedAtTheEnd = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          if (!x.OtherHasFocus()) {
            ++refocused;
            x.FocusOther();
          }
          if (inst.Log().find("Autoupdate: THREAD END") == std::string::npos) return false;
          focusedAtTheEnd = x.OtherHasFocus();
          return true;
        },
        90000))
        << inst.Log();
    std::cout << (windowManager ? "with" : "without") << " a window manager, "
              << (good ? "good" : "bad") << " package: the focus was given to the other window "
              << refocused << " time(s)\n";
    EXPECT_TRUE(focusedAtTheEnd) << "the other window lost the focus before the run ended";
    if (good) {
      EXPECT_TRUE(inst.WaitIdentified(m.newVersion, 1, 30000))
          << "no restart into the new version\n"
          << inst.Log();
      EXPECT_TRUE(inst.Program() == m.newProgram);
    } else {
      EXPECT_NE(inst.Log().find("Autoupdate: Signature check failed: vorlick is not in the update"),
                std::string::npos)
          << inst.Log();
    }
    EXPECT_TRUE(WaitFor([&] { return !inst.Has("autoupdate.ini"); }, 10000))
        << "autoupdate.ini stays after the run";
  }
}

}  // namespace

TEST(AutoUpdateFocus, RunEndsWhileAnotherWindowHasTheFocusWithoutAWindowManager) {
  RunEndsWhileAnotherWindowHasTheFocus(false);
}

TEST(AutoUpdateFocus, RunEndsWhileAnotherWindowHasTheFocusUnderAWindowManager) {
  RunEndsWhileAnotherWindowHasTheFocus(true);
}
