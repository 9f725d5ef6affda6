// Unit autoupdate: the update dialog TDlgAutoUpdate and its worker
// TThreadAutoUpdate. The dialog shows the settings of autoupdate.ini, starts
// the worker by itself 200 ms after it opens and lists every status line of
// the run; the worker fetches the ZIP file by FTP, unpacks it into the
// folder "new", checks the new program file's signature, puts it in place
// and asks the main form for a restart.
//
// Files in the program folder (program file "vorlick" on Linux, which has no
// extension, so the names below are the program name with a suffix):
//   autoupdate.ini      the trigger and the settings (owner-only: it holds
//                       the FTP password)
//   ZIPFILE             the download, under the name autoupdate.ini gives
//                       ("vorlick.zip" when the terminal wrote the file)
//   new/                everything extracted from the ZIP file
//   new/vorlick.sig     the detached signature of new/vorlick
//   vorlick-bak.exe     the previous program file after an installation
//
// Threads: the dialog lives on the main thread; the worker reaches the
// dialog and the main form only through IAutoUpdateHost, on the main thread,
// while it waits. The dialog refuses to close while its worker runs, so the
// worker never outlives what it calls back into.
#pragma once

#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "setup/forms/BaseWinCe.h"
#include "setup/forms/touchsize.h"
#include "texts/MsgBase.h"
#include "update/unzip.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class T_FTP;
namespace controls {
class TEditLong;
}

// The main form's side of an update run. Every call is on the main thread.
class IAutoUpdateHost {
 public:
  virtual ~IAutoUpdateHost() = default;
  // A status line of the run, and whether a restart comes with it.
  virtual void AutoUpdateLog(const std::string& text, bool restart) = 0;
  // Data bytes received so far (only when the server told the file size).
  virtual void AutoUpdateProgress(int64_t bytes) = 0;
  // The new program file is in place: restart at the next status tick.
  virtual void SetRestartPending() = 0;
};

inline constexpr const char* kAutoUpdateIni = "autoupdate.ini";
inline constexpr const char* kAutoUpdateSection = "AUTOUPDATE";
// Added to the name of an autoupdate.ini that could not be used.
inline constexpr const char* kAutoUpdateIniAsideSuffix = ".bad";
// Folder of the update server that holds the ZIP files.
inline constexpr const char* kUpdateServerFolder = "update/CE";

// Status of the last report of the extraction; cleared before each one.
extern std::atomic<int32_t> LastUnzipCode;

// Report procedure of the extraction (worker thread): keeps the code in
// LastUnzipCode and logs every report but the block reports.
void UnzipReport(int32_t code, unzip::TUnzipReportRec& rec, void* context);

// The program file name with its extension replaced by EXT; a name without
// an extension gets EXT appended ("vorlick" -> "vorlick.zip").
std::string ChangeFileExt(const std::string& name, const std::string& ext);

// Bounds of one run's transfer. Zero means none.
// Bounds of one update run against a hostile or broken server.
struct TUpdateLimits {
  // Total bytes the extraction may write; 0: UpdateMaxBytes of the
  // protected configuration, by default 256 MiB. The free space less a
  // reserve bounds it too.
  size_t MaxExtractBytes = 0;
  // Overall time of the download (login, transfer, final reply); 0: none.
  int64_t DownloadTimeMs = 15 * 60 * 1000;
};

class TThreadAutoUpdate : public QThread {
 public:
  // Limit of each wait of the logout at the end of the run.
  static constexpr int kLogoutTimeoutMs = 2000;
  // Frees itself when its run ends. HOST must stay until then.
  TThreadAutoUpdate(IAutoUpdateHost* host, std::string server, std::string user,
                    std::string password, std::string zipFile, int32_t port,
                    TUpdateLimits limits = {});
  ~TThreadAutoUpdate() override;

 protected:
  void run() override;

