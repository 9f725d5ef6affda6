// The update command, the update dialog and its worker inside one process:
// the file the command writes, the settings the dialog reads, the run's
// lines against a scripted FTP server, and the dialog that stays while its
// worker runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "controls/editors/Editors.h"
#include "core/link/sendqueue.h"
#include "core/terminal/uterm.h"
#include "platform/progfile.h"
#include "support/ftp_server.h"
#include "support/qtenv.h"
#include "texts/MsgBase.h"
#include "update/autoupdate/autoupdate.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();
using testing_qt::WaitFor;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("autoupdate-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "registry");
    setenv("VORLICK_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
  }
  void TearDown() override { platform::OverrideProgramFile(""); }
  std::string Ini() const { return ftptest::ReadFile((dir_ / "autoupdate.ini").string()); }
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "autoupdate.ini") << text; }
  std::string Lines(const TDlgAutoUpdate& d) const { return d.mLog->toPlainText().toStdString(); }

  static inline int counter_ = 0;
  fs::path dir_;
};

// The longest time the main thread went without running its timers.
struct MainThreadWatch {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 maxGap = 0;
  MainThreadWatch() {
    clock.start();
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      maxGap = std::max(maxGap, now - last);
      last = now;
    });
    timer.start();
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

}  // namespace

TEST_F(Folder, UpdateCommandWritesAnOwnerOnlyFileOfThreeTokens) {
  std::ofstream(dir_ / "vorlick.ini")
      << "[SCANNER]\nID=ABC123\n[TCPIP]\nServer=127.0.0.1\nPort=9\n";
  ClosingRequested = false;
  TTermN form;
  // A missing token: nothing is written.
  for (const char* params : {"", "srv;usr", "srv;;pw", ";usr;pw", "srv;usr;"}) {
    form.UpdateCommand(params);
    form.BatchEnded();
    EXPECT_FALSE(fs::exists(dir_ / "autoupdate.ini")) << params;
  }
  // Keys of an earlier file stay unless written again.
  WriteIni("[AUTOUPDATE]\nUSER=old\nEXTRA=kept\n[OTHER]\nA=1\n");
  form.UpdateCommand("ftp.example:2121;upd;pa;ss;more");
  form.BatchEnded();  // written when the batch has run
  const std::string ini = Ini();
  EXPECT_EQ(ini,
            "[AUTOUPDATE]\nUSER=upd\nEXTRA=kept\nFTPSERVER=ftp.example:2121\nPASSWORT=pa\n"
            "ZIPFILE=vorlick.zip\nEXEFILE=vorlick\nZIELVERZEICHNIS=" +
                dir_.string() + "/\nSTARTNEWEXE=1\n[OTHER]\nA=1\n");
  EXPECT_EQ(fs::status(dir_ / "autoupdate.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(dir_ / "autoupdate.ini");
  ClosingRequested = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
  ClosingRequested = false;
}

TEST_F(Folder, DialogReadsServerPortAndKeys) {
  struct Case {
    const char* server;
    const char* host;
    int port;
  } cases[] = {
      {"ftp.example", "ftp.example", 21},   {"ftp.example:2121", "ftp.example", 2121},
      {"ftp.example:", "ftp.example", 0},   {"ftp.example:21x1", "ftp.example", 211},
      {"h:1234567890123", "h", 1234567890},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[AUTOUPDATE]\nFTPSERVER=") + c.server +
             "\nUSER=u\nPASSWORT=p\nZIPFILE=z.zip\nSTARTNEWEXE=0\n");
    TDlgAutoUpdate dialog;
    dialog.tmrStart->stop();
    dialog.LoadUpdateSettings();
    EXPECT_EQ(dialog.edftpserver->text().toStdString(), c.host) << c.server;
    EXPECT_EQ(dialog.edFtpPort->Wert(), c.port) << c.server;
    EXPECT_EQ(dialog.edzipfile->text().toStdString(), "z.zip");
    EXPECT_EQ(dialog.edftppasswd->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.FStartNewExe);
    EXPECT_EQ(dialog.FTargetDir, dir_.string() + "/");
  }
}

TEST_F(Folder, DownloadCounterInKilobytes) {
  TDlgAutoUpdate dialog;
  dialog.tmrStart->stop();
  EXPECT_EQ(dialog.lbDownCount->text(), "0 kB");
  for (auto [bytes, text] : {std::pair<int64_t, const char*>{0, "Downloading..  kB"},
                             {1023, "Downloading..  kB"},
                             {1024, "Downloading.. 1 kB"},
                             {5 * 1024 * 1024 + 1023, "Downloading.. 5120 kB"}}) {
    dialog.ShowDownloadCount(bytes);
    EXPECT_EQ(dialog.lbDownCount->text().toStdString(), text) << bytes;
  }
}

// A failed login: every line of the run, the file deleted by the worker, and
// the dialog left open with Quit enabled.
TEST_F(Folder, RunEndsOnAnFtpErrorWithItsLines) {
  ftptest::Script script;
  script.replies["PASS"] = {"530 Login incorrect."};
  ftptest::ScriptedFtpServer ftp(script);
  WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:" + std::to_string(ftp.Port()) +
           "\nUSER=u\nPASSWORT=secret-pw\nZIPFILE=vorlick.zip\n");
  TDlgAutoUpdate dialog;
  dialog.LoadUpdateSettings();
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return Lines(dialog).find("THREAD END") != std::string::npos; }));
  const std::string lines = Lines(dialog);
  EXPECT_EQ(lines.rfind("START AUTOUPDATE\nConnect FTP\n", 0), 0u) << lines;
  EXPECT_NE(lines.find("PASS ******"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Exception: Login incorrect.\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret-pw"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "autoupdate.ini"));
  EXPECT_TRUE(dialog.panWait->isVisible());
  EXPECT_FALSE(dialog.edftppasswd->isVisible());
  EXPECT_FALSE(dialog.btOK->isEnabled());
  EXPECT_TRUE(dialog.isVisible());
}

// The archive extracted is the one just downloaded, and a completion code
// left from an earlier extraction never passes a failed one.
TEST_F(Folder, ExtractsTheDownloadNotAStaleArchive) {
  ftptest::Script script;
  script.file = "this is no archive";
  ftptest::ScriptedFtpServer ftp(script);
  // An older archive under the program's name, complete and extractable.
  std::ifstream src(std::string(VORLICK_TESTDATA_DIR) + "/zip/zip2_files_and_dirs.zip",
                    std::ios::binary);
  ASSERT_TRUE(src) << "test archive missing";
  std::ofstream(dir_ / "vorlick.zip", std::ios::binary) << src.rdbuf();
  WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:" + std::to_string(ftp.Port()) +
           "\nUSER=u\nPASSWORT=p\nZIPFILE=package.zip\n");
  LastUnzipCode = unzip::kStatusUnzipCompleted;
  TDlgAutoUpdate dialog;
  dialog.LoadUpdateSettings();
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return Lines(dialog).find("THREAD END") != std::string::npos; }));
  const std::string lines = Lines(dialog);
  EXPECT_NE(lines.find("->Autoupdate success\nUnziping file\nErrno unzip -12\nTHREAD END"),
            std::string::npos)
      << lines;
  EXPECT_EQ(ftptest::ReadFile((dir_ / "package.zip").string()), script.file);
}

