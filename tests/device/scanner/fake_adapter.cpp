// A scanner adapter that only records how the terminal calls it, one line
// per call, to the file named by VORLICK_ADAPTER_TRACE. Built with the
// result of InitScanner (INIT_RESULT) and with or without RegisterCallBack.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#define ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void Record(const char* call) {
  if (const char* path = std::getenv("VORLICK_ADAPTER_TRACE")) {
    std::ofstream(path, std::ios::app) << call << '\n';
  }
}
}  // namespace

ADAPTER_EXPORT int32_t InitScanner() {
  Record("InitScanner");
  return INIT_RESULT;
}

ADAPTER_EXPORT void FinishScanner() {
  Record("FinishScanner");
}

#if WITH_REGISTER
ADAPTER_EXPORT void RegisterCallBack(void (*)(const char*, const char*, const char*)) {
  Record("RegisterCallBack");
}
#endif
