// Qt's key codes and the Windows virtual-key codes that the terminal's key
// handling and its host messages are written in. The one place where the two
// meet.
#pragma once

class QKeyEvent;

namespace platform {

// Virtual-key codes the terminal uses by name.
inline constexpr int kVkBack = 8;
inline constexpr int kVkTab = 9;
inline constexpr int kVkClear = 12;
inline constexpr int kVkReturn = 13;
inline constexpr int kVkEscape = 27;
inline constexpr int kVkSpace = 32;
inline constexpr int kVkPrior = 33;
inline constexpr int kVkNext = 34;
inline constexpr int kVkEnd = 35;
inline constexpr int kVkHome = 36;
inline constexpr int kVkLeft = 37;
inline constexpr int kVkUp = 38;
inline constexpr int kVkRight = 39;
inline constexpr int kVkDown = 40;
inline constexpr int kVkInsert = 45;
inline constexpr int kVkDelete = 46;
inline constexpr int kVkF1 = 112;  // kVkF1 + n - 1 is Fn, up to F12 (123)
inline constexpr int kVkF12 = 123;
// Digits are '0'..'9' (48..57) and letters 'A'..'Z' (65..90), as on Windows.

// The virtual-key code of a Qt key (Qt::Key), 0 when the terminal has none.
// Enter on the keypad is kVkReturn; keypad digits are the digit keys.
int VirtualKeyFromQt(int qtKey);
int VirtualKeyOf(const QKeyEvent& event);

// The Qt key (Qt::Key) of a virtual-key code, 0 when there is none. For
// kVkReturn this is Qt::Key_Return.
int QtKeyFromVirtualKey(int virtualKey);

}  // namespace platform
