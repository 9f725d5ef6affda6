// Program-wide outbound queue and the flags the connection thread polls.
// Every access to SendQueue, the emptiness and count tests included, holds
// the exclusive side of SendQueueLock.
#pragma once

#include <atomic>
#include <deque>
#include <shared_mutex>
#include <string>

// Messages for the host, each with its LF, oldest first.
extern std::deque<std::string> SendQueue;
extern std::shared_mutex SendQueueLock;
// False while a signature dialog is open: no idle disconnect meanwhile.
extern std::atomic<bool> DisconnectAllowed;
// The operator asked to end the program; the connection thread ends.
extern std::atomic<bool> ClosingRequested;

// Appends a complete message under the lock.
void QueueMessage(std::string text);
// Number of queued messages, under the lock.
size_t QueuedCount();
