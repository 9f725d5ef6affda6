/*
 * Turns SIGINT and SIGTERM into a call on the Qt event loop's thread. The signal handler sets an
 * atomic flag and writes one byte into a local socket pair. A QSocketNotifier on the other end
 * reads that byte and runs the handler.
 */
#include "platform/qt/termsignal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};
// Lock-free, so setting it is safe in a signal handler.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Does only async-signal-safe work, an atomic store and one write; the write's result cannot be
// acted on here.
void OnSignal(int) {
  g_requested.store(true, std::memory_order_relaxed);
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_pipe[0], &c, 1);
}

}  // namespace

bool TerminationRequested() {
  return g_requested.load(std::memory_order_relaxed);
}

bool OnTerminationRequest(std::function<void()> handler) {
  // The pair is created on the first call only; later calls reuse it.
  if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
    return false;
  }
  auto* notifier =
      new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  // Reading the byte clears the notifier's readiness, so one signal runs the handler once.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler] {
    char c;
    [[maybe_unused]] auto n = ::read(g_pipe[1], &c, 1);
    handler();
  });
  // No sa_flags are set, so system calls interrupted by these signals fail with EINTR rather than
  // restarting.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

}  // namespace platform
