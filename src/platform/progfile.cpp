/*
 * Gives the running program's path: a path set through OverrideProgramFile if one is set,
 * otherwise the /proc/self/exe link, which is read once. The folder and name helpers split that
 * path at its last slash.
 */
#include "platform/progfile.h"

#include <unistd.h>

#include <mutex>
#include <vector>

namespace platform {

namespace {
std::mutex g_mutex;
std::string g_override;

std::string ReadSelfExe() {
  std::vector<char> buf(4096);
  // readlink does not add a terminator, so n is used as the length. On failure n is -1 and the
  // result is empty.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}
}  // namespace

std::string ProgramFile() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  // The link is read only once, on the first call. An override set later still wins, because the
  // override is checked first.
  static const std::string self = ReadSelfExe();
  return self;
}

std::string ProgramFolder() {
  std::string file = ProgramFile();
  auto slash = file.find_last_of('/');
  // A path with no slash, including an empty one, gives "./".
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string ProgramFileName() {
  std::string file = ProgramFile();
  auto slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

void OverrideProgramFile(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_override = path;
}

}  // namespace platform
