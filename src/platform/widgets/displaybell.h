// The display's bell as the sound of PlaySystemSound.
#pragma once

namespace platform {

// Makes PlaySystemSound ring the display's bell (QApplication::beep) on the
// application's thread. Called once at program start; the layers below the
// forms know no widgets and sound nothing until then.
void UseDisplayBell();

// Whether the display rings a bell at all (not on Wayland, where a beep
// only writes one log line, the first time).
bool DisplayHasBell();

}  // namespace platform