// While the worker runs the dialog cannot be closed; afterwards Quit closes it.
TEST_F(Folder, DialogStaysWhileItsWorkerRuns) {
  ftptest::Script script;
  script.file = std::string(100000, 'x');
  script.data_end = ftptest::DataEnd::Stall;
  auto ftp = std::make_unique<ftptest::ScriptedFtpServer>(script);
  WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:" + std::to_string(ftp->Port()) +
           "\nUSER=u\nPASSWORT=p\nZIPFILE=vorlick.zip\n");
  TDlgAutoUpdate dialog;
  dialog.LoadUpdateSettings();
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return ftp->DataConnections() > 0; }));
  EXPECT_TRUE(dialog.WorkerRunning());
  EXPECT_FALSE(dialog.btCancel->isEnabled());
  dialog.close();
  dialog.reject();
  QTest::qWait(50);
  EXPECT_TRUE(dialog.isVisible());
  ftp.reset();  // the stalled transfer breaks off
  ASSERT_TRUE(WaitFor([&] { return !dialog.WorkerRunning(); }, 60000));
  EXPECT_NE(Lines(dialog).find("Exception:"), std::string::npos) << Lines(dialog);
  EXPECT_TRUE(dialog.btCancel->isEnabled());
  QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}

// A restart that cannot start the program is logged and the terminal goes on.
TEST_F(Folder, FailedRestartKeepsTheTerminal) {
  std::ofstream(dir_ / "vorlick.ini")
      << "[SCANNER]\nID=ABC123\n[TCPIP]\nServer=127.0.0.1\nPort=9\n";
  ClosingRequested = false;
  TTermN form;
  form.show();
  // The program file of this run does not exist.
  form.SetRestartPending();
  const fs::path log = dir_ / "vorlick.err.txt";
  ASSERT_TRUE(WaitFor([&] {
    return ftptest::ReadFile(log.string()).find("ExecuteApplication:") != std::string::npos;
  }));
  QTest::qWait(1500);
  EXPECT_FALSE(ClosingRequested);
  EXPECT_TRUE(form.isVisible());
  ClosingRequested = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
  ClosingRequested = false;
}

