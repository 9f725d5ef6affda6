// vorlickctl ftpget: fetches one file from an update server the way a
// terminal's self-update does (login, folder change, passive binary
// download), so an administrator can try a server before any terminal does.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "command.h"
#include "platform/atomicfile.h"
#include "platform/console.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "update/tcpip.h"

namespace vorlickctl {
namespace {

constexpr const char* kName = "ftpget";

// Keeps the text up to the first LF and drops one CR before it, so "s3\r\nmore" gives "s3". Text
// with no LF is kept whole. A line ending left by an editor therefore never becomes part of the
// password.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Exact, case-sensitive match: "Anonymous" is treated as a named user and is asked for a password.
bool IsAnonymous(const std::string& user) {
  return user == "ftp" || user == "anonymous";
}

// The password: from the file, else typed (without echo on a terminal) or
// read as one line from standard input.
bool GetPassword(const std::string& file, const std::string& user, const std::string& host,
                 std::string& password) {
  // A password file wins over every other source, even for the anonymous users.
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "vorlickctl ftpget: cannot read the password file " << file << ": "
                << std::strerror(errno) << "\n";
      return false;
    }
    // Read in binary so that a CRLF ending reaches FirstLine intact and its CR is stripped there.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    password = FirstLine(text);
    return true;
  }
  // Anonymous logins get the fixed password from T_FTP without any prompt.
  if (IsAnonymous(user)) {
    password = T_FTP::kAnonymousPassword;
    return true;
  }
  // The prompt goes to standard error and only when standard input is a terminal, so piped input
  // gets no prompt and standard output stays free of it.
  const bool terminal = platform::IsTerminal(platform::StdStream::In);
  if (terminal) std::cerr << "Password for " << user << " on " << host << ": " << std::flush;
  const bool got = platform::ReadSecretLine(password);
  // Typed input is not echoed, so the newline the user pressed is not shown; this one ends the
  // prompt line.
  if (terminal) std::cerr << "\n";
  if (!got) {
    std::cerr << "vorlickctl ftpget: no password given; type it when asked, or use "
                 "--password-file F\n";
    return false;
  }
  return true;
}

// What to check, by kind of failure.
std::string Advice(const std::exception& e) {
  // FTP reply codes are sorted by what the user can change: 530, 331 and 332 at this point mean
  // the login was not accepted, and 550 means the file is unavailable.
  if (auto* pe = dynamic_cast<const EProtocolError*>(&e)) {
    switch (pe->Code()) {
      case 530:
      case 331:
      case 332:
        return "check --user and the password";
      case 550:
        return "check --dir and FILE: they must name an existing file on the server";
      case 999:
        return "the server broke off or is no FTP server; check HOST and --port";
      default:
        return "the server refused (FTP reply " + std::to_string(pe->Code()) + "); check its log";
    }
  }
  if (dynamic_cast<const ESocketError*>(&e)) {
    return "check HOST and --port, and that the FTP server runs and is reachable";
  }
  // Other failures are recognised only by the start of their message, so these prefixes must match
  // the wording of the exceptions thrown elsewhere; rfind(x, 0) == 0 is a prefix test.
  std::string message = e.what();
  if (message.rfind("Timed out", 0) == 0) {
    if (message.find("whole download") != std::string::npos) {
      return "the download took too long; check the server's speed, or allow more with "
             "--max-time";
    }
    return "the server did not answer in time; check it, or allow more with --timeout";
  }
  if (message.rfind("Couldn't resolve", 0) == 0) return "check the host name";
  return "check the server, FILE and OUT";
}

// Progress of a download of known size on standard error: one updating
// line on a terminal, a line per tenth otherwise.
class Progress {
 public:
  // Whether standard error is a terminal is decided once, here.
  explicit Progress(std::string file)
      : file_(std::move(file)), tty_(platform::IsTerminal(platform::StdStream::Err)) {}

