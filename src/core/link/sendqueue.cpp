/*
 * Holds the program-wide send state and the functions that change it while holding the exclusive
 * side of SendQueueLock. Each of them notifies SendQueueSignal only after releasing the lock. A
 * message goes to the plain SendQueue, or to DeliveryOutbox stamped with the wall clock when
 * acknowledged delivery is on and the outbox is open.
 */
#include "core/link/sendqueue.h"

#include <chrono>
#include <mutex>

#include "core/link/outbox.h"

std::deque<std::string> SendQueue;
std::shared_mutex SendQueueLock;
uint64_t SendQueueArrivals = 0;
std::condition_variable_any SendQueueSignal;
std::atomic<bool> DisconnectAllowed{true};
std::atomic<bool> ClosingRequested{false};
std::unique_ptr<TOutbox> DeliveryOutbox;
std::atomic<bool> AcknowledgedDelivery{false};

namespace {

// Wall-clock time, because TimeMs is stored in the journal and compared again after a restart.
int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool OpenDeliveryOutbox(const std::string& path, std::string* error, std::string* notice) {
  // The file is read outside the lock, and the outbox is published under it only once it has
  // opened.
  auto outbox = std::make_unique<TOutbox>();
  if (!outbox->Open(path, error, notice)) return false;
  {
    std::unique_lock lock(SendQueueLock);
    DeliveryOutbox = std::move(outbox);
  }
  SendQueueSignal.notify_all();
  return true;
}

void SetAcknowledgedDelivery(bool on) {
  {
    std::unique_lock lock(SendQueueLock);
    if (on && DeliveryOutbox) {
      const int64_t now = WallClockMs();
      // Waiting plain messages move in their order, all stamped with one time.
      for (const std::string& m : SendQueue) DeliveryOutbox->Add(m, now);
      SendQueue.clear();
    }
    // Set under the lock, so QueueMessage never sees the flag and the outbox disagree.
    AcknowledgedDelivery = on;
  }
  SendQueueSignal.notify_all();
}

void RequestClosing() {
  ClosingRequested = true;
  {
    // Under the lock: a wait that has just checked its condition is
    // sleeping by the time of the notification.
    std::unique_lock lock(SendQueueLock);
  }
  SendQueueSignal.notify_all();
}

TQueued QueueMessage(std::string text) {
  TQueued result = TQueued::Queued;
  {
    std::unique_lock lock(SendQueueLock);
    if (AcknowledgedDelivery && DeliveryOutbox) {
      // Flushed by the connection thread right after it has sent it.
      switch (DeliveryOutbox->Add(text, WallClockMs(), nullptr, nullptr, false)) {
        case TOutbox::TAdd::Added:
          break;
        case TOutbox::TAdd::Full:
          // Nothing was taken, so the arrival count and the notification are skipped.
          return TQueued::Full;
        case TOutbox::TAdd::Volatile:
          result = TQueued::Volatile;
          break;
      }
    } else {
      SendQueue.push_back(std::move(text));
    }
    // Counts Volatile messages too, since they still wait to be sent.
    ++SendQueueArrivals;
  }
  SendQueueSignal.notify_all();
  return result;
}

size_t QueuedCount() {
  std::unique_lock lock(SendQueueLock);
  // Only one of the two normally holds messages, but both are counted.
  return SendQueue.size() + (DeliveryOutbox ? DeliveryOutbox->Count() : 0);
}
