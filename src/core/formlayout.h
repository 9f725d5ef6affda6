// Where the main form puts its parts, as plain rectangles: the head strip,
// the display area that shows the screen picture, the input line and the
// panel with the function buttons. The replay tool draws the form from
// these without widgets; a test holds them against the real form.
#pragma once

#include <array>
#include <cstdint>

#include "core/screen.h"

namespace screen {

struct TFormLayout {
  static constexpr int32_t kDesignWidth = 240;
  static constexpr int32_t kDesignClientHeight = 339;
  static constexpr int32_t kHeadHeight = 22;
  static constexpr int32_t kInputHeight = 28;
  static constexpr int32_t kPanelHeight = 72;
  // The menu bar that takes the head strip's place when it is hidden: its
  // height is the style's; this is the usual one.
  static constexpr int32_t kMenuBarHeight = 20;

  int32_t width = 0, height = 0;  // client size of the form
  TRect head, close, led, setup;  // head strip and its controls (form pixels)
  TRect display;                  // the screen picture, stretched into it
  TRect input, keys;              // input line; keyboard button (empty when hidden)
  TRect panel;                    // error panel
  std::array<TRect, 8> functionButtons{};  // F1..F7 and Enter, form pixels

  // A rectangle of picture pixels as it lands on the form, for a picture of
  // pictureWidth x pictureHeight pixels stretched into the display area.
  TRect PictureToForm(const TRect& r, int32_t pictureWidth, int32_t pictureHeight) const;
};

// The layout the main form has at a client size, with the head strip shown
// or hidden and the keyboard button shown or not (the setup's HideTopPanel
// and VirtKB). Without the head strip the menu bar (MENUBARHEIGHT high)
// takes its place and the display starts one pixel below it.
TFormLayout MainFormLayout(int32_t width, int32_t height, bool headShown = true,
                           bool keyboardButton = false,
                           int32_t menuBarHeight = TFormLayout::kMenuBarHeight);

}  // namespace screen
