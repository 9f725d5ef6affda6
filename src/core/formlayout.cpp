/*
 * Computes the main form's rectangles from its client size: MainFormLayout stacks the head strip
 * (or menu bar), the display, the input line and the panel from top to bottom, and splits the
 * panel into two rows of four function buttons. PictureToForm then scales picture pixels linearly
 * into the display rectangle.
 */
#include "core/formlayout.h"

namespace screen {

namespace {
// Turns a size into edges; for example, Bounds(0, 22, 240, 100) gives right 240 and bottom 122.
TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}
}  // namespace

TRect TFormLayout::PictureToForm(const TRect& r, int32_t pictureWidth,
                                 int32_t pictureHeight) const {
  // Multiplies before dividing, in 64 bits, and truncates; for example, a display 0..240 and a
  // picture 480 wide map x = 100 to 50.
  auto mapX = [&](int64_t x) {
    return static_cast<int32_t>(display.Left + x * (display.Right - display.Left) / pictureWidth);
  };
  auto mapY = [&](int64_t y) {
    return static_cast<int32_t>(display.Top + y * (display.Bottom - display.Top) / pictureHeight);
  };
  return {mapX(r.Left), mapY(r.Top), mapX(r.Right), mapY(r.Bottom)};
}

TFormLayout MainFormLayout(int32_t width, int32_t height, bool headShown, bool keyboardButton,
                           int32_t menuBarHeight) {
  TFormLayout l;
  l.width = width;
  l.height = height;
  // The display takes what the input line, the panel and a margin leave of
  // the height, counted from 300 on small screens and from 40 less than the
  // client height on large ones.
  int32_t usable = height > 400 ? height - 40 : 300;
  // At height 339, usable is 300, so displayHeight is 300 - 72 - 28 - 26 = 174.
  int32_t displayHeight = usable - TFormLayout::kPanelHeight - TFormLayout::kInputHeight - 26;
  int32_t top = headShown ? TFormLayout::kHeadHeight : menuBarHeight + 1;
  if (headShown) {
    l.head = Bounds(0, 0, width, TFormLayout::kHeadHeight);
    l.close = Bounds(width - 24, 1, 23, 20);
    l.led = Bounds(width - (240 - 160), 3, 17, 16);
    l.setup = Bounds(width - (240 - 182), 1, 34, 20);
  }
  l.display = Bounds(0, top, width, displayHeight);
  int32_t inputTop = top + displayHeight;
  if (keyboardButton) {
    l.keys = Bounds(width - 86, inputTop, 86, 26);
    l.input = Bounds(0, inputTop, width - 86 - 2, TFormLayout::kInputHeight);
  } else {
    l.input = Bounds(0, inputTop, width, TFormLayout::kInputHeight);
  }
  l.panel = Bounds(0, inputTop + TFormLayout::kInputHeight, width, TFormLayout::kPanelHeight);
  // At width 240 each button is 60 wide. The second row starts 34 below the first, so rows of
  // height 36 overlap by 2 pixels.
  int32_t quarter = width / 4;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t rowTop = l.panel.Top + (i < 4 ? 1 : 35);
    l.functionButtons[static_cast<size_t>(i)] = Bounds(quarter * (i % 4), rowTop, quarter, 36);
  }
  return l;
}

}  // namespace screen
