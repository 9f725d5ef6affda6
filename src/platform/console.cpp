/*
 * POSIX helpers for command-line tools: terminal tests, echo-free line input, and removal of one
 * file when a termination signal arrives. RemoveOnTermination copies the path into a fixed global
 * buffer, and the handler reads it there without allocating.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace platform {

namespace {

// Read by the signal handler: a fixed buffer, no allocation there.
char g_remove_path[4096];

// Only unlink and _exit run here, and both may be called from a signal handler; _exit skips atexit
// handlers and destructors. SIGINT (2) ends with status 130. Once disarmed, the signal still exits
// this way, only without removing a file.
void RemoveAndExit(int signal_number) {
  if (g_remove_path[0]) ::unlink(g_remove_path);
  ::_exit(128 + signal_number);
}

int Fd(StdStream stream) {
  switch (stream) {
    case StdStream::In:
      return STDIN_FILENO;
    case StdStream::Out:
      return STDOUT_FILENO;
    case StdStream::Err:
      break;
  }
  return STDERR_FILENO;
}

}  // namespace

bool IsTerminal(StdStream stream) {
  return ::isatty(Fd(stream)) == 1;
}

bool ReadSecretLine(std::string& line) {
  const bool terminal = IsTerminal(StdStream::In);
  // TCSAFLUSH also drops input typed before the mode change. The saved mode is restored whatever
  // getline returns, and a trailing '\r' from CRLF input is removed.
  termios saved{};
  if (terminal) {
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (got && !line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

void RemoveOnTermination(const std::string& path) {
  if (path.empty()) {
    g_remove_path[0] = '\0';
    return;
  }
  std::snprintf(g_remove_path, sizeof g_remove_path, "%s", path.c_str());
  std::signal(SIGINT, RemoveAndExit);
  std::signal(SIGTERM, RemoveAndExit);
  std::signal(SIGHUP, RemoveAndExit);
}

bool IsSuperUser() {
  return ::geteuid() == 0;
}

}  // namespace platform
