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

}  // namespace platform