// Servers that hold on: the run ends on its own thread within seconds, and
// the main thread keeps drawing all along, also while the worker is freed.
TEST_F(Folder, HostileServerNeverStallsTheMainThread) {
  struct Case {
    const char* name;
    ftptest::DataEnd dataEnd;
    bool quitAnswered;
    const char* line;
  } cases[] = {
      {"silent after the transfer", ftptest::DataEnd::Complete, false, "Errno unzip "},
      {"endless data", ftptest::DataEnd::Endless, true,
       "Exception: The server sends more than the 200000 bytes it announced for vorlick.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ftptest::Script script;
    script.file = std::string(200000, 'x');
    script.data_end = c.dataEnd;
    if (!c.quitAnswered) script.replies["QUIT"] = {};
    ftptest::ScriptedFtpServer ftp(script);
    WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:" + std::to_string(ftp.Port()) +
             "\nUSER=u\nPASSWORT=p\nZIPFILE=vorlick.zip\n");
    TDlgAutoUpdate dialog;
    ASSERT_TRUE(dialog.LoadUpdateSettings());
    MainThreadWatch watch;
    dialog.show();
    ASSERT_TRUE(
        WaitFor([&] { return Lines(dialog).find("THREAD END") != std::string::npos; }, 60000))
        << Lines(dialog);
    // The worker is freed after its end.
    QTest::qWait(1500);
    EXPECT_NE(Lines(dialog).find(c.line), std::string::npos) << Lines(dialog);
    EXPECT_LT(watch.maxGap, 5000) << "the main thread stood still";
  }
}

// The end of a run does not wait for the dialog to have the focus: a
// restart closes it, a failure removes the file and enables Quit.
TEST_F(Folder, RunEndsTheSameWhateverWindowHasTheFocus) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restart" : "failure");
    WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:9\nUSER=u\nPASSWORT=p\nZIPFILE=vorlick.zip\n");
    TDlgAutoUpdate dialog;
    dialog.tmrStart->stop();
    ASSERT_TRUE(dialog.LoadUpdateSettings());
    dialog.show();
    dialog.SetRunning(true);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow() && !dialog.isActiveWindow(); }));
    dialog.AutoUpdateLog(restart ? "Restarting..." : "Errno unzip -100", restart);
    dialog.UpdateThreadDone();
    EXPECT_FALSE(fs::exists(dir_ / "autoupdate.ini"));
    EXPECT_TRUE(dialog.btCancel->isEnabled());
    EXPECT_EQ(dialog.isVisible(), !restart);
  }
}

