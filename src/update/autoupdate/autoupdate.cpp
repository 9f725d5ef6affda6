#include "update/autoupdate/autoupdate.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "controls/editors/Editors.h"
#include "controls/version.h"
#include "platform/atomicfile.h"
#include "platform/codesign.h"
#include "platform/convert.h"
#include "platform/elfversion.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/qt/mainthread.h"
#include "platform/qt/qtext.h"
#include "setup/forms/touchsize.h"
#include "texts/exceptionlog.h"
#include "texts/forms/MsgForms.h"
#include "texts/log.h"
#include "update/tcpip.h"

std::atomic<int32_t> LastUnzipCode{0};

namespace {

// The dialog answers for its texts (IMessageTexts) but is not registered:
// Msgcreate writes no block 101.

// An I/O failure of the installation phase.
using platform::Exception;
PLATFORM_DECLARE_ERROR(EInOutError, Exception)

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A name the download may be stored under: one file in the program folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

void UnzipReport(int32_t code, unzip::TUnzipReportRec& rec, void* context) {
  LastUnzipCode.store(code);
  // The completion report follows a failed entry too; the failure must not
  // read as a success.
  if (rec.Status == unzip::kStatusFileFailure && context != nullptr) {
    auto& failure = *static_cast<std::atomic<int32_t>*>(context);
    int32_t none = 0;
    failure.compare_exchange_strong(none, code != 0 ? code : unzip::kUnzipAborted);
  }
  if (rec.Status == unzip::kStatusFileUnzipping) return;
  std::string name(rec.FileName, strnlen(rec.FileName, 259));
  texts::Log(name + " " + unzip::UnzipStatusName(rec.Status), 0);
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const auto dot = name.find_last_of('.');
  const auto slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// ---------------------------------------------------------------------------
// TThreadAutoUpdate

TThreadAutoUpdate::TThreadAutoUpdate(IAutoUpdateHost* host, std::string server, std::string user,
                                     std::string password, std::string zipFile, int32_t port,
                                     TUpdateLimits limits)
    : FHost(host),
      FFtp(std::make_unique<T_FTP>()),
      FServer(std::move(server)),
      FUser(std::move(user)),
      FPassword(std::move(password)),
      FZipFile(std::move(zipFile)),
      FPort(port),
      FLimits(limits) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  FFtp->OnTrace = [this](int32_t id, const std::string& s, TTraceLevel, bool& abort) {
    FtpTrace(id, s, abort);
  };
  FFtp->OnDataReceived = [this](T_FTP&, t_ftp_mode, int32_t bytes) { FtpDataReceived(bytes); };
}

// The FTP session has ended on the worker thread (EndFtpSession): the worker
// is freed on the main thread, where nothing may wait for a server.
TThreadAutoUpdate::~TThreadAutoUpdate() = default;

void TThreadAutoUpdate::EndFtpSession() noexcept {
  if (!FFtp) return;
  FFtp->OnTrace = nullptr;
  FFtp->OnDataReceived = nullptr;
  // A server that stays silent after the transfer must not hold the run.
  FFtp->Timeout = kLogoutTimeoutMs;
  try {
    FFtp->Logout();
  } catch (...) {
    // The connection is closed whatever the server said.
  }
}

void TThreadAutoUpdate::Report(const std::string& text) {
  FStatusText = text;
  ShowStatus();
}

void TThreadAutoUpdate::ShowStatus() {
  const std::string line = Trimmed(FStatusText);
  const bool restart = FRestartRequested;
  // The run's lines also go to the log file (verbose), for a device whose
  // dialog nobody watched. They never hold the password: the FTP client
  // traces "PASS" masked.
  texts::Log("Autoupdate: " + line, 1);
  platform::RunOnMainThread([&] { FHost->AutoUpdateLog(line, restart); });
}

void TThreadAutoUpdate::ShowProgress() {
  const int64_t bytes = FBytesReceived;
  platform::RunOnMainThread([&] { FHost->AutoUpdateProgress(bytes); });
}

void TThreadAutoUpdate::TakeUnzipCode() {
  platform::RunOnMainThread([&] { FUnzipCode = LastUnzipCode.load(); });
}

void TThreadAutoUpdate::RequestRestart() {
  platform::RunOnMainThread([&] { FHost->SetRestartPending(); });
}

void TThreadAutoUpdate::FtpTrace(int32_t id, const std::string& s, bool& userAbort) {
  userAbort = false;
  if (id == 7) return;  // received-bytes lines
  Report(s);
}

void TThreadAutoUpdate::FtpDataReceived(int32_t bytes) {
  FBytesReceived += bytes;
  if (FFtp->FileSize() != 0) ShowProgress();
}

void TThreadAutoUpdate::run() {
  try {
    Report("START AUTOUPDATE");
    Report("Connect FTP");
    FFtp->Hostname = FServer;
    FFtp->Username = FUser;
    FFtp->Password = FPassword;
    FFtp->Port = static_cast<uint16_t>(FPort & 0xFFFF);
    FRestartRequested = false;
    bool fetched = false;
    try {
      Fetch();
      fetched = true;
    } catch (const std::exception& e) {
      platform::RemoveFileDurable(platform::ProgramFolder() + kAutoUpdateIni);
      Report(std::string("Exception: ") + e.what());
    }
    EndFtpSession();
    if (fetched) {
      try {
        Install();
      } catch (const std::exception& e) {
        Report(std::string("error:") + e.what());
      }
    }
  } catch (...) {
    // Nothing may leave a thread; the run just ends.
    texts::Log("Autoupdate: the run ended on an unexpected error", 0);
  }
  EndFtpSession();
  FFtp.reset();
}

void TThreadAutoUpdate::Fetch() {
  FFtp->Login();
  FFtp->ChangeDir(kUpdateServerFolder);
  FFtp->Mode = t_ftp_mode::tftp_download;
  FFtp->URI = FZipFile;
  // A server that trickles bytes passes every per-read time limit.
  FFtp->DownloadTimeout =
      static_cast<int>(std::min<int64_t>(FLimits.DownloadTimeMs, std::numeric_limits<int>::max()));
  FFtp->Download(nullptr);
  FFtp->Stream().Seek(0);
}

int TThreadAutoUpdate::Extract(const std::string& zipPath, const std::string& folder) {
  // A code left from an earlier extraction must never pass this one as done.
  LastUnzipCode.store(0);
  FEntryFailure.store(0);
  return unzip::ExtractZip(zipPath, folder, "*.*", &UnzipReport, nullptr, &FEntryFailure,
                           ExtractBound());
}

uint64_t TThreadAutoUpdate::ExtractBound() const {
  // The archive is extracted before its program is verified: what it may
  // write is bounded, so a hostile server cannot fill the device's storage.
  if (FLimits.MaxExtractBytes != 0) return FLimits.MaxExtractBytes;
  return platform::Protected().UpdateMaxBytes.value_or(platform::kDefaultUpdateMaxBytes);
}

bool TThreadAutoUpdate::NewerVersion(const std::string& program, const std::string& exePath) {
  const auto offered = platform::ReadImageVersion(program);
  if (!offered) {
    Report("Update not installed: the new program file carries no version");
    return false;
  }
  const auto running = platform::ReadFileVersion(exePath);
  const int32_t next = controls::VersionNumber(*offered);
  const int32_t now = running ? controls::VersionNumber(*running) : 0;
  if (next > now) return true;
  const std::string why = "version " + std::to_string(next) + " is not newer than the running " +
                          (running ? std::to_string(now) : std::string("(unknown)"));
  if (!platform::Protected().UpdateAllowDowngrade) {
    Report("Update not installed: " + why);
    return false;
  }
  texts::Log("Autoupdate: installed although " + why + ": UpdateAllowDowngrade=1", 0);
  return true;
}

bool TThreadAutoUpdate::ForThisProcessor(const std::string& program) {
  const platform::ProgramTarget here = platform::RunningTarget();
  const auto offered = platform::ReadImageTarget(program);
  if (offered && *offered == here) return true;
  // Installed, it could not even start: the device would be left without a
  // terminal that can take the next update.
  // It goes to the log also when verbose logging is off.
  const std::string line =
      "Update not installed: " +
      (offered ? "built for " + platform::ProcessorName(*offered, here)
               : std::string("the new program file is no program (no ELF header)")) +
      ", this device is " + platform::ProcessorName(here, offered.value_or(here));
  texts::Log("Autoupdate: " + line, 0);
  Report(line);
  return false;
}

void TThreadAutoUpdate::Install() {
  const std::string dir = platform::ProgramFolder();
  const std::string exeName = platform::ProgramFileName();
  const std::string exePath = dir + exeName;

  // 1. The download, saved durably under its own name; that file and no
  // other is extracted.
  if (!IsPlainFileName(FZipFile)) {
    throw EInOutError("ZIP file name '" + FZipFile + "' is not a file name in the program folder");
  }
  const std::string zipPath = dir + FZipFile;
  {
    std::string err;
    const TMemoryStream& s = FFtp->Stream();
    if (!platform::WriteFileAtomic(zipPath, std::string_view(s.Memory(), s.Size()), &err)) {
      throw EInOutError(err);
    }
  }
  FFtp->Stream().Clear();
  Report("->Autoupdate success");

  const std::string backupPath = dir + ChangeFileExt(exeName, "-bak.exe");
  platform::RemoveFileDurable(backupPath);
  Report("Unziping file");

  const std::string newDir = dir + "new";
  std::error_code ec;
  if (!std::filesystem::is_directory(newDir, ec)) {
    std::filesystem::create_directory(newDir, ec);
    if (ec) throw EInOutError("Unable to create directory " + newDir + ": " + ec.message());
  }
  const int result = Extract(zipPath, newDir + "/");
  TakeUnzipCode();
  if (FUnzipCode == unzip::kUnzipTooLarge) {
    const uint64_t size = unzip::ZipTotals(zipPath).size;
    const uint64_t room = unzip::ExtractionRoom(newDir, ExtractBound());
    if (size > room) {
      const std::string line =
          "Update too large: " + std::to_string(size) + " bytes, at most " + std::to_string(room);
      texts::Log("Autoupdate: " + line, 0);
      Report(line);
      return;
    }
  }
  if (FUnzipCode != unzip::kStatusUnzipCompleted) {
    Report("Errno unzip " + std::to_string(result));
    return;
  }
  if (FEntryFailure.load() != 0) {
    Report("Errno unzip " + std::to_string(FEntryFailure.load()));
    return;
  }
  Report("Unzip success");

  // 2. The new program file must be signed by the trusted key. It is read
  // once: the bytes checked are the bytes installed.
  const std::string newExe = newDir + "/" + exeName;
  const auto& key = platform::Protected().UpdatePublicKey;
  if (!key) {
    Report("Signature check failed: no trusted update key (UpdatePublicKey) configured");
    return;
  }
  std::string program, signature;
  if (!platform::ReadWholeFile(newExe, program)) {
    Report("Signature check failed: " + exeName + " is not in the update");
    return;
  }
  if (!platform::ReadWholeFile(newExe + platform::kSignatureSuffix, signature)) {
    Report("Signature check failed: " + exeName + platform::kSignatureSuffix +
           " is not in the update");
    return;
  }
  const platform::SignatureCheck check = platform::VerifySignature(program, signature, *key);
  if (!check.ok) {
    Report("Signature check failed: " + check.reason);
    return;
  }
  // Only forward: an older signed program may bring back a fixed fault, and
  // a host that repeats "U" must not reinstall in a loop. The version read
  // is inside the bytes just verified. Both refusals hold for every later
  // "U" with the same package, so the request is dropped.
  if (!ForThisProcessor(program) || !NewerVersion(program, exePath)) {
    platform::RemoveFileDurable(dir + kAutoUpdateIni);
    return;
  }

  // 3. The previous program file gets its backup name as a second name, so
  // the program file name never lacks a whole program, at no moment.
  std::string err;
  if (!platform::AddFileNameDurable(exePath, backupPath, &err)) {
    texts::Log("Autoupdate: " + err, 0);
    Report("Rename file failed");
    return;
  }
  if (!platform::RemoveFileDurable(dir + kAutoUpdateIni, &err)) {
    texts::Log("Autoupdate: " + err, 0);
    Report("Delete file failed");
    return;
  }
  Report("Copy " + newExe + " " + exeName);
  const int mode = platform::FileMode(exePath);
  if (!platform::WriteFileAtomic(exePath, program, &err, mode >= 0 ? mode : 0755)) {
    // The replacement is all or nothing: the previous program file is still
    // there under its own name.
    texts::Log("Autoupdate: " + err, 0);
    Report("Copy file failed");
    return;
  }
  FRestartRequested = true;
  Report("Restarting...");
  QThread::msleep(3000);
  RequestRestart();
}

// ---------------------------------------------------------------------------
// TDlgAutoUpdate

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->move(x, y);
  l->adjustSize();
  return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int w) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setGeometry(x, y, w, 21);
  QFont f = e->font();
  f.setBold(true);
  e->setFont(f);
  e->setReadOnly(true);
  return e;
}

}  // namespace

