#include "device/scanner/beeps.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dynlib.h"
#include "platform/qt/systemsound.h"

namespace device {

namespace {

using StartBeepFn = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
using StartVibrationOnlyFn = int32_t (*)(uint32_t, uint32_t, uint32_t);

platform::DynLib& DeviceLibrary() {
  static platform::DynLib library;
  return library;
}

// Written before any pattern plays and after the last one has ended; the
// workers only read them.
std::atomic<StartBeepFn> g_start_beep{nullptr};
std::atomic<StartVibrationOnlyFn> g_start_vibration{nullptr};

// Set by the first load; until then the first use loads the library.
std::atomic<bool> g_load_attempted{false};
std::mutex g_load_mutex;

void LoadLocked();

void EnsureDeviceLibrary() {
  if (g_load_attempted.load()) return;
  std::lock_guard lock(g_load_mutex);
  if (!g_load_attempted.load()) LoadLocked();
}

// Patterns waiting or playing, counted from PlayBeep to the end (or the drop)
// of the pattern. Trivially destructible, so a worker finishing during exit
// never touches a destroyed object.
std::atomic<int> g_running{0};
std::atomic<bool> g_stopping{false};

// The one worker's queue. Allocated once and never freed, for the same
// reason as above.
struct PatternQueue {
  std::mutex mutex;
  std::deque<std::unique_ptr<TThVibrate>> waiting;
  bool worker = false;  // a worker thread is running (it empties the queue, then ends)
};

PatternQueue& Queue() {
  static auto* queue = new PatternQueue;
  return *queue;
}

class SteadyClock : public BeepClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

std::atomic<BeepClock*> g_clock{nullptr};

// Waits MS milliseconds of the clock in short steps; false when the program
// is ending and the rest of the pattern is to be dropped.
bool Pause(int ms) {
  using namespace std::chrono;
  static SteadyClock steady;
  BeepClock* set = g_clock.load();
  BeepClock& clock = set != nullptr ? *set : steady;
  const auto end = clock.Now() + milliseconds(ms);
  for (auto now = clock.Now(); now < end; now = clock.Now()) {
    if (g_stopping.load()) return false;
    clock.Sleep(std::min<steady_clock::duration>(milliseconds(20), end - now));
  }
  return !g_stopping.load();
}

void WorkerDone() {
  g_running.fetch_sub(1);
  g_running.notify_all();
}

// Drops the patterns that have not started yet.
void DropWaiting() {
  std::deque<std::unique_ptr<TThVibrate>> dropped;
  {
    std::lock_guard lock(Queue().mutex);
    dropped.swap(Queue().waiting);
  }
  for (size_t i = 0; i < dropped.size(); ++i) WorkerDone();
}

// The worker: plays the waiting patterns one after the other and ends when
// none is left.
void PlayWaiting() {
  PatternQueue& queue = Queue();
  for (;;) {
    std::unique_ptr<TThVibrate> next;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.waiting.empty()) {
        queue.worker = false;
        return;
      }
      next = std::move(queue.waiting.front());
      queue.waiting.pop_front();
    }
    try {
      if (!g_stopping.load()) TThVibrate::Play(*next);
    } catch (...) {
      // A pattern that cannot be played is just not heard.
    }
    next.reset();
    WorkerDone();
  }
}

void StopPatterns() {
  g_stopping.store(true);
  DropWaiting();
  WaitForBeeps();
}

void ClearDeviceLibrary() {
  g_start_beep.store(nullptr);
  g_start_vibration.store(nullptr);
  DeviceLibrary().Close();
}

// Frees the library at exit when the program did not; built after the
// library object so that it goes first.
struct FreeAtExit {
  ~FreeAtExit() { FreeDeviceLibrary(); }
};

void LoadLocked() {
  platform::DynLib& library = DeviceLibrary();
  const std::string path = platform::ProgramLibraryPath("BHTLib.dll");
  static FreeAtExit free_at_exit;
  StopPatterns();
  ClearDeviceLibrary();
  if (library.Open(path)) {
    g_start_vibration.store(
        reinterpret_cast<StartVibrationOnlyFn>(library.Symbol("BHT_StartVibrationOnly")));
    g_start_beep.store(reinterpret_cast<StartBeepFn>(library.Symbol("BHT_StartBeep")));
  }
  g_stopping.store(false);
  g_load_attempted.store(true);
}

}  // namespace

void LoadDeviceLibrary() {
  std::lock_guard lock(g_load_mutex);
  LoadLocked();
}

bool DeviceLibraryLoaded() {
  EnsureDeviceLibrary();
  return DeviceLibrary().IsOpen();
}

void FreeDeviceLibrary() {
  StopPatterns();
  ClearDeviceLibrary();
  g_stopping.store(false);
}

void SetBeepClock(BeepClock* clock) {
  g_clock.store(clock);
}

void PlayBeep(int32_t mode) {
  EnsureDeviceLibrary();
  TThVibrate::Start(std::make_unique<TThVibrate>(mode));
}

int BeepsRunning() {
  return g_running.load();
}

void WaitForBeeps() {
  for (int n = g_running.load(); n != 0; n = g_running.load()) g_running.wait(n);
}

void TThVibrate::Start(std::unique_ptr<TThVibrate> thread) {
  // Counted before the stop flag is read: FreeDeviceLibrary sets the flag
  // before it waits, so it either sees this pattern or the pattern sees the flag.
  g_running.fetch_add(1);
  if (g_stopping.load()) {
    WorkerDone();
    return;
  }
  PatternQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.waiting.size() >= kMaxWaitingBeeps) {
      // A signal that would sound seconds late tells the operator nothing.
      WorkerDone();
      return;
    }
    queue.waiting.push_back(std::move(thread));
    if (queue.worker) return;
    queue.worker = true;
  }
  try {
    std::thread(PlayWaiting).detach();
  } catch (...) {
    // No thread: nothing plays, and the next pattern tries again.
    {
      std::lock_guard lock(queue.mutex);
      queue.worker = false;
    }
    DropWaiting();
  }
}

void TThVibrate::Play(TThVibrate& pattern) {
  pattern.Execute();
}

void TThVibrate::Execute() {
  // Bound or not is decided per pattern, once.
  const StartBeepFn beep = g_start_beep.load();
  const StartVibrationOnlyFn vibrate = g_start_vibration.load();
  switch (Mode) {
    case 0:  // BAD_BEEP
      if (beep != nullptr) {
        beep(2, 1, 1, 800);
      } else {
        platform::PlaySystemSound(platform::kSoundExclamation);
      }
      break;
    case 1:  // GOOD_BEEP
      if (beep != nullptr) {
        beep(2, 1, 1, 1600);
        if (!Pause(200)) break;
      }
      platform::PlaySystemSound(platform::kSoundQuestion);
      break;
    case 2:  // SHORT_BEEP
      if (beep != nullptr) {
        beep(1, 1, 1, 3200);
      } else {
        platform::PlaySystemSound(platform::kSoundStop);
      }
      break;
    case 3:  // ERROR_BEEP
      if (beep != nullptr) {
        if (vibrate != nullptr) vibrate(2, 1, 1);
        beep(1, 1, 3, 800);
      } else {
        platform::PlaySystemSound(platform::kSoundExclamation);
        if (!Pause(500)) break;
        platform::PlaySystemSound(platform::kSoundExclamation);
        if (!Pause(500)) break;
        platform::PlaySystemSound(platform::kSoundExclamation);
      }
      break;
    default:
      break;
  }
}

}  // namespace device
