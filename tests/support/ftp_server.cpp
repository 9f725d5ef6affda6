/*
 * Test FTP peers on 127.0.0.1. PyFtpServer finds a free port by binding and releasing a loopback
 * socket, starts pyftpdlib on it, and polls until the port accepts a connection or the child
 * exits, retrying up to five times. ScriptedFtpServer owns a listening socket and a thread. The
 * thread's Run accepts one control connection at a time and passes it to Session, which answers
 * each command from the script or the defaults and calls Transfer after a RETR preliminary reply.
 * The destructor sets stop_, which the loops check in 50 ms polls, so it can end the thread before
 * closing the listener.
 */
#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ftptest {

namespace fs = std::filesystem;

namespace {

// Binding port 0 lets the kernel pick a free port, and getsockname reads it back into PORT. If
// bind, listen or getsockname fails, the socket is closed before the throw.
int ListenLoopback(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 8) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(s);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(sa.sin_port);
  return s;
}

// Waits up to timeout_ms for the socket to become readable, giving up early
// when `stop` is set. True when readable.
bool WaitReadable(int s, const std::atomic<bool>& stop, int timeout_ms) {
  // Polls in 50 ms slices so a set stop flag is seen within one slice. A limit of 1000 therefore
  // means at most 20 polls.
  for (int waited = 0; waited < timeout_ms && !stop; waited += 50) {
    pollfd pfd{s, POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0) return true;
  }
  return false;
}

// Loops because send may write only part of the bytes. It stops without a report on error or when
// the peer has closed.
void SendAll(int s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Readiness probe: a loopback connect that succeeds, and is closed at once, means something is
// listening on PORT.
bool CanConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vorlick-ftp-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so pattern then holds
  // the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  // Missing parent folders are created, so "a/b/c.txt" works in an empty TempDir. The full path is
  // returned.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string PatternBytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // The seed is mixed once. Each byte then takes bits 16 to 23 of the state after one multiply-add
  // step, so the same size and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// ---------------------------------------------------------------------------

PyFtpServer::PyFtpServer(const std::string& root, const std::string& user,
                         const std::string& password) {
  // The port is free when chosen but may be taken before the server binds
  // it; then the server exits and another port is tried.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    uint16_t port = 0;
    ::close(ListenLoopback(port));
    std::string port_text = std::to_string(port);
    std::vector<std::string> args = {
        "/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", port_text, "-u", user, "-P",
        password,           "-d", root};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      failure_ = "cannot start /usr/bin/python3 -m pyftpdlib (install python3-pyftpdlib)";
      return;
    }
    // Up to 200 checks 50 ms apart, about 10 s, until the child exits or the port accepts.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      // The child ended on its own and is already reaped, so pid becomes -1 and nothing is killed
      // below.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      if (CanConnect(port)) {
        pid_ = pid;
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Still running but never reachable, so it is killed and reaped before the next attempt.
    if (pid_ < 0 && pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) failure_ = "pyftpdlib did not start (is python3-pyftpdlib installed?)";
}

PyFtpServer::~PyFtpServer() {
  // pid_ stays -1 when startup failed, so only a started server is stopped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// ---------------------------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer(Script script) : script_(std::move(script)) {
  listener_ = ListenLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
  // The listener is closed only after join, because Run polls it until the thread ends.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
  // Copies under the lock because Session appends from the server thread.
  std::lock_guard lock(mutex_);
  return commands_;
}

void ScriptedFtpServer::Run() {
  // A second client waits in the listen backlog until the current Session returns.
  while (!stop_) {
    if (!WaitReadable(listener_, stop_, 1000)) continue;
    int control = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) continue;
    Session(control);
    ::close(control);
  }
}

bool ScriptedFtpServer::SendLines(int control, const std::vector<std::string>& lines,
                                  int data_port) {
  for (std::string line : lines) {
    // Lines after "<close>" are never sent. The false return makes Session drop the connection.
    if (line == "<close>") return false;
    // Each placeholder is replaced once, over its 4 characters. For data port 50000, {p1} becomes
    // 195 and {p2} becomes 80, since 195 * 256 + 80 = 50000.
    for (auto [key, value] : {std::pair{"{p1}", data_port >> 8}, {"{p2}", data_port & 0xFF}}) {
      auto at = line.find(key);
      if (at != std::string::npos) line.replace(at, 4, std::to_string(value));
    }
    SendAll(control, line + "\r\n");
  }
  return true;
}

