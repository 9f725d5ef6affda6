// vorlickctl ftpget: fetches one file from an update server the way a
// terminal's self-update does (login, folder change, passive binary
// download), so an administrator can try a server before any terminal does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "command.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "update/tcpip.h"

namespace vorlickctl {
namespace {

constexpr const char* kName = "ftpget";

// The temporary file, removed when the command is interrupted.
char g_temp_path[4096];

void RemoveTempAndExit(int signal_number) {
  if (g_temp_path[0]) ::unlink(g_temp_path);
  ::_exit(128 + signal_number);
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool IsAnonymous(const std::string& user) {
  return user == "ftp" || user == "anonymous";
}

// The password: from the file, else typed (without echo on a terminal) or
// read as one line from standard input.
bool GetPassword(const std::string& file, const std::string& user, const std::string& host,
                 std::string& password) {
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "vorlickctl ftpget: cannot read the password file " << file << ": "
                << std::strerror(errno) << "\n";
      return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    password = FirstLine(text);
    return true;
  }
  if (IsAnonymous(user)) {
    password = T_FTP::kAnonymousPassword;
    return true;
  }
  const bool terminal = ::isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << "Password for " << user << " on " << host << ": " << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool got = static_cast<bool>(std::getline(std::cin, password));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!got) {
    std::cerr << "vorlickctl ftpget: no password given; type it when asked, or use "
                 "--password-file F\n";
    return false;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// What to check, by kind of failure.
std::string Advice(const std::exception& e) {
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
  std::string message = e.what();
  if (message.rfind("Timed out", 0) == 0) {
    return "the server did not answer in time; check it, or allow more with --timeout";
  }
  if (message.rfind("Couldn't resolve", 0) == 0) return "check the host name";
  return "check the server, FILE and OUT";
}

// Progress of a download of known size on standard error: one updating
// line on a terminal, a line per tenth otherwise.
class Progress {
 public:
  explicit Progress(std::string file) : file_(std::move(file)), tty_(::isatty(STDERR_FILENO)) {}

  void Update(int64_t done, int64_t total) {
    if (total <= 0) return;
    int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
    auto now = std::chrono::steady_clock::now();
    if (tty_) {
      if (percent == last_percent_ && now - last_shown_ < std::chrono::milliseconds(200)) return;
      char line[160];
      std::snprintf(line, sizeof line, "\r%s: %3d%% (%.1f of %.1f MB)", file_.c_str(), percent,
                    static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
      std::cerr << line << std::flush;
      open_ = true;
    } else {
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
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point last_shown_;
};

int RunFtpGet(const Args& input) {
  Args args = input;
  std::string port_text = "21", user = "ftp", password_file, dir = "update/CE", timeout_text = "30";
  try {
    if (TakeFlag(args, "--help")) return UsageError(kName);
    TakeOption(args, "--port", port_text);
    TakeOption(args, "--user", user);
    TakeOption(args, "--password-file", password_file);
    TakeOption(args, "--dir", dir);
    TakeOption(args, "--timeout", timeout_text);
  } catch (const std::invalid_argument& e) {
    return UsageError(kName, e.what());
  }
  std::string unknown;
  if (HasUnknownOption(args, unknown)) {
    return UsageError(kName, "unknown option " + unknown +
                                 (unknown.rfind("--password", 0) == 0
                                      ? " (the password never goes on the command line; use "
                                        "--password-file F or type it when asked)"
                                      : ""));
  }
  if (args.size() != 3) return UsageError(kName, "HOST, FILE and OUT are needed");
  int32_t port = 0, timeout = 0;
  if (!platform::TryStrToInt(port_text, port) || port < 1 || port > 65535) {
    return UsageError(kName, "--port needs a number from 1 to 65535");
  }
  if (!platform::TryStrToInt(timeout_text, timeout) || timeout < 1 || timeout > 3600) {
    return UsageError(kName, "--timeout needs seconds from 1 to 3600");
  }
  const std::string& host = args[0];
  const std::string& file = args[1];
  const std::string& out = args[2];

  std::string password;
  if (!GetPassword(password_file, user, host, password)) return kExitFailed;

  // Written beside OUT and renamed over it only when complete.
  std::string temp = out + ".part-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    std::cerr << "vorlickctl ftpget: cannot create a file beside " << out << ": "
              << std::strerror(errno) << "; check that its folder exists and is writable\n";
    return kExitFailed;
  }
  ::close(fd);
  std::snprintf(g_temp_path, sizeof g_temp_path, "%s", temp.c_str());
  std::signal(SIGINT, RemoveTempAndExit);
  std::signal(SIGTERM, RemoveTempAndExit);
  std::signal(SIGHUP, RemoveTempAndExit);

  Progress progress(file);
  int64_t received = 0;
  int status = kExitFailed;
  try {
    std::ofstream target(temp, std::ios::binary | std::ios::trunc);
    T_FTP ftp;
    ftp.Hostname = host;
    ftp.Port = static_cast<uint16_t>(port);
    ftp.Username = user;
    ftp.Password = password;
    ftp.Timeout = timeout * 1000;
    ftp.URI = file;
    ftp.OnTrace = [&](int32_t id, const std::string& s, TTraceLevel, bool&) {
      if (id == 7) return;  // received-bytes lines: the progress shows them
      progress.Break();
      std::cerr << s << "\n";
    };
    ftp.OnDataReceived = [&](T_FTP& sender, t_ftp_mode, int32_t bytes) {
      if (bytes > 0) received += bytes;
      progress.Update(received, sender.FileSize());
    };
    ftp.Login();
    ftp.ChangeDir(dir);
    ftp.Download(&target);
    progress.Break();
    target.close();
    if (!target) throw ETcpIpError("cannot write " + temp + ": " + std::strerror(errno));
    try {
      ftp.Logout();
    } catch (const ETcpIpError&) {
      // The file is complete; a failed goodbye does not change that.
    }
    int sync_fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = sync_fd >= 0 && ::fsync(sync_fd) == 0;
    if (sync_fd >= 0) ::close(sync_fd);
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (!synced || ::chmod(temp.c_str(), 0666 & ~mask) != 0 ||
        ::rename(temp.c_str(), out.c_str()) != 0) {
      throw ETcpIpError("cannot put the download in place as " + out + ": " + std::strerror(errno));
    }
    g_temp_path[0] = '\0';
    std::cout << "Saved " << out << " (" << received << " bytes)\n";
    status = kExitOk;
  } catch (const std::exception& e) {
    progress.Break();
    std::cerr << "vorlickctl ftpget: " << platform::DescribeException(e) << "\n  " << Advice(e)
              << "\n";
  }
  if (status != kExitOk) ::unlink(temp.c_str());
  g_temp_path[0] = '\0';
  return status;
}

}  // namespace

VORLICKCTL_COMMAND(kName,
                   "[--port N] [--user U] [--password-file F] [--dir D] [--timeout S] HOST FILE "
                   "OUT",
                   "download FILE from an update server's folder D (default update/CE) into OUT",
                   &RunFtpGet);

}  // namespace vorlickctl
