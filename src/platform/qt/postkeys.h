// Typed characters for the window in front, from any thread.
//
// A scanner adapter reports codes on a thread of its own; the terminal turns
// them into keyboard input so that whatever window is in front receives them
// like typed text. Nothing here touches a widget off the user-interface
// thread: the work is queued to the application's thread and done there.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Queues FN to run on the thread of the application object. Callable from
// any thread. Returns false, dropping FN, when there is no application object
// or it is being destroyed; queued functions that have not run by then are
// dropped with the application.
bool PostToUiThread(std::function<void()> fn);

// Types TEXT (8-bit characters of the terminal's code page) into the active
// window of this application, one key press per byte, in order, as posted
// key events that reach the window's focus widget like keyboard input. The
// window is chosen when the queued work runs: the focused window, else the
// open modal dialog, else the window that had the focus last, else the only
// window shown; so the text arrives also while another program has the
// focus. When no window can take it, one level-0 log line says that it was
// dropped and why. Callable from any thread; returns false when there is no
// application object.
bool PostTypedText(std::string_view text);

// Starts following which window of the application has the focus (called
// on the application's thread once its first window is up; PostTypedText
// does it too, but only from its first use on).
void FollowFocusedWindow();

}  // namespace platform
