// Setting up Qt for a command-line tool that draws without a display.
#pragma once

namespace platform {

// Before the application object of a tool that only paints into images:
// the offscreen platform unless the caller chose one, and a private runtime
// folder when the session has none (Qt would otherwise warn on every run).
void PrepareHeadlessQt();

}  // namespace platform
