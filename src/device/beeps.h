// Beeper and vibrator: four fixed feedback patterns, played through the Denso
// device library "BHTLib.dll" when it is there (on this platform "BHTLib.so"
// in the program folder) and through the system's alert sounds otherwise.
//
// Modes: 0 BAD_BEEP, 1 GOOD_BEEP, 2 SHORT_BEEP, 3 ERROR_BEEP; any other mode
// plays nothing. Each pattern runs on a short worker thread of its own, so
// the caller returns at once and two patterns may overlap.
#pragma once

#include <cstdint>
#include <memory>

namespace device {

// Loads the device library and binds BHT_StartBeep and BHT_StartVibrationOnly
// (each may be missing on its own). The program calls it once at start,
// before any form exists; DeviceLibraryLoaded and PlayBeep load it on first
// use if it did not. A library loaded before is freed first.
void LoadDeviceLibrary();
// True while the device library is loaded: the device counts as a Denso
// device, whether or not the entries were found.
bool DeviceLibraryLoaded();
// Program end: lets running patterns stop at their next pause, waits for
// them, then frees the library. PlayBeep calls made meanwhile play nothing.
void FreeDeviceLibrary();

// Starts one TThVibrate for MODE and returns at once.
void PlayBeep(int32_t mode);

// Patterns currently playing; WaitForBeeps returns when none is.
int BeepsRunning();
void WaitForBeeps();

// One pattern on a thread of its own that frees itself when the pattern is
// done. Nobody keeps a reference; it never runs past FreeDeviceLibrary.
class TThVibrate {
 public:
  explicit TThVibrate(int32_t mode) : Mode(mode) {}
  TThVibrate(const TThVibrate&) = delete;
  TThVibrate& operator=(const TThVibrate&) = delete;

  // Starts THREAD's pattern on a thread of its own, which frees it at the end.
  static void Start(std::unique_ptr<TThVibrate> thread);

  int32_t Mode;

 private:
  void Execute();
};

}  // namespace device