 private:
  void Report(const std::string& text);
  void ShowStatus();
  void ShowProgress();
  void TakeUnzipCode();
  void RequestRestart();
  void FtpTrace(int32_t id, const std::string& s, bool& userAbort);
  void FtpDataReceived(int32_t bytes);
  // Logs out (QUIT, an abort first if a transfer was left) within a short
  // limit and closes the connection; the stream of the download stays.
  void EndFtpSession() noexcept;
  // The download into FFtp's stream.
  void Fetch();
  // From the saved ZIP file to the new program file in place; false when a
  // step failed after its report.
  void Install();
  int Extract(const std::string& zipPath, const std::string& folder);
  uint64_t ExtractBound() const;
  // Whether PROGRAM may replace the program file EXEPATH by its version;
  // reports why not.
  bool NewerVersion(const std::string& program, const std::string& exePath);
  // Whether PROGRAM is built for the processor this program runs on (ELF
  // machine, class and byte order); reports why not.
  bool ForThisProcessor(const std::string& program);

  IAutoUpdateHost* FHost;
  std::unique_ptr<T_FTP> FFtp;
  std::string FServer;
  std::string FUser;
  std::string FPassword;
  std::string FZipFile;
  int32_t FPort;
  TUpdateLimits FLimits;
  std::string FStatusText;
  int64_t FBytesReceived = 0;
  int32_t FUnzipCode = 0;
  // Result of the first entry that failed in the extraction; 0: none.
  std::atomic<int32_t> FEntryFailure{0};
  bool FRestartRequested = false;
};

class TDlgAutoUpdate : public TDlgBaseCE, public texts::IMessageTexts, public IAutoUpdateHost {
 public:
  static constexpr uint16_t kMsgForm = 101;
  static constexpr int kStartDelayMs = 200;
  static constexpr int kDefaultPort = 21;

  // HOST receives the worker's calls; without one the dialog is its own
  // (status lines to its log, no restart).
  explicit TDlgAutoUpdate(QWidget* owner = nullptr, IAutoUpdateHost* host = nullptr);
  ~TDlgAutoUpdate() override;

  void ApplyMessageTexts() override;
  // Reads autoupdate.ini in the program folder into the fields. False when
  // the file cannot be read or holds a value that cannot be used: then it
  // is renamed aside (kAutoUpdateIniAsideSuffix) and one log line says why.
  bool LoadUpdateSettings();
  void SetRunning(bool on);
  void AddLogLine(const std::string& text);
  void ShowDownloadCount(int64_t bytes);
  void UpdateThreadDone();
  void btOKClick();

  bool Running() const { return FRunning; }
  bool WorkerRunning() const { return FWorkerRunning; }
  // Limits handed to the next worker.
  TUpdateLimits Limits;

  // IAutoUpdateHost, used when the dialog has no host of its own.
  void AutoUpdateLog(const std::string& text, bool restart) override;
  void AutoUpdateProgress(int64_t bytes) override;
  void SetRestartPending() override {}

  QFrame* Panel1 = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btOK = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QLabel* labFtpServer = nullptr;
  QLineEdit* edftpserver = nullptr;
  QLabel* labFtpServer1 = nullptr;
  controls::TEditLong* edFtpPort = nullptr;
  QLabel* labFtpUser = nullptr;
  QLineEdit* edftpuser = nullptr;
  QLabel* labFtpPasswd = nullptr;
  QLineEdit* edftppasswd = nullptr;
  QLabel* labZipFile = nullptr;
  QLineEdit* edzipfile = nullptr;
  QLabel* lbDownCount = nullptr;
  QPlainTextEdit* mLog = nullptr;
  QFrame* panWait = nullptr;
  QPlainTextEdit* memWarning = nullptr;
  QTimer* tmrStart = nullptr;

  std::string FExeFile;
  std::string FTargetDir;
  bool FStartNewExe = true;

 protected:
  void BarcodeReceived(const TBarcodeClass&) override {}
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormCreate();
  void tmrStartTimer();
  void btCancelClick();
  bool SetSettingsAside(const std::string& reason);
  // On a screen wider than the design: every control grown to a finger's
  // size (touchsize.h).
  void ScaleForScreen();

  IAutoUpdateHost* FHost;
  bool FRunning = false;
  bool FWorkerRunning = false;
  bool FRestartAnnounced = false;
  bool FScaled = false;
  TDesignPlaces FBoxPlaces;    // the controls of the scroll box, as designed
  TDesignPlaces FPanelPlaces;  // the buttons, as designed
};
