#include "platform/qt/mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <exception>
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
  // Should the application go away meanwhile, the pending call is deleted
  // with it and the wait ends without running fn.
  std::exception_ptr error;
  bool ran = false;
  QMetaObject::invokeMethod(
      app,
      [&] {
        ran = true;
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
  return ran;
}

}  // namespace platform
