#include "platform/qt/mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The application object and its thread, as far as other threads may know
// them: set by the application's constructor, cleared at the start of its
// destructor. Other threads never ask the application object itself.
std::mutex g_app_mutex;
QCoreApplication* g_app = nullptr;
std::atomic<QThread*> g_main_thread{nullptr};

void ApplicationEnding() {
  std::lock_guard lock(g_app_mutex);
  g_app = nullptr;
}

void ApplicationStarting() {
  {
    std::lock_guard lock(g_app_mutex);
    g_app = QCoreApplication::instance();
    g_main_thread = QThread::currentThread();
  }
  qAddPostRoutine(&ApplicationEnding);
}

// Runs ApplicationStarting at once when an application exists already, and
// in every later application's constructor.
[[maybe_unused]] const bool g_watching = (qAddPreRoutine(&ApplicationStarting), true);

}  // namespace

bool IsMainThread() {
  QThread* main = g_main_thread.load();
  return main != nullptr && QThread::currentThread() == main;
}

void ExpectMainThread(const char* where) {
  if (!IsMainThread()) qFatal("%s: called off the main thread", where);
}

void ExpectWorkerThread(const char* where) {
  if (IsMainThread()) qFatal("%s: called on the main thread", where);
}

bool RunOnMainThread(const std::function<void()>& fn) {
  QCoreApplication* app = nullptr;
  {
    std::lock_guard lock(g_app_mutex);
    app = g_app;
  }
  if (app == nullptr) return false;
  if (IsMainThread()) {
    fn();
    return true;
  }
  // The hand-over is ordered by a mutex and a condition of our own rather
  // than by Qt's blocking connection, so that a race detector sees it: what
  // the caller wrote before is visible to fn, what fn wrote is visible to
  // the caller afterwards. Should the application go away before the call
  // runs, Qt deletes it unrun and the wait ends (ran stays false).
  struct THandOver {
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
  };
  auto handOver = std::make_shared<THandOver>();
  // Signals the end when the queued call is destroyed, run or not.
  struct TEndSignal {
    std::shared_ptr<THandOver> state;
    ~TEndSignal() {
      {
        std::lock_guard lock(state->lock);
        state->done = true;
      }
      state->doneChanged.notify_all();
    }
  };
  {
    std::lock_guard lock(handOver->lock);  // publishes the caller's writes
  }
  std::shared_ptr<TEndSignal> end(new TEndSignal{handOver});
  QMetaObject::invokeMethod(
      app,
      [handOver, end, &fn] {
        {
          std::lock_guard lock(handOver->lock);
          handOver->ran = true;
        }
        try {
          fn();
        } catch (...) {
          handOver->error = std::current_exception();
        }
      },
      Qt::QueuedConnection);
  end.reset();
  std::unique_lock lock(handOver->lock);
  handOver->doneChanged.wait(lock, [&] { return handOver->done; });
  if (handOver->error) std::rethrow_exception(handOver->error);
  return handOver->ran;
}

}  // namespace platform
