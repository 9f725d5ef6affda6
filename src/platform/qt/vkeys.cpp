#include "platform/qt/vkeys.h"

#include <QKeyEvent>
#include <array>
#include <utility>

namespace platform {

namespace {

// Keys that are not a digit, a letter or a function key.
constexpr std::array<std::pair<int, int>, 17> kNamedKeys{{
    {Qt::Key_Backspace, kVkBack},
    {Qt::Key_Tab, kVkTab},
    {Qt::Key_Clear, kVkClear},
    {Qt::Key_Return, kVkReturn},
    {Qt::Key_Escape, kVkEscape},
    {Qt::Key_Space, kVkSpace},
    {Qt::Key_PageUp, kVkPrior},
    {Qt::Key_PageDown, kVkNext},
    {Qt::Key_End, kVkEnd},
    {Qt::Key_Home, kVkHome},
    {Qt::Key_Left, kVkLeft},
    {Qt::Key_Up, kVkUp},
    {Qt::Key_Right, kVkRight},
    {Qt::Key_Down, kVkDown},
    {Qt::Key_Insert, kVkInsert},
    {Qt::Key_Delete, kVkDelete},
    {Qt::Key_Enter, kVkReturn},  // keypad Enter; listed last so kVkReturn maps back to Return
}};

}  // namespace

int VirtualKeyFromQt(int qtKey) {
  // Qt's codes for digits and capital letters are their ASCII codes, as are
  // the virtual-key codes.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kVkF1 + (qtKey - Qt::Key_F1);
  for (const auto& [qt, vk] : kNamedKeys) {
    if (qt == qtKey) return vk;
  }
  return 0;
}

int VirtualKeyOf(const QKeyEvent& event) {
  // Qt reports the X11 keysym Clear as Delete: what the key is decides, and
  // the native keysym tells (on other platforms it is never this value).
  constexpr quint32 kXkClear = 0xFF0B;
  if (event.key() == Qt::Key_Delete && event.nativeVirtualKey() == kXkClear) return kVkClear;
  return VirtualKeyFromQt(event.key());
}

int QtKeyFromVirtualKey(int virtualKey) {
  if (virtualKey >= '0' && virtualKey <= '9') return virtualKey;
  if (virtualKey >= 'A' && virtualKey <= 'Z') return virtualKey;
  if (virtualKey >= kVkF1 && virtualKey <= kVkF12) return Qt::Key_F1 + (virtualKey - kVkF1);
  for (const auto& [qt, vk] : kNamedKeys) {
    if (vk == virtualKey) return qt;
  }
  return 0;
}

}  // namespace platform
