/*
 * Splits a command line into arguments, starts a program through posix_spawn, and turns errno
 * values into text. SpawnProgram builds a null-terminated argv whose pointers borrow the caller's
 * strings for the length of the call. It registers a file action that leaves only descriptors 0 to
 * 2 open in the child, then hands the child to a detached thread that reaps it. Failures come back
 * as an errno value in SpawnResult with pid 0, and ErrorText turns such a value into one line of
 * text.
 */
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A backslash is special only before a quote, so a lone backslash stays an ordinary character.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      current += '"';
      in_arg = true;
      ++i;
    } else if (c == '"') {
      // Setting in_arg here lets an empty pair of quotes produce an empty argument: a "" b gives
      // three arguments, the middle one empty.
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // Only the first blank of a run ends an argument, because in_arg is then false, so runs of
      // blanks make no empty arguments.
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return {0, rc};
  // Like a process started without inherited handles: only stdin/out/err.
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // The spawn runs only when the closefrom action was registered, and the actions are destroyed on
  // both paths.
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {0, rc};
  // The thread waits for this one pid and retries only after a signal interrupts waitpid.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {pid, 0};
}

std::string ErrorText(int code) {
  // A code that has no name is one the system does not know.
  if (::strerrorname_np(code) == nullptr) return "Unknown error code: " + std::to_string(code);
  char buf[512];
  std::string text = ::strerror_r(code, buf, sizeof buf);
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  if (out.size() > 512) out.resize(512);
  return out;
}

}  // namespace platform
