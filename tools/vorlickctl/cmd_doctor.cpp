// vorlickctl doctor: whether a device is ready to run the terminal, one line
// per check ("OK", "WARN" or "FAIL", the check's name, what was found and,
// when something is wrong, what to do). Exit status 0 when no check fails.
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "command.h"
#include "core/link/outbox.h"
#include "core/link/tlscheck.h"
#include "device/scanner/barcodereader.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/socket.h"
#include "setup/keymap/keymap.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcheck.h"
#include "setup/settings/setupcore.h"
#include "texts/log.h"

namespace {

constexpr const char* kName = "doctor";

enum class Verdict { Ok, Warn, Fail };

struct Report {
  int failures = 0;
  void Line(Verdict v, const std::string& check, const std::string& text) {
    // The OK word carries two spaces so all three verdicts are four characters wide; with
    // std::left and setw(10) the check names pad to one column. For example, a failing host check
    // prints "FAIL  host       " followed by the text. std::left stays set on std::cout for later
    // output.
    const char* word = v == Verdict::Ok ? "OK  " : v == Verdict::Warn ? "WARN" : "FAIL";
    // Only failures are counted, so any number of WARN lines still leaves the exit status at 0.
    if (v == Verdict::Fail) ++failures;
    std::cout << word << "  " << std::left << std::setw(10) << check << " " << text << "\n";
  }
};

// What to do about a file this user may not read: the terminal's user can,
// when it is in the file's group.
std::string CannotRead(const std::string& path) {
  // The group hint is left out when the file has no group name or belongs to root, since joining
  // root's group is not advice to give.
  const std::string group = platform::FileGroupName(path);
  return "cannot read " + path +
         " (no read access for this user); run doctor as the terminal's user" +
         (group.empty() || group == "root" ? std::string()
                                           : ", as a member of the group " + group) +
         " or as root";
}

// The settings as the setup rule sees them (setupcheck.h): what is missing
// fails, since the terminal does not connect without it; what is only not as
// required warns, since the terminal connects with it but the setup dialog
// does not close on it.
bool CheckSettings(Report& r, const TVorlickSetup& s) {
  const std::string ini = TSetupCore::IniPath();
  // A settings file that is absent is not an error here: CheckSetup then judges whatever ReadSetup
  // produced without it. Only a file that exists but cannot be read stops the check, and returning
  // false makes the host and TLS checks report "not checked".
  if (!platform::FileMissing(ini) && !platform::MayRead(ini)) {
    r.Line(Verdict::Fail, "settings", CannotRead(ini));
    return false;
  }
  const auto problems = CheckSetup(s);
  if (problems.empty()) {
    r.Line(Verdict::Ok, "settings",
           "server " + s.Server + ", port " + std::to_string(s.Port) + ", scanner ID " + s.ID);
    return true;
  }
  const std::string where =
      "; set it in the setup dialog, with a configuration barcode or in " + ini;
  for (const auto& p : problems) {
    if (p.Missing) {
      r.Line(Verdict::Fail, "settings", p.Text + ": the terminal does not connect" + where);
    } else {
      r.Line(
          Verdict::Warn, "settings",
          p.Text + ": the terminal connects, but the setup dialog does not close with it" + where);
    }
  }
  // The return value gates CheckHost and CheckTls. Warnings alone can still let the terminal
  // connect, so CanConnect decides from the problems rather than from their being present.
  return CanConnect(problems);
}

void CheckHost(Report& r, TSetupCore& core, bool connects, int timeoutMs) {
  const TVorlickSetup& s = core.FSetup;
  if (!connects) {
    r.Line(Verdict::Warn, "host", "not checked: the settings are incomplete");
    return;
  }
  // The host is taken from core.GetServer(), not from s.Server, while the port comes from the
  // settings.
  const std::string server = core.GetServer();
  const std::string where = server + ":" + std::to_string(s.Port);
  uint32_t address = 0;
  // A literal IPv4 address is used as it is; only otherwise is the name looked up. Either way the
  // target is an IPv4 address.
  if (!platform::ParseIPv4(server, address) && !platform::LookupIPv4(server, address)) {
    r.Line(Verdict::Fail, "host",
           where + ": host not found; check the server name and the device's name service");
    return;
  }
  // The time measured covers socket creation and the connect attempt, and it is reported for
  // success and failure alike.
  const auto started = std::chrono::steady_clock::now();
  platform::SocketHandle socket = platform::CreateStreamSocket();
  // If no socket can be created, ok is false, and the error read next describes the creation
  // rather than a connect.
  const bool ok =
      socket != platform::kNoSocket &&
      platform::ConnectSocket(socket, address, static_cast<uint16_t>(s.Port), timeoutMs);
  // The error is read before CloseSocket so that the text printed describes the connect and not
  // the close.
  const int error = platform::LastSocketError();
  platform::CloseSocket(socket);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  // The resolved address is appended in parentheses only when it differs from what was configured.
  // A server given as an address prints once, and a name prints with the address it resolved to.
  const std::string target = where + (server.empty() || platform::FormatIPv4(address) == server
                                          ? ""
                                          : " (" + platform::FormatIPv4(address) + ")");
  if (ok) {
    r.Line(Verdict::Ok, "host", target + " accepts connections (" + std::to_string(ms) + " ms)");
  } else {
    r.Line(
        Verdict::Fail, "host",
        target + ": " + platform::SocketErrorText(error) + " after " + std::to_string(ms) +
            " ms; check that the host application runs and that the network lets the port through");
  }
}

// With TLS on: a handshake with the host, judged as the terminal judges it;
// nothing is sent.
void CheckTls(Report& r, TSetupCore& core, bool connects, int timeoutMs) {
  const TVorlickSetup& s = core.FSetup;
  // With TLS off, this check prints no line at all.
  if (!s.Tls) return;
  if (!connects) {
    r.Line(Verdict::Warn, "tls", "not checked: the settings are incomplete");
    return;
  }
  const std::string server = core.GetServer();
  const std::string where = server + ":" + std::to_string(s.Port);
  // The pins in force come from the core, so the judgement uses the same pins the terminal would
  // use.
  const TTlsSettings tls{true, s.TlsCaFile, core.TlsPinsInForce()};
  QSslConfiguration config;
  // A configuration that cannot be built, such as an unusable CA file, fails before any connection
  // is tried.
  if (auto refusal = MakeTlsConfiguration(tls, where, config)) {
    r.Line(Verdict::Fail, "tls", refusal->Text);
    return;
  }
  std::unique_ptr<QCoreApplication> app;
  // QSslSocket needs an application object. One is made only when none exists, and argc and argv
  // are static because Qt requires them to outlive the application object. Since app is declared
  // before socket, the socket is destroyed first.
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "vorlickctl";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QSslSocket socket;
  socket.setSslConfiguration(config);
  std::optional<TTlsRefusal> refusal;
  // Certificate errors are judged by the terminal's own rule. Accepted errors are ignored so the
  // handshake goes on; otherwise refusal keeps the reason and the handshake fails.
  QObject::connect(&socket, &QSslSocket::sslErrors, [&](const QList<QSslError>& errors) {
    refusal = JudgeTlsErrors(errors, socket.peerCertificate(), tls, server, where);
    if (!refusal) socket.ignoreSslErrors(errors);
  });
  socket.connectToHostEncrypted(QString::fromStdString(server), static_cast<quint16>(s.Port));
  const bool up = socket.waitForEncrypted(timeoutMs);
  // The pin is judged only after a completed handshake that was not already refused.
  if (up && !refusal) refusal = JudgeTlsPin(socket.peerCertificate(), tls, where);
  // The error text and the protocol are read before abort() closes the socket.
  const std::string reason = socket.errorString().toStdString();
  const bool tls13 = socket.sessionProtocol() == QSsl::TlsV1_3;
  socket.abort();
  // A refusal is reported in place of the bare handshake failure it causes, because its text names
  // the cause.
  if (refusal) {
    r.Line(Verdict::Fail, "tls", refusal->Text);
  } else if (!up) {
    r.Line(Verdict::Fail, "tls",
           PlaintextAnswer(reason)
               ? "host " + where + " does not answer in TLS (is TLS turned on at the host?)"
               : "TLS handshake with " + where + " failed: " + reason +
                     " (is TLS turned on at the host?)");
  } else {
    r.Line(Verdict::Ok, "tls",
           where + std::string(tls13 ? " speaks TLS 1.3" : " speaks TLS 1.2") +
               ", its certificate " +
               (tls.Pins.empty() ? "is signed by a trusted authority" : "carries a pinned key"));
  }
}

void CheckProtected(Report& r) {
  const std::string path = platform::ProtectedConfigPath();
  // When the file exists but cannot be read, nothing more is reported. A missing file, by
  // contrast, goes on and is judged by its defaults.
  if (!platform::FileMissing(path) && !platform::MayRead(path)) {
    // Nothing in it can be judged: no advice about values it may well set.
    r.Line(Verdict::Fail, "protected",
           CannotRead(path) +
               " (a terminal run by this user would use the published defaults and install no "
               "update); the password, unlock sequence and update key are not checked");
    return;
  }
  // For a missing file the loaded configuration has none of its values set, so the password,
  // unlock and update checks below warn about the defaults.
  const platform::ProtectedConfig cfg = platform::LoadProtectedConfig(path);
  const auto mode = platform::FilePermissions(path);
  // No permissions means the file does not exist.
  if (!mode) {
    r.Line(Verdict::Warn, "protected",
           path +
               " does not exist: the published default password and unlock sequence are in "
               "force; create it (mode 600 or 640) with your own values");
  } else if ((*mode & 07) != 0) {
    // Any bit in the low octal digit fails this check. For example, 0644 masks to 4 and fails,
    // while 0640 passes and is reported as "and group only".
    r.Line(Verdict::Fail, "protected",
           path + " can be read by every user of the device (mode " +
               (std::ostringstream() << std::oct << *mode).str() + "); chmod o-rwx " + path);
  } else {
    r.Line(Verdict::Ok, "protected",
           path + " is readable by its owner" +
               std::string((*mode & 070) ? " and group only" : " only"));
  }
  if (!cfg.AdminPassword) {
    r.Line(Verdict::Warn, "password",
           "the administrator password is the published default; set AdminPassword in " + path);
  } else {
    r.Line(Verdict::Ok, "password", "the administrator password is the site's own");
  }
  if (!cfg.UnlockSequence) {
    r.Line(Verdict::Warn, "unlock",
           "the unlock tap sequence is the published default; set UnlockSequence in " + path);
  } else if (!platform::ValidUnlockSequence(*cfg.UnlockSequence)) {
    r.Line(Verdict::Fail, "unlock",
           "UnlockSequence is not six digits from 1 to 8, so setup cannot be unlocked by taps; "
           "correct it in " +
               path);
  } else {
    r.Line(Verdict::Ok, "unlock", "the unlock tap sequence is the site's own");
  }
  if (!cfg.UpdatePublicKey) {
    r.Line(Verdict::Warn, "update",
           "no UpdatePublicKey: the terminal installs no update; add the signer's public key to " +
               path + " (vorlickctl keygen makes a pair)");
  } else if (!platform::ValidUpdatePublicKey(*cfg.UpdatePublicKey)) {
    r.Line(Verdict::Fail, "update",
           "UpdatePublicKey is not a public key of 64 hex digits; correct it in " + path);
  } else {
    r.Line(Verdict::Ok, "update", "updates are accepted when signed by the configured key");
  }
  // The limit shown is the default both when UpdateMaxBytes is absent and when it cannot be used;
  // the second case also warns.
  const uint64_t maxBytes = cfg.UpdateMaxBytes.value_or(platform::kDefaultUpdateMaxBytes);
  const std::string limit = "an update unpacks to at most " + std::to_string(maxBytes) +
                            " bytes (UpdateMaxBytes " + (cfg.UpdateMaxBytes ? "set" : "default") +
                            ")";
  if (cfg.UpdateMaxBytesUnusable) {
    r.Line(Verdict::Warn, "update",
           "UpdateMaxBytes is not a number of bytes, so " + limit + "; correct it in " + path);
  } else {
    r.Line(Verdict::Ok, "update", limit);
  }
  if (cfg.UpdateAllowDowngrade) {
    r.Line(Verdict::Warn, "update",
           "UpdateAllowDowngrade=1: an older signed version is installed too, also one with a "
           "known fault; remove it from " +
               path + " once the roll-back is done");
  } else {
    r.Line(Verdict::Ok, "update",
           "only newer versions are installed (UpdateAllowDowngrade default)");
  }
  // A key that is set but too short fails. No key at all prints no line.
  if (cfg.ConfigCodeKey && !configcode::UsableKey(*cfg.ConfigCodeKey)) {
    r.Line(Verdict::Fail, "configcode",
           "ConfigCodeKey is shorter than " + std::to_string(configcode::kMinKeyLength) +
               " characters: the terminal refuses it and every configuration barcode; "
               "set a longer key in " +
               path);
  }
}

void CheckFolder(Report& r) {
  const std::string folder = platform::ProgramFolder();
  if (platform::MayWrite(folder)) {
    r.Line(Verdict::Ok, "folder", folder + " is writable (settings, log, updates)");
  } else {
    r.Line(Verdict::Fail, "folder",
           folder +
               " is not writable: settings, the log and updates cannot be stored; give the "
               "terminal's user write access (see docs/deploy.md)");
  }
  const std::string log = texts::LogFilePath();
  const bool exists = platform::FilePermissions(log).has_value();
  // An existing log must itself be writable. A log that does not exist yet only needs a writable
  // folder so that it can be created.
  if (exists ? platform::MayWrite(log) : platform::MayWrite(folder)) {
    r.Line(Verdict::Ok, "log", log + (exists ? " is writable" : " can be created"));
  } else {
    r.Line(Verdict::Fail, "log",
           log +
               " cannot be written: log lines go to standard error only; give the terminal's "
               "user write access to it");
  }
}

// Only for a terminal with acknowledged delivery, or one that left an
// outbox: what waits for the host. Read only: the terminal may be running.
void CheckDelivery(Report& r, const TVorlickSetup& s) {
  const std::string path = platform::ProgramFolder() + TOutbox::kFileName;
  const bool exists = !platform::FileMissing(path);
  // With plain delivery and no outbox left over, this check is silent.
  if (!s.AcknowledgedDelivery && !exists) return;
  // Without an outbox, acknowledged delivery is judged only on whether the folder lets one be
  // made.
  if (!exists) {
    if (platform::MayWrite(platform::ProgramFolder())) {
      r.Line(Verdict::Ok, "delivery", "acknowledged; the outbox " + path + " is made at start");
    } else {
      r.Line(Verdict::Fail, "delivery",
             "acknowledged, but " + path +
                 " cannot be made: messages go unacknowledged; give the terminal's user write "
                 "access to the folder");
    }
    return;
  }
  // The check returns the void result of Line to end the check in one statement.
  if (!platform::MayRead(path)) return r.Line(Verdict::Fail, "delivery", CannotRead(path));
  TOutbox outbox;
  std::string error, notice;
  if (!outbox.Open(path, &error, &notice, true)) {
    return r.Line(Verdict::Fail, "delivery", "cannot read the outbox: " + error);
  }
  const std::string mode = s.AcknowledgedDelivery ? "acknowledged" : "plain (an outbox is left)";
  // The notice from opening the outbox is passed on as a warning, and the checks below continue.
  if (!notice.empty()) r.Line(Verdict::Warn, "delivery", notice);
  const auto permissions = platform::FilePermissions(path);
  // Any group or other bit warns. For example, 0600 passes and 0640 warns.
  if (permissions && (*permissions & 077) != 0) {
    r.Line(Verdict::Warn, "delivery",
           path +
               " is readable by others, and holds the session's secret: the terminal makes "
               "it private at its next start (or chmod 600 it)");
  }
  // An outbox that can be read but not written fails, yet the count below is still reported.
  if (!platform::MayWrite(path)) {
    r.Line(Verdict::Fail, "delivery",
           path +
               " is not writable: the terminal cannot keep messages; give the terminal's "
               "user write access to it");
  }
  const size_t waiting = outbox.Count();
  // Messages().front() below is reached only when waiting is not zero.
  if (waiting == 0) {
    r.Line(Verdict::Ok, "delivery", mode + ", nothing waits for the host");
    return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The age is in whole seconds of the front message and is clamped at zero when its time lies
  // ahead of this clock.
  const int64_t age = std::max<int64_t>(0, now - outbox.Messages().front().TimeMs) / 1000;
  // The check fails at 80% of the limit. For a limit of 100, 80 waiting messages fail (400 >=
  // 400), while 79 only warn (395 < 400).
  r.Line(waiting * 5 >= TOutbox::kMaxMessages * 4 ? Verdict::Fail : Verdict::Warn, "delivery",
         mode + ", " + std::to_string(waiting) + " message(s) of at most " +
             std::to_string(TOutbox::kMaxMessages) + " wait for the host, the oldest made " +
             std::to_string(age) +
             " s ago: they go when the host is reached (see the host "
             "check above)");
}

// Only for an installation with a key map: its lines the terminal refuses.
void CheckKeyMap(Report& r) {
  const std::string path = platform::ProgramFolder() + keymap::kKeyMapFileName;
  const platform::ProtectedConfig cfg =
      platform::LoadProtectedConfig(platform::ProtectedConfigPath());
  keymap::TKeyMapFile file;
  std::string why;
  const bool read = keymap::ReadKeyMapFile(path, file, why);
  // The check is skipped only when the file cannot be read and the protected configuration has no
  // map lines. An unread file adds its default, empty text.
  if (!read && cfg.KeyMapLines.empty()) return;
  keymap::TKeyMap map;
  // Refused lines from both sources are added together, and the mapped keys from both are counted
  // in Size.
  const size_t refused = map.AddText(file.text).size() + map.AddProtected(cfg.KeyMapLines).size();
  // A nonzero cut position in either source means text beyond the limit was not read.
  if (file.cutAt != 0 || cfg.KeyMapCutAt != 0) {
    r.Line(Verdict::Warn, "keymap",
           "the map is larger than the terminal reads (" + std::to_string(keymap::kMaxKeyMapBytes) +
               " bytes): see vorlickctl keymap check " + path);
  }
  if (refused == 0) {
    r.Line(Verdict::Ok, "keymap", std::to_string(map.Size()) + " keys mapped");
    return;
  }
  r.Line(Verdict::Warn, "keymap",
         std::to_string(refused) +
             " map line(s) refused, their keys keep their usual action; "
             "see vorlickctl keymap check " +
             path + " (and --protected " + platform::ProtectedConfigPath() + ")");
}

void CheckScanner(Report& r) {
  const std::string path = platform::ProgramLibraryPath(device::ReaderLibraryName());
  platform::DynLib lib;
  if (!lib.Open(path)) {
    r.Line(Verdict::Fail, "scanner",
           "adapter " + path + " cannot be loaded (" + lib.ErrorText() +
               "); install the scanner adapter for this device (see docs/scanner.md)");
    return;
  }
  std::string missing;
  // The names of all missing entry points are collected, each preceded by a blank, so one line
  // lists them all.
  for (const char* entry : {"InitScanner", "FinishScanner", "RegisterCallBack"}) {
    if (lib.Symbol(entry) == nullptr) missing += std::string(" ") + entry;
  }
  if (!missing.empty()) {
    r.Line(Verdict::Fail, "scanner",
           "adapter " + path + " lacks the entry points" + missing +
               "; it is not a scanner adapter for this terminal");
    return;
  }
  r.Line(Verdict::Ok, "scanner", "adapter " + path + " loads and has its entry points");
  // The line-reading adapter names its serial device or FIFO in a file
  // beside it.
  if (device::ReaderLibraryName().rfind("readersymbol", 0) != 0) return;
  const std::string conf = platform::ProgramFolder() + "readersymbol.conf";
  // An unreadable file gets the access advice. A missing file falls through to the failed open
  // below with the Device=PATH advice.
  if (!platform::FileMissing(conf) && !platform::MayRead(conf)) {
    r.Line(Verdict::Fail, "scanner", CannotRead(conf));
    return;
  }
  std::ifstream in(conf);
  if (!in) {
    r.Line(Verdict::Fail, "scanner",
           conf +
               " cannot be read: the adapter opens no scanner; write Device=PATH into it (see "
               "docs/scanner.md)");
    return;
  }
  // As the adapter reads it: "Key=Value", keys in any letter case.
  auto trim = [](std::string t) {
    const auto b = t.find_first_not_of(" \t\r");
    const auto e = t.find_last_not_of(" \t\r");
    // Only blanks, tabs and CR are cut from both ends. For example, "  Device \r" becomes
    // "Device", and a string made only of those characters becomes empty.
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  std::string line, device;
  // Lines without '=' are skipped, and a later Device line replaces an earlier one.
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "device") device = trim(line.substr(eq + 1));
  }
  if (device.empty()) {
    r.Line(Verdict::Fail, "scanner",
           conf + " names no device; add Device=PATH (see docs/scanner.md)");
  } else if (platform::FileMissing(device)) {
    r.Line(Verdict::Fail, "scanner",
           "the scanner device " + device + " named in " + conf +
               " does not exist; connect the scanner or create the FIFO (mkfifo " + device + ")");
  } else if (!platform::MayRead(device)) {
    r.Line(Verdict::Fail, "scanner", "scanner device: " + CannotRead(device));
  } else {
    r.Line(Verdict::Ok, "scanner", "scanner device " + device);
  }
}

// The display the terminal would use: Wayland, a local X server, or one the
// session will set although this shell has none.
void CheckDisplay(Report& r) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (wayland != nullptr && *wayland != '\0') {
    // A relative Wayland name lies under XDG_RUNTIME_DIR. When that variable is unset the name is
    // taken from the root. A Wayland name without a socket falls through to the X checks.
    const std::string socket =
        wayland[0] == '/' ? wayland : std::string(runtime ? runtime : "") + "/" + wayland;
    if (platform::IsSocket(socket)) {
      r.Line(Verdict::Ok, "display", std::string("Wayland display ") + wayland);
      return;
    }
  }
  const char* x = std::getenv("DISPLAY");
  if (x != nullptr && *x != '\0') {
    const std::string d = x;
    // Only local displays, which start with ':', are checked against a socket.
    if (d[0] != ':') {
      r.Line(Verdict::Ok, "display", "remote X display " + d + " (not checked from here)");
      return;
    }
    // The display number runs up to the screen part. For example, ":1.0" gives "1", and ":0",
    // having no '.', makes npos - 1 the length, which takes the rest and gives "0".
    const std::string number = d.substr(1, d.find('.') - 1);
    if (platform::IsSocket("/tmp/.X11-unix/X" + number)) {
      r.Line(Verdict::Ok, "display", "X display " + d);
    } else {
      r.Line(
          Verdict::Fail, "display",
          "DISPLAY is " + d + " but no X server listens there; start the device's desktop session");
    }
    return;
  }
  // With no DISPLAY in this shell, a running server on display 0 is accepted.
  if (platform::IsSocket("/tmp/.X11-unix/X0")) {
    r.Line(Verdict::Ok, "display",
           "X display :0 runs (this shell has no DISPLAY; the terminal's session sets it)");
    return;
  }
  r.Line(Verdict::Fail, "display",
         "no X or Wayland display: the terminal needs a graphical session; start one (see "
         "docs/deploy.md)");
}

