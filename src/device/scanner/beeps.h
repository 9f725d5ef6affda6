// Beeper and vibrator: four fixed feedback patterns, played through the Denso
// device library "BHTLib.dll" when it is there (on this platform "BHTLib.so"
// in the program folder) and through the system's alert sounds otherwise.
//
// Modes: 0 BAD_BEEP, 1 GOOD_BEEP, 2 SHORT_BEEP, 3 ERROR_BEEP; any other mode
// plays nothing. The patterns play one after the other on one worker
// thread, which the first pattern starts and which ends when no pattern is
// left; the caller returns at once. At most kMaxWaitingBeeps patterns wait
// behind the one playing; more are dropped, because a signal that sounds
// seconds late means nothing to the operator.
#pragma once

#include <chrono>
#include <cstddef>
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

// Patterns that may wait behind the one playing.
inline constexpr size_t kMaxWaitingBeeps = 3;

// Queues one TThVibrate for MODE and returns at once.
void PlayBeep(int32_t mode);

// Patterns playing or waiting; WaitForBeeps returns when none is.
int BeepsRunning();
void WaitForBeeps();

// The clock of the pauses inside a pattern: the steady clock unless one is
// set. A pause ends when the clock has moved by its length, or at once when
// the program is ending (FreeDeviceLibrary), which it checks between Sleeps.
// A test sets a clock that moves only when it says, so that a pattern waits
// at its pause for as long as the test needs. Set it (or nullptr, the
// steady clock again) while no pattern plays; it must outlive the patterns.
class BeepClock {
 public:
  virtual ~BeepClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Waits on the worker for at most D of real time.
  virtual void Sleep(std::chrono::steady_clock::duration d) = 0;
};
void SetBeepClock(BeepClock* clock);

// One pattern. It is queued for the worker, which frees it when the pattern
// is done; nobody keeps a reference, and it never runs past FreeDeviceLibrary.
class TThVibrate {
 public:
  explicit TThVibrate(int32_t mode) : Mode(mode) {}
  TThVibrate(const TThVibrate&) = delete;
  TThVibrate& operator=(const TThVibrate&) = delete;

  // Queues THREAD's pattern for the worker (or drops it when enough wait).
  static void Start(std::unique_ptr<TThVibrate> thread);
  // Plays PATTERN on the calling thread (the worker).
  static void Play(TThVibrate& pattern);

  int32_t Mode;

 private:
  void Execute();
};

}  // namespace device
