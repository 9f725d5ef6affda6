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
// window is chosen when the queued work runs; when the application has no
// active window (another program is in front) nothing is typed. Callable from
// any thread; returns false when there is no application object.
bool PostTypedText(std::string_view text);

}  // namespace platform