int RunDoctor(const vorlickctl::Invocation& call) {
  if (!call.args.empty()) {
    return vorlickctl::UsageError(kName, "unexpected argument '" + call.args[0] + "'");
  }
  int timeoutMs = 3000;
  if (call.Has("timeout")) {
    const std::string t = call.Value("timeout");
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // strtol leaves end on the first non-digit, so "3000ms" is refused. An empty value is refused
    // explicitly.
    if (t.empty() || *end != '\0' || v < 1 || v > 600000) {
      return vorlickctl::UsageError(kName, "--timeout takes milliseconds from 1 to 600000");
    }
    timeoutMs = static_cast<int>(v);
  }
  if (call.Has("dir")) {
    const std::string dir = call.Value("dir");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "vorlickctl doctor: " << dir
                << " is no folder; give the folder that holds the terminal program\n";
      return vorlickctl::kExitFailed;
    }
    // Setting the program file to PROGRAMDIR/vorlick makes every ProgramFolder, settings, log and
    // outbox path below refer to that installation. It must happen before the setup is read.
    platform::OverrideProgramFile(
        (std::filesystem::absolute(dir) / "vorlick").lexically_normal().string());
  } else {
    // The terminal beside this program: its log, not one named after vorlickctl.
    platform::OverrideProgramFile(platform::ProgramFolder() + "vorlick");
  }

  Report r;
  // The warning does not count as a failure, but it tells the reader that the write checks that
  // follow describe the super-user.
  if (platform::IsSuperUser()) {
    r.Line(Verdict::Warn, "user",
           "running as the super-user: the write checks below hold for it, not for the "
           "terminal's user; run doctor as that user (sudo -u USER vorlickctl doctor)");
  }
  // The setup is read with ReadOnly so that the check does not write the settings file.
  TSetupCore core({.ReadOnly = true});
  core.ReadSetup();
  // The order matters: the settings result gates the host and TLS checks, and the delivery text
  // refers to the host check printed above it.
  const bool connects = CheckSettings(r, core.FSetup);
  CheckHost(r, core, connects, timeoutMs);
  CheckTls(r, core, connects, timeoutMs);
  CheckProtected(r);
  CheckFolder(r);
  CheckDelivery(r, core.FSetup);
  CheckKeyMap(r);
  CheckScanner(r);
  CheckDisplay(r);
  // The summary line repeats the failure count; warnings are not counted.
  std::cout << (r.failures == 0 ? "ready"
                                : "not ready: " + std::to_string(r.failures) + " check(s) failed")
            << "\n";
  return r.failures == 0 ? vorlickctl::kExitOk : vorlickctl::kExitFailed;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--dir PROGRAMDIR] [--timeout MS]",
                   "check whether this device is ready to run the terminal",
                   {{"dir", "PROGRAMDIR", "the installation's program folder (default: this one)"},
                    {"timeout", "MS", "time limit of the host connection test (default 3000)"}},
                   &RunDoctor);