void ScriptedFtpServer::Session(int control) {
  int data_listener = -1;
  uint16_t data_port = 0;
  // Built per session so SIZE reports the script's file length: a 10-byte file gives "213 10".
  const std::map<std::string, std::vector<std::string>> defaults = {
      {"USER", {"331 Password required"}},
      {"PASS", {"230 Logged in"}},
      {"TYPE", {"200 Type set to I"}},
      {"CWD", {"250 Folder changed"}},
      {"SIZE", {"213 " + std::to_string(script_.file.size())}},
      {"PASV", {"227 Entering Passive Mode (127,0,0,1,{p1},{p2})"}},
      {"RETR", {"150 Opening BINARY mode data connection"}},
      {"ABOR", {"226 Nothing to abort"}},
      {"QUIT", {"221 Goodbye"}},
  };
  bool open = SendLines(control, script_.greeting, 0);
  // This mode never reads commands. It returns after 8 s, on stop, or when send fails.
  if (open && !script_.endless_line.empty()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    const std::string& line = script_.endless_line;
    while (!stop_ && std::chrono::steady_clock::now() < end &&
           ::send(control, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
      if (script_.endless_pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.endless_pause_ms));
      }
    }
    return;
  }
  std::string line;
  while (open && !stop_) {
    if (!WaitReadable(control, stop_, 1000)) continue;
    char c;
    // Reads one byte at a time; a closed connection or a receive error ends the session.
    if (::recv(control, &c, 1, 0) <= 0) break;
    if (c != '\n') {
      // Carriage returns are dropped, so CRLF and a bare LF both end a command.
      if (c != '\r') line += c;
      continue;
    }
    // The verb is the text before the first space: "RETR a.bin" gives RETR, and "PASV" gives the
    // whole line.
    std::string verb = line.substr(0, line.find(' '));
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    line.clear();
    // The data listener is opened on the first PASV and reused by later ones until Transfer closes
    // it and sets it to -1.
    if (verb == "PASV" && data_listener < 0) data_listener = ListenLoopback(data_port);
    auto it = script_.replies.find(verb);
    // Script replies override the defaults, and an empty script entry means silence. Verbs with
    // neither get 502.
    const auto& reply = it != script_.replies.end() ? it->second
                        : defaults.count(verb)      ? defaults.at(verb)
                                               : std::vector<std::string>{"502 Not implemented"};
    open = SendLines(control, reply, data_port);
    // Only a 1xx first line starts a transfer, so a scripted 550 never opens the data connection.
    if (open && verb == "RETR" && !reply.empty() && reply[0][0] == '1')
      Transfer(control, data_listener);
    // A QUIT without reply keeps the connection open, as a server that
    // stays silent does, until the client closes it.
    if (verb == "QUIT" && !reply.empty()) break;
  }
  if (data_listener >= 0) ::close(data_listener);
  // Stalled data connections close with their session, so the next session starts with none.
  for (int s : stalled_) ::close(s);
  stalled_.clear();
}

void ScriptedFtpServer::Transfer(int control, int& listener) {
  int data = -1;
  // Waits up to 5 s for the client's data connection. The listener is closed either way, so each
  // PASV serves one transfer.
  if (listener >= 0 && WaitReadable(listener, stop_, 5000)) {
    data = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listener);
  listener = -1;
  if (data < 0) return;
  // Counts only accepted data connections.
  ++data_connections_;
  const std::string& file = script_.file;
  if (script_.data_end == DataEnd::Complete) {
    SendAll(data, file);
  } else if (script_.data_end == DataEnd::Trickle) {
    for (size_t i = 0; i < file.size() && !stop_; ++i) {
      if (::send(data, file.data() + i, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } else if (script_.data_end == DataEnd::Endless) {
    // After the file, this 64 KiB block is repeated until 60 s pass, stop is set, or the
    // connection fails.
    const std::string block = PatternBytes(64 * 1024, 7);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    SendAll(data, file);
    // Never blocked in a send: a client that stops reading must not hold
    // the server past its destruction.
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd pfd{data, POLLOUT, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      if (pfd.revents & (POLLERR | POLLHUP)) break;
      // The send does not block: EAGAIN means the client's buffer is full, so the loop polls
      // again.
      if (::send(data, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN) {
        break;
      }
    }
  } else {
    // CloseHalfway, ResetHalfway and Stall send the first half, rounded down: an 11-byte file
    // sends 5 bytes.
    SendAll(data, file.substr(0, file.size() / 2));
  }
  if (script_.data_end == DataEnd::ResetHalfway) {
    // Linger on with a zero timeout makes the close below reset the connection instead of ending
    // it normally.
    linger hard{1, 0};
    ::setsockopt(data, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  if (script_.data_end == DataEnd::Stall) {
    // Nothing more on it, and no final reply; it stays open until the
    // session ends, while commands (ABOR) are still answered.
    stalled_.push_back(data);
    return;
  }
  ::close(data);
  // Sent on the control connection only after the data connection is closed.
  SendLines(control, script_.final_reply, 0);
}

}  // namespace ftptest