// A value that cannot be used, from a host's "U" or written by hand: one
// log line, the file kept aside, no exception on the following ticks.
TEST_F(Folder, UnusableSettingsAreSetAsideOnce) {
  std::ofstream(dir_ / "vorlick.ini")
      << "[SCANNER]\nID=ABC123\n[TCPIP]\nServer=127.0.0.1\nPort=9\n";
  ClosingRequested = false;
  TTermN form;
  const fs::path log = dir_ / "vorlick.err.txt";
  for (bool byHost : {true, false}) {
    SCOPED_TRACE(byHost ? "host" : "hand-written");
    fs::remove(log);
    if (byHost) {
      form.UpdateCommand("127.0.0.1:1-2;upd;pw");
      form.BatchEnded();
    } else {
      WriteIni("[AUTOUPDATE]\nFTPSERVER=ftp.example:99999999999\nUSER=u\nPASSWORT=p\n");
    }
    const std::string written = Ini();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir_ / "autoupdate.ini"); }, 5000));
    QTest::qWait(2500);  // more status ticks
    const std::string text = ftptest::ReadFile(log.string());
    EXPECT_EQ(Count(text, "autoupdate.ini not used: the port"), 1u) << text;
    EXPECT_EQ(Count(text, "Program exception"), 0u) << text;
    EXPECT_EQ(ftptest::ReadFile((dir_ / "autoupdate.ini.bad").string()), written);
  }
  ClosingRequested = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
  ClosingRequested = false;
}

// A package that cannot be installed says why, and never "Unzip success".
TEST_F(Folder, PackageFaultsNameTheirReason) {
  const std::string data = std::string(VORLICK_TESTDATA_DIR) + "/zip/";
  const std::string files = data + "zip2_files_and_dirs.zip";
  struct Case {
    std::string archive;
    size_t maxBytes;
    std::string line;
  } cases[] = {
      // An entry of a method the reader does not know: the walk ends after
      // that entry, with the completion report.
      {data + "sharpcompress_Zip.bzip2.zip", 0, "Errno unzip -6\n"},
      {files, 10,
       "Update too large: " + std::to_string(unzip::ZipTotals(files).size) +
           " bytes, at most 10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ftptest::Script script;
    script.file = ftptest::ReadFile(c.archive);
    ASSERT_FALSE(script.file.empty());
    ftptest::ScriptedFtpServer ftp(script);
    WriteIni("[AUTOUPDATE]\nFTPSERVER=127.0.0.1:" + std::to_string(ftp.Port()) +
             "\nUSER=u\nPASSWORT=p\nZIPFILE=vorlick.zip\n");
    TDlgAutoUpdate dialog;
    dialog.Limits.MaxExtractBytes = c.maxBytes;
    ASSERT_TRUE(dialog.LoadUpdateSettings());
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return Lines(dialog).find("THREAD END") != std::string::npos; }));
    const std::string lines = Lines(dialog);
    EXPECT_NE(lines.find("Unziping file\n" + c.line + "THREAD END"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Unzip success"), std::string::npos) << lines;
    EXPECT_FALSE(fs::exists(dir_ / "autoupdate.ini"));
  }
}

// The update dialog answers for its texts but is not among the classes that
// Msgcreate creates.
TEST(MessageClasses, UpdateDialogIsNotRegistered) {
  for (const auto& cls : texts::MsgClasses()) EXPECT_NE(cls.Name, "TDlgAutoUpdate");
}