TDlgAutoUpdate::TDlgAutoUpdate(QWidget* owner, IAutoUpdateHost* host)
    : TDlgBaseCE(owner, "Automatic software update"), FHost(host ? host : this) {
  setObjectName("DlgAutoUpdate");
  FTargetDir = platform::ProgramFolder();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 22, 0, 0);
  column->setSpacing(0);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setWidgetResizable(true);
  auto* box = new QWidget;
  box->setMinimumSize(220, 230);
  ScrollBox1->setWidget(box);
  column->addWidget(ScrollBox1, 1);

  labFtpServer = MakeLabel(box, "labFtpServer", "FTPServer", 6, 3);
  edftpserver = MakeEdit(box, "edftpserver", 6, 17, 130);
  labFtpServer1 = MakeLabel(box, "labFtpServer1", "Port", 144, 3);
  edFtpPort = new controls::TEditLong(box, "edFtpPort");
  edFtpPort->setGeometry(144, 17, 60, 21);
  edFtpPort->setAlignment(Qt::AlignRight);
  edFtpPort->setReadOnly(true);
  edFtpPort->setFocusPolicy(Qt::NoFocus);
  edFtpPort->SetWert(kDefaultPort);
  edFtpPort->hide();
  labFtpUser = MakeLabel(box, "labFtpUser", "FtpUser", 6, 39);
  edftpuser = MakeEdit(box, "edftpuser", 6, 53, 95);
  labFtpPasswd = MakeLabel(box, "labFtpPasswd", "Password", 109, 39);
  edftppasswd = MakeEdit(box, "edftppasswd", 109, 53, 95);
  edftppasswd->setEchoMode(QLineEdit::Password);
  labZipFile = MakeLabel(box, "labZipFile", "ZIP-File", 6, 76);
  edzipfile = MakeEdit(box, "edzipfile", 6, 90, 198);
  lbDownCount = MakeLabel(box, "lbDownCount", "0 kB", 8, 116);
  QFont bold = lbDownCount->font();
  bold.setBold(true);
  lbDownCount->setFont(bold);

  mLog = new QPlainTextEdit(box);
  mLog->setObjectName("mLog");
  mLog->setReadOnly(true);
  mLog->setGeometry(0, 130, 220, 100);

  panWait = new QFrame(box);
  panWait->setObjectName("panWait");
  panWait->setGeometry(0, 0, 220, 112);
  auto* waitLayout = new QVBoxLayout(panWait);
  waitLayout->setContentsMargins(0, 0, 0, 0);
  memWarning = new QPlainTextEdit(panWait);
  memWarning->setObjectName("memWarning");
  memWarning->setReadOnly(true);
  QFont warn = memWarning->font();
  warn.setBold(true);
  warn.setPointSize(16);
  memWarning->setFont(warn);
  QPalette red = memWarning->palette();
  red.setColor(QPalette::Text, Qt::red);
  memWarning->setPalette(red);
  memWarning->setPlainText(
      "Autoupdate running Please \ndo not press any key \nApplication will be \nrestarted "
      "automatically");
  waitLayout->addWidget(memWarning);
  panWait->hide();

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(50);
  btCancel = new QPushButton("Quit", Panel1);
  btCancel->setObjectName("btCancel");
  btCancel->setAutoDefault(false);
  btCancel->setGeometry(1, 1, 103, 48);
  btOK = new QPushButton("Start", Panel1);
  btOK->setObjectName("btOK");
  btOK->setAutoDefault(false);
  btOK->setGeometry(136, 1, 101, 48);
  column->addWidget(Panel1);

  connect(btCancel, &QPushButton::clicked, this, Reported([this] { btCancelClick(); }));
  connect(btOK, &QPushButton::clicked, this, Reported([this] { btOKClick(); }));
  connect(sbCloseApp, &QToolButton::clicked, this, Reported([this] { close(); }));

  tmrStart = new QTimer(this);
  tmrStart->setObjectName("tmrStart");
  tmrStart->setInterval(kStartDelayMs);
  connect(tmrStart, &QTimer::timeout, this, Reported([this] { tmrStartTimer(); }));
  tmrStart->start();

  // The designed places, for a screen wider than the design.
  for (QWidget* w : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) FBoxPlaces.Add(w);
  for (QWidget* w : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    FPanelPlaces.Add(w);
  }
  FormCreate();
  // Where the session covers a screen wider than the design, so does the
  // dialog.
  CoverWideScreen(this);
}

