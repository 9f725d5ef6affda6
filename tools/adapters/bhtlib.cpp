// Stand-in for the Denso device library: it drives no beeper and no vibrator
// but writes every call, with its arguments, as one line to the file named by
// the environment variable VORLICK_BHT_TRACE (nothing when it is unset):
//   BHT_StartBeep 2 1 1 800
//   BHT_StartVibrationOnly 2 1 1
// Each line is one append, so calls from several threads never mix.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define BHT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Record(const char* line, int length) {
  const char* path = std::getenv("VORLICK_BHT_TRACE");
  if (path == nullptr || *path == '\0' || length <= 0) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line, static_cast<size_t>(length));
  ::close(fd);
}

}  // namespace

BHT_EXPORT int32_t BHT_StartBeep(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  char line[96];
  Record(line, std::snprintf(line, sizeof line, "BHT_StartBeep %u %u %u %u\n", a, b, c, d));
  return 0;
}

BHT_EXPORT int32_t BHT_StartVibrationOnly(uint32_t a, uint32_t b, uint32_t c) {
  char line[96];
  Record(line, std::snprintf(line, sizeof line, "BHT_StartVibrationOnly %u %u %u\n", a, b, c));
  return 0;
}
