// The synchronous hand-over: a worker thread runs a function on the main
// (user-interface) thread and waits until it has run.
#pragma once

#include <functional>

namespace platform {

// Runs fn on the main thread and returns when it has run; runs it at once
// when called on the main thread. An exception fn throws is passed back to
// the caller. Returns false (fn not run) when the application is already
// shutting down and no event loop could run it.
bool RunOnMainThread(const std::function<void()>& fn);

bool IsMainThread();

}  // namespace platform