void TDlgAutoUpdate::resizeEvent(QResizeEvent* event) {
  TDlgBaseCE::resizeEvent(event);
  ScaleForScreen();
}

void TDlgAutoUpdate::ScaleForScreen() {
  const int target = DialogTouchTarget(this);
  if (target <= 0 && !FScaled) return;
  FScaled = true;
  // Across with the form; down so that the edit boxes, the smallest
  // targets, reach the touch size. The texts grow with the density.
  constexpr int kEditHeight = 21, kPanel = 50, kButton = 48, kLogTop = 130;
  const QSize box(220, 230);
  const double fonts = DialogFontScale(target);
  const double across = std::max(1.0, width() / double(kDesignWidth));
  const double down = std::max(1.0, double(target) / kEditHeight);
  const int head = ScaleHeadStrip(target);
  layout()->setContentsMargins(0, head, 0, 0);
  Panel1->setFixedHeight(std::max(kPanel, std::max(kButton, target) + kPanel - kButton));
  FPanelPlaces.Apply(across, 1.0, target, fonts);
  FBoxPlaces.Apply(across, down, target, fonts);
  // The log below the fields takes the room left, its designed height at
  // least.
  const int logTop = int(std::lround(kLogTop * down));
  const int logHeight =
      std::max(box.height() - kLogTop, height() - head - Panel1->height() - logTop);
  mLog->setGeometry(0, logTop, int(std::lround(box.width() * across)), logHeight);
  ScrollBox1->widget()->setMinimumSize(int(std::lround(box.width() * across)),
                                       logTop + box.height() - kLogTop);
  // The warning whole, in as large a font as fits its panel.
  const int inside =
      2 * (memWarning->frameWidth() + int(std::ceil(memWarning->document()->documentMargin()))) + 4;
  FitTextFont(memWarning, memWarning->toPlainText(), fonts,
              panWait->size() - QSize(inside, inside));
}

