// The synchronous hand-over: a worker thread runs a function on the main
// (user-interface) thread and waits until it has run.
//
// Calling rules: RunOnMainThread from any thread; the main thread must keep
// running its event loop (or process events) while a worker waits in it, and
// must never wait for a worker while that worker may be waiting here, unless
// it processes events meanwhile. IsMainThread and the checks from any thread.
#pragma once

#include <functional>

class QCoreApplication;

namespace platform {

// The one tracker of the application's lifetime: calls FN with the
// application object while it is open (constructed and not yet being
// destroyed), under the lock its end takes, so that what FN does (posting
// an event, say) finishes before the end or is never started. Returns false,
// FN not called, otherwise. FN must be short and never wait for the main
// thread. Any thread.
bool WithOpenApplication(const std::function<void(QCoreApplication&)>& fn);

// Runs fn on the main thread and returns when it has run; runs it at once
// when called on the main thread. An exception fn throws is passed back to
// the caller. Returns false (fn not run) when there is no application object
// or it is already being destroyed.
bool RunOnMainThread(const std::function<void()>& fn);

// Main thread: runs the hand-overs waiting now, and nothing else; for code
// that waits for a worker which may itself be waiting in RunOnMainThread
// and must not run other events meanwhile (a destructor).
void RunWaitingHandOvers();

// True on the thread of the application object.
bool IsMainThread();

// Checks of the calling rules, in every build: a call on the wrong thread is
// a data race that nothing else would reveal. On the wrong thread they end
// the program with a message naming WHERE.
void ExpectMainThread(const char* where);
void ExpectWorkerThread(const char* where);

}  // namespace platform
