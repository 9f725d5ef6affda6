// The system's alert sounds (stop 0x10, question 0x20, exclamation 0x30).
#pragma once

#include <functional>

namespace platform {

constexpr unsigned kSoundStop = 0x10;
constexpr unsigned kSoundQuestion = 0x20;
constexpr unsigned kSoundExclamation = 0x30;

// Sounds the alert TYPE. This platform has one sound for all types, the
// display's bell, rung on the application's thread; without an application
// object nothing sounds. Callable from any thread; returns at once.
void PlaySystemSound(unsigned type);

// Routes PlaySystemSound to PLAYER instead of the bell, on the calling
// thread (an empty function restores the bell). For tests that need to hear
// which sounds were asked for.
void SetSystemSoundPlayer(std::function<void(unsigned type)> player);

}  // namespace platform