TDlgAutoUpdate::~TDlgAutoUpdate() = default;

void TDlgAutoUpdate::FormCreate() {
  ApplyMessageTexts();
}

void TDlgAutoUpdate::ApplyMessageTexts() {
  texts::DMMsg().AddHeader(kMsgForm, 1, u"Autoupdate");
  texts::ApplyFormCaption(kMsgForm, 2, this);
  texts::ApplyButtonText(kMsgForm, 3, btOK);
  texts::ApplyButtonText(kMsgForm, 4, btCancel);
  texts::ApplyLabelText(kMsgForm, 5, labFtpServer);
  texts::ApplyLabelText(kMsgForm, 6, labFtpUser);
  texts::ApplyLabelText(kMsgForm, 7, labFtpPasswd);
  memWarning->setPlainText(QString::fromStdU16String(
      texts::DMMsg().GetStdText(kMsgForm, 8, memWarning->toPlainText().toStdU16String())));
}

bool TDlgAutoUpdate::LoadUpdateSettings() {
  const std::string path = platform::ProgramFolder() + kAutoUpdateIni;
  const platform::IniFile ini(path);
  if (!ini.LoadError().empty()) return SetSettingsAside(ini.LoadError());
  std::string server = ini.ReadString(kAutoUpdateSection, "FTPSERVER", "");
  const auto colon = server.find(':');
  if (colon != std::string::npos) {
    const std::string port = server.substr(colon + 1, 10);
    try {
      edFtpPort->SetWert(platform::DigitsValue(port));
    } catch (const platform::Exception&) {
      return SetSettingsAside("the port \"" + port + "\" of FTPSERVER is no number");
    }
    server.resize(colon);
  }
  edftpserver->setText(platform::ToQString(server));
  edftpuser->setText(platform::ToQString(ini.ReadString(kAutoUpdateSection, "USER", "")));
  edftppasswd->setText(platform::ToQString(ini.ReadString(kAutoUpdateSection, "PASSWORT", "")));
  edzipfile->setText(platform::ToQString(ini.ReadString(kAutoUpdateSection, "ZIPFILE", "")));
  FExeFile = ini.ReadString(kAutoUpdateSection, "EXEFILE", "");
  FTargetDir = ini.ReadString(kAutoUpdateSection, "ZIELVERZEICHNIS", platform::ProgramFolder());
  FStartNewExe = ini.ReadBool(kAutoUpdateSection, "STARTNEWEXE", true);
  return true;
}

