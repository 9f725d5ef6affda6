// Termination requests (SIGINT, SIGTERM) delivered as a call on the Qt
// event loop's thread, where anything may be done about them.
#pragma once

#include <functional>

namespace platform {

// From now on a termination request calls HANDLER on the thread of the
// application object's event loop (never inside the signal handler). Call
// once, on that thread, after the application object exists. False when the
// notification channel cannot be set up.
bool OnTerminationRequest(std::function<void()> handler);

// True once a termination request has arrived: set in the signal handler
// itself, so that long work on the event loop's thread can stop before the
// handler gets its turn. Any thread.
bool TerminationRequested();

}  // namespace platform
