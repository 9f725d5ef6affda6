// Program-wide outbound queue and the flags the connection thread polls.
// Every access to SendQueue and DeliveryOutbox, the emptiness and count
// tests included, holds the exclusive side of SendQueueLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>

class TOutbox;

// Messages for the host, each with its LF, oldest first (plain delivery).
extern std::deque<std::string> SendQueue;
extern std::shared_mutex SendQueueLock;
// Messages queued so far, ever (changes under the lock); the connection
// thread waits on SendQueueSignal for it to change.
extern uint64_t SendQueueArrivals;
// Notified after a change under SendQueueLock that the connection thread
// should not wait out its pass for: a message queued, a connection up.
extern std::condition_variable_any SendQueueSignal;
// False while a signature dialog is open: no idle disconnect meanwhile.
extern std::atomic<bool> DisconnectAllowed;
// The operator asked to end the program; the connection thread ends.
extern std::atomic<bool> ClosingRequested;

// Acknowledged delivery: the outbox that keeps each message until the host
// has acknowledged it (core/link/outbox.h); null until opened. Messages go
// there instead of SendQueue while AcknowledgedDelivery is on; the
// connection thread empties it in either mode.
extern std::unique_ptr<TOutbox> DeliveryOutbox;
extern std::atomic<bool> AcknowledgedDelivery;
// Main thread, at start: opens the outbox journal PATH. False with the
// reason; *notice says what a torn end lost.
bool OpenDeliveryOutbox(const std::string& path, std::string* error, std::string* notice);
// Turns acknowledged delivery on or off for the messages queued from now on
// (turned on, what waits in SendQueue moves to the outbox first).
void SetAcknowledgedDelivery(bool on);

// Sets ClosingRequested and wakes the connection thread, which may be
// resting.
void RequestClosing();

enum class TQueued {
  Queued,
  Full,      // acknowledged delivery: the outbox is full; the message is not taken
  Volatile,  // acknowledged delivery: kept in memory only (the journal refused it)
};
// Appends a complete message under the lock and wakes the connection thread.
TQueued QueueMessage(std::string text);
// Number of queued messages (both kinds), under the lock.
size_t QueuedCount();
