// A device library with only some of its entries, recording calls like the
// full double to the file named by VORLICK_BHT_TRACE.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#define BHT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::ofstream Trace() {
  const char* path = std::getenv("VORLICK_BHT_TRACE");
  return path != nullptr ? std::ofstream(path, std::ios::app) : std::ofstream();
}
}  // namespace

#if WITH_BEEP
BHT_EXPORT int32_t BHT_StartBeep(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Trace() << "BHT_StartBeep " << a << ' ' << b << ' ' << c << ' ' << d << '\n';
  return 0;
}
#endif

#if WITH_VIBRATION
BHT_EXPORT int32_t BHT_StartVibrationOnly(uint32_t a, uint32_t b, uint32_t c) {
  Trace() << "BHT_StartVibrationOnly " << a << ' ' << b << ' ' << c << '\n';
  return 0;
}
#endif
