// Program-wide outbound queue and the flags the connection thread polls.
// Every access to SendQueue, the emptiness and count tests included, holds
// the exclusive side of SendQueueLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>

// Messages for the host, each with its LF, oldest first.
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

// Sets ClosingRequested and wakes the connection thread, which may be
// resting.
void RequestClosing();

// Appends a complete message under the lock and wakes the connection thread.
void QueueMessage(std::string text);
// Number of queued messages, under the lock.
size_t QueuedCount();
