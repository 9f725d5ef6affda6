#include "core/link/sendqueue.h"

#include <mutex>

std::deque<std::string> SendQueue;
std::shared_mutex SendQueueLock;
uint64_t SendQueueArrivals = 0;
std::condition_variable_any SendQueueSignal;
std::atomic<bool> DisconnectAllowed{true};
std::atomic<bool> ClosingRequested{false};

void RequestClosing() {
  ClosingRequested = true;
  {
    // Under the lock: a wait that has just checked its condition is
    // sleeping by the time of the notification.
    std::unique_lock lock(SendQueueLock);
  }
  SendQueueSignal.notify_all();
}

void QueueMessage(std::string text) {
  {
    std::unique_lock lock(SendQueueLock);
    SendQueue.push_back(std::move(text));
    ++SendQueueArrivals;
  }
  SendQueueSignal.notify_all();
}

size_t QueuedCount() {
  std::unique_lock lock(SendQueueLock);
  return SendQueue.size();
}
