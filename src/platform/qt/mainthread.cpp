#include "platform/qt/mainthread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// One call handed over to the main thread.
struct THandOver {
  const std::function<void()>* fn = nullptr;
  std::mutex lock;
  std::condition_variable doneChanged;
  bool done = false;
  bool ran = false;
  std::exception_ptr error;

  void Finish(bool hasRun) {
    std::lock_guard guard(lock);
    ran = hasRun;
    done = true;
    doneChanged.notify_all();
  }
};

// The calls waiting for the main thread. The mailbox's mutex orders
// everything: a worker's writes before its call are visible to the call, and
// the call's writes to the worker once it is done. Nothing of a call travels
// through Qt's queue (which a race detector cannot see into): only a wake-up
// event that carries no data.
std::mutex g_mailbox_mutex;
std::deque<std::shared_ptr<THandOver>> g_mailbox;
constexpr QEvent::Type kWakeUp = static_cast<QEvent::Type>(QEvent::User + 0x5e1);

// Runs (or, at the end, finishes unrun) the calls waiting now.
void Drain(bool run) {
  for (;;) {
    std::shared_ptr<THandOver> call;
    {
      std::lock_guard guard(g_mailbox_mutex);
      if (g_mailbox.empty()) return;
      call = std::move(g_mailbox.front());
      g_mailbox.pop_front();
    }
    if (run) {
      try {
        (*call->fn)();
      } catch (...) {
        call->error = std::current_exception();
      }
    }
    call->Finish(run);
  }
}

// Runs the waiting calls on the main thread; calls left at the end of the
// application are finished unrun.
class TMailbox : public QObject {
 public:
  ~TMailbox() override { Drain(false); }

  bool event(QEvent* event) override {
    std::unique_lock guard(g_mailbox_mutex);
    if (event->type() != kWakeUp) {
      guard.unlock();
      return QObject::event(event);
    }
    guard.unlock();
    Drain(true);
    return true;
  }
};

// The application object, its thread and the mailbox, as far as other
// threads may know them: set by the application's constructor, cleared at
// the start of its destructor. Other threads never ask the application
// object itself.
std::mutex g_app_mutex;
QCoreApplication* g_app = nullptr;
TMailbox* g_mailbox_object = nullptr;
std::atomic<QThread*> g_main_thread{nullptr};

void ApplicationEnding() {
  TMailbox* mailbox = nullptr;
  {
    std::lock_guard lock(g_app_mutex);
    g_app = nullptr;
    mailbox = std::exchange(g_mailbox_object, nullptr);
  }
  delete mailbox;  // finishes the calls still waiting
}

void ApplicationStarting() {
  auto* mailbox = new TMailbox;
  {
    std::lock_guard lock(g_app_mutex);
    g_app = QCoreApplication::instance();
    g_mailbox_object = mailbox;
    g_main_thread = QThread::currentThread();
  }
  qAddPostRoutine(&ApplicationEnding);
}

// Runs ApplicationStarting at once when an application exists already, and
// in every later application's constructor.
[[maybe_unused]] const bool g_watching = (qAddPreRoutine(&ApplicationStarting), true);

}  // namespace

bool WithOpenApplication(const std::function<void(QCoreApplication&)>& fn) {
  std::lock_guard lock(g_app_mutex);
  if (g_app == nullptr) return false;
  fn(*g_app);
  return true;
}

void RunWaitingHandOvers() {
  ExpectMainThread("RunWaitingHandOvers");
  Drain(true);
}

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
  if (IsMainThread()) {
    {
      std::lock_guard lock(g_app_mutex);
      if (g_app == nullptr) return false;
    }
    fn();
    return true;
  }
  auto call = std::make_shared<THandOver>();
  call->fn = &fn;
  // Made before the call enters the mailbox, so that the mailbox's mutex
  // orders it too.
  auto wakeUp = std::make_unique<QEvent>(kWakeUp);
  {
    // Under the application's lock, so that the mailbox cannot go away
    // between the check and the wake-up.
    std::lock_guard lock(g_app_mutex);
    if (g_app == nullptr || g_mailbox_object == nullptr) return false;
    {
      std::lock_guard guard(g_mailbox_mutex);
      g_mailbox.push_back(call);
    }
    QCoreApplication::postEvent(g_mailbox_object, wakeUp.release());
  }
  std::unique_lock lock(call->lock);
  call->doneChanged.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
  return call->ran;
}

}  // namespace platform