bool TDlgAutoUpdate::SetSettingsAside(const std::string& reason) {
  // Left in place, the file would open the dialog (and fail) on every
  // status tick; kept aside, whoever wrote it can still see what it said.
  const std::string dir = platform::ProgramFolder();
  const std::string path = dir + kAutoUpdateIni;
  const std::string aside = path + kAutoUpdateIniAsideSuffix;
  std::string err;
  const bool kept = platform::AddFileNameDurable(path, aside, &err);
  platform::RemoveFileDurable(path, &err);
  texts::Log(std::string("Autoupdate: ") + kAutoUpdateIni + " not used: " + reason +
                 (kept ? std::string("; kept as ") + kAutoUpdateIni + kAutoUpdateIniAsideSuffix
                       : "; removed"),
             0);
  return false;
}

void TDlgAutoUpdate::tmrStartTimer() {
  tmrStart->stop();
  btOKClick();
}

void TDlgAutoUpdate::btOKClick() {
  if (FWorkerRunning) return;
  if (edftpserver->text().isEmpty() || edftpuser->text().isEmpty() ||
      edftppasswd->text().isEmpty()) {
    return;
  }
  btOK->setEnabled(false);
  tmrStart->stop();
  SetRunning(true);
  auto* worker = new TThreadAutoUpdate(
      FHost, platform::FromQString(edftpserver->text()), platform::FromQString(edftpuser->text()),
      platform::FromQString(edftppasswd->text()), platform::FromQString(edzipfile->text()),
      edFtpPort->Wert(), Limits);
  connect(worker, &QThread::finished, this, Reported([this] { UpdateThreadDone(); }));
  FWorkerRunning = true;
  worker->start();
}

