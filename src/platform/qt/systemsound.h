// The system's alert sounds (stop 0x10, question 0x20, exclamation 0x30).
#pragma once

#include <functional>

namespace platform {

constexpr unsigned kSoundStop = 0x10;
constexpr unsigned kSoundQuestion = 0x20;
constexpr unsigned kSoundExclamation = 0x30;

// Sounds the alert TYPE. This platform has one sound for all types, the
// bell set by SetSystemBell (the display's bell in the terminal), rung on the
// application's thread; without a bell or an application object nothing
// sounds. Callable from any thread; returns at once.
void PlaySystemSound(unsigned type);

// The sound of PlaySystemSound, run on the application's thread; empty for
// none. Set once at program start by the layer that knows the display.
void SetSystemBell(std::function<void()> bell);

// Routes PlaySystemSound to PLAYER instead of the bell, on the calling
// thread (an empty function restores the bell). For tests that need to hear
// which sounds were asked for.
void SetSystemSoundPlayer(std::function<void(unsigned type)> player);

}  // namespace platform