  void Update(int64_t done, int64_t total) {
    // An unknown or zero total shows nothing, which also keeps the division below from dividing by
    // zero.
    if (total <= 0) return;
    // Clamped at 100 in case more arrives than announced; for example, 5,300,000 of 10,000,000
    // bytes gives 53.
    int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
    auto now = std::chrono::steady_clock::now();
    if (tty_) {
      // On a terminal the line is redrawn when the percentage changes, and otherwise at most every
      // 200 ms to refresh the megabyte counts.
      if (percent == last_percent_ && now - last_shown_ < std::chrono::milliseconds(200)) return;
      char line[160];
      // The leading CR returns to the start of the same line, so each draw overwrites the last
      // one; open_ records that the line still lacks its newline.
      std::snprintf(line, sizeof line, "\r%s: %3d%% (%.1f of %.1f MB)", file_.c_str(), percent,
                    static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
      std::cerr << line << std::flush;
      open_ = true;
    } else {
      // Without a terminal, a line is printed only when a new tenth is reached: 19 to 20 prints,
      // 20 to 21 does not.
      if (percent / 10 == last_percent_ / 10) return;
      std::cerr << file_ << ": " << percent << "%\n";
    }
    last_percent_ = percent;
    last_shown_ = now;
  }
  // Ends an updating line before other output.
  void Break() {
    if (open_) std::cerr << "\n";
    open_ = false;
  }

 private:
  std::string file_;
  bool tty_;
  bool open_ = false;
  // A value of -1 means nothing has been shown yet, so the first terminal update always draws.
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point last_shown_;
};

// Every option is checked before the password is asked for or OUT is touched, so a usage error
// leaves nothing behind.
int RunFtpGet(const Invocation& call) {
  const Args& args = call.args;
  const std::string port_text = call.Value("port", "21");
  const std::string user = call.Value("user", "ftp");
  const std::string password_file = call.Value("password-file");
  const std::string dir = call.Value("dir", "update/CE");
  const std::string timeout_text = call.Value("timeout", "30");
  if (call.Has("password")) {
    return UsageError(kName,
                      "--password is not accepted: the password never goes on the command line; "
                      "use --password-file F or type it when asked");
  }
  if (args.size() != 3) return UsageError(kName, "HOST, FILE and OUT are needed");
  int32_t port = 0, timeout = 0;
  if (!platform::TryStrToInt(port_text, port) || port < 1 || port > 65535) {
    return UsageError(kName, "--port needs a number from 1 to 65535");
  }
  if (!platform::TryStrToInt(timeout_text, timeout) || timeout < 1 || timeout > 3600) {
    return UsageError(kName, "--timeout needs seconds from 1 to 3600");
  }
  // Stays 0 without --max-time; the option help calls that no limit.
  int32_t max_time = 0;
  if (call.Has("max-time") && (!platform::TryStrToInt(call.Value("max-time"), max_time) ||
                               max_time < 1 || max_time > 86400)) {
    return UsageError(kName, "--max-time needs seconds from 1 to 86400");
  }
  const std::string& host = args[0];
  const std::string& file = args[1];
  const std::string& out = args[2];

  std::string password;
  // The password is obtained before OUT is opened, so a missing password creates no temporary
  // file.
  if (!GetPassword(password_file, user, host, password)) return kExitFailed;

  // Written beside OUT and put in place durably only when complete.
  platform::AtomicFile target;
  std::string open_error;
  if (!target.Open(out, platform::AtomicFile::kKeepMode, &open_error)) {
    std::cerr << "vorlickctl ftpget: " << open_error
              << "; check that the folder of OUT exists and is writable\n";
    return kExitFailed;
  }
  // If the process is ended mid-download, the half-written temporary file is removed; the
  // registration is cleared on both the success and failure paths.
  platform::RemoveOnTermination(target.TempPath());

  Progress progress(file);
  int64_t received = 0;
  int status = kExitFailed;
  try {
    platform::AtomicFileStream stream(target);
    T_FTP ftp;
    ftp.Hostname = host;
    ftp.Port = static_cast<uint16_t>(port);
    ftp.Username = user;
    ftp.Password = password;
    // Seconds become milliseconds: the default 30 becomes 30000.
    ftp.Timeout = timeout * 1000;
    ftp.DownloadTimeout = max_time * 1000;
    ftp.URI = file;
    ftp.OnTrace = [&](int32_t id, const std::string& s, TTraceLevel, bool&) {
      if (id == 7) return;  // received-bytes lines: the progress shows them
      // Ends any open progress line so that the trace text starts on a line of its own.
      progress.Break();
      std::cerr << s << "\n";
    };
    ftp.OnDataReceived = [&](T_FTP& sender, t_ftp_mode, int32_t bytes) {
      // Counts of zero or less are not added, but progress is still refreshed.
      if (bytes > 0) received += bytes;
      progress.Update(received, sender.FileSize());
    };
    // The order matters: the folder change needs a login, and the download reads from that folder.
    ftp.Login();
    ftp.ChangeDir(dir);
    ftp.Download(&stream);
    progress.Break();
    // Flushing before the check makes a write error in still-buffered data show here. It is thrown
    // as ETcpIpError so that the one catch below reports it.
    stream.flush();
    if (!stream) throw ETcpIpError(stream.Error());
    try {
      ftp.Logout();
    } catch (const ETcpIpError&) {
      // The file is complete; a failed goodbye does not change that.
    }
    std::string commit_error;
    // Committed only after the full download and flush. A failure goes to the same report and
    // leaves any existing OUT as it was.
    if (!target.Commit(&commit_error)) {
      throw ETcpIpError("cannot put the download in place: " + commit_error);
    }
    // After the commit the temporary path is gone, so it must no longer be removed on termination.
    platform::RemoveOnTermination({});
    std::cout << "Saved " << out << " (" << received << " bytes)\n";
    status = kExitOk;
  } catch (const std::exception& e) {
    progress.Break();
    std::cerr << "vorlickctl ftpget: " << platform::DescribeException(e) << "\n  " << Advice(e)
              << "\n";
  }
  platform::RemoveOnTermination({});
  // Remains kExitFailed unless every step up to the commit succeeded.
  return status;
}

}  // namespace

VORLICKCTL_COMMAND(kName,
                   "[--port N] [--user U] [--password-file F] [--dir D] [--timeout S] "
                   "[--max-time S] HOST FILE OUT",
                   "download FILE from an update server's folder D (default update/CE) into OUT",
                   {{"port", "N", "server port (default 21)"},
                    {"user", "U", "user name (default ftp)"},
                    {"password-file", "F",
                     "read the password from F; without it, it is asked for without echo (the "
                     "password never goes on the command line)"},
                    {"dir", "D", "folder on the server (default update/CE)"},
                    {"timeout", "S", "seconds to wait for the server at each step (default 30)"},
                    {"max-time", "S", "seconds the whole download may take (default: no limit)"},
                    {"password", "P", "refused, so that no password lands in a shell history"}},
                   &RunFtpGet);

}  // namespace vorlickctl