void TDlgAutoUpdate::btCancelClick() {
  close();
}

void TDlgAutoUpdate::SetRunning(bool on) {
  if (FRunning == on) return;
  FRunning = on;
  panWait->setVisible(on);
  edftpserver->setVisible(!on);
  edzipfile->setVisible(!on);
  edftpuser->setVisible(!on);
  edftppasswd->setVisible(!on);
  btCancel->setEnabled(!on);
}

void TDlgAutoUpdate::AddLogLine(const std::string& text) {
  mLog->appendPlainText(platform::ToQString(text));
}

void TDlgAutoUpdate::ShowDownloadCount(int64_t bytes) {
  const int64_t kb = bytes / 1024;
  lbDownCount->setText(QString("Downloading.. ") + (kb != 0 ? QString::number(kb) : QString()) +
                       " kB");
  lbDownCount->adjustSize();
}

void TDlgAutoUpdate::AutoUpdateLog(const std::string& text, bool restart) {
  AddLogLine(text);
  FRestartAnnounced = restart;
}

void TDlgAutoUpdate::AutoUpdateProgress(int64_t bytes) {
  ShowDownloadCount(bytes);
}

void TDlgAutoUpdate::UpdateThreadDone() {
  FWorkerRunning = false;
  AddLogLine("THREAD END");
  texts::Log("Autoupdate: THREAD END", 1);
  SetRunning(true);
  // Whichever window has the focus: a run that ended must not start again
  // from the file, and a restart must not wait for the operator.
  platform::RemoveFileDurable(platform::ProgramFolder() + kAutoUpdateIni);
  btCancel->setEnabled(true);
  if (FRestartAnnounced) {
    // The start timer stays off: the dialog is about to be freed, and a
    // second run must never begin from it.
    btOK->setEnabled(true);
    close();
  }
}

void TDlgAutoUpdate::closeEvent(QCloseEvent* event) {
  // The worker calls back into this dialog until it has ended.
  if (FWorkerRunning) {
    event->ignore();
    return;
  }
  TDlgBaseCE::closeEvent(event);
}

void TDlgAutoUpdate::done(int result) {
  if (FWorkerRunning) return;
  TDlgBaseCE::done(result);
}
