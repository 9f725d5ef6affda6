#include "core/screen/formlayout.h"

#include <algorithm>
#include <cmath>

namespace screen {

namespace {
TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}
int32_t Scaled(int32_t designSize, int32_t size, int32_t designReference) {
  return static_cast<int32_t>(std::lround(double(designSize) * size / designReference));
}
}  // namespace

TRect TFormLayout::PictureToForm(const TRect& r, int32_t pictureWidth,
                                 int32_t pictureHeight) const {
  auto mapX = [&](int64_t x) {
    return static_cast<int32_t>(picture.Left + x * (picture.Right - picture.Left) / pictureWidth);
  };
  auto mapY = [&](int64_t y) {
    return static_cast<int32_t>(picture.Top + y * (picture.Bottom - picture.Top) / pictureHeight);
  };
  return {mapX(r.Left), mapY(r.Top), mapX(r.Right), mapY(r.Bottom)};
}

TRect TFormLayout::HostButtonToForm(const TRect& bounds, int32_t pictureFactor) const {
  if (pictureFactor <= 1 || pictureLayout == TPictureLayout::Stretch) return bounds;
  // The factor enters a pixel twice (picture size and coordinate scale):
  // divided out, these are the design form's pixels.
  const int32_t f2 = pictureFactor * pictureFactor;
  static const TFormLayout design = MainFormLayout(kDesignWidth, kDesignClientHeight, true, false,
                                                   kMenuBarHeight, 0, TPictureLayout::Proportional);
  const TRect onDesignPicture{
      bounds.Left / f2 - design.picture.Left, bounds.Top / f2 - design.picture.Top,
      bounds.Right / f2 - design.picture.Left, bounds.Bottom / f2 - design.picture.Top};
  return PictureToForm(onDesignPicture, kPictureWidth, kPictureHeight);
}

TRect FitPicture(const TRect& area, int32_t pictureWidth, int32_t pictureHeight) {
  const int64_t w = std::max(0, area.Right - area.Left);
  const int64_t h = std::max(0, area.Bottom - area.Top);
  if (pictureWidth <= 0 || pictureHeight <= 0) return {area.Left, area.Top, area.Left, area.Top};
  if (w * pictureHeight <= h * pictureWidth) {
    const auto fitted = static_cast<int32_t>(w * pictureHeight / pictureWidth);
    return Bounds(area.Left, area.Top, static_cast<int32_t>(w), fitted);
  }
  const auto fitted = static_cast<int32_t>(h * pictureWidth / pictureHeight);
  return Bounds(area.Left + static_cast<int32_t>((w - fitted) / 2), area.Top, fitted,
                static_cast<int32_t>(h));
}

TFormLayout MainFormLayout(int32_t width, int32_t height, bool headShown, bool keyboardButton,
                           int32_t menuBarHeight, int32_t touchTarget,
                           TPictureLayout pictureLayout) {
  using L = TFormLayout;
  L l;
  l.width = width;
  l.height = height;
  l.pictureLayout = pictureLayout;
  // Controls keep their design sizes on a small display. On a wide one they
  // grow to the touch target, but the head, the input line and the panel
  // (four targets high together) never take more than about half the form.
  int32_t target = width > L::kWideWidth ? touchTarget : 0;
  target = std::min(target, (height * 45 / 100 - 2) / 4);
  const int32_t headButton = std::max(L::kHeadButtonHeight, target);
  const int32_t headHeight = headButton + (L::kHeadHeight - L::kHeadButtonHeight);
  // The keyboard button is two pixels lower than the input line.
  const int32_t inputHeight = std::max(L::kInputHeight, target + 2);
  const int32_t buttonHeight = std::max(L::kButtonHeight, target);
  const int32_t panelHeight = 2 * buttonHeight;

  // The display takes what the input line, the panel and a margin leave of
  // the height, counted from 300 on small screens and from 40 less than the
  // client height on large ones; a head strip grown beyond its design
  // height takes its growth from the display too.
  int32_t usable = height > 400 ? height - 40 : 300;
  int32_t top = headShown ? headHeight : 1;
  int32_t displayHeight =
      usable - panelHeight - inputHeight - 26 - std::max(0, top - L::kHeadHeight);
  if (!headShown) {
    // The menu bar keeps below the panel; what it lacks there the display gives.
    l.menu = Bounds(0, height - menuBarHeight, width, menuBarHeight);
    displayHeight -= std::max(0, top + displayHeight + inputHeight + panelHeight - l.menu.Top);
  }
  displayHeight = std::max(0, displayHeight);
  if (headShown) {
    l.head = Bounds(0, 0, width, headHeight);
    const int32_t closeWidth = Scaled(23, headButton, L::kHeadButtonHeight);
    const int32_t setupWidth = Scaled(34, headButton, L::kHeadButtonHeight);
    l.close = Bounds(width - 1 - closeWidth, 1, closeWidth, headButton);
    l.setup = Bounds(l.close.Left - setupWidth, 1, setupWidth, headButton);
    const int32_t ledWidth = Scaled(17, headButton, L::kHeadButtonHeight);
    l.led = Bounds(l.setup.Left - Scaled(5, headButton, L::kHeadButtonHeight) - ledWidth,
                   Scaled(3, headButton, L::kHeadButtonHeight), ledWidth,
                   Scaled(16, headButton, L::kHeadButtonHeight));
  }
  l.display = Bounds(0, top, width, displayHeight);
  l.picture = pictureLayout == TPictureLayout::Stretch
                  ? l.display
                  : FitPicture(l.display, L::kPictureWidth, L::kPictureHeight);
  int32_t inputTop = top + displayHeight;
  if (keyboardButton) {
    int32_t keysWidth = Scaled(L::kKeysWidth, inputHeight, L::kInputHeight);
    if (inputHeight > L::kInputHeight)
      keysWidth = std::min(keysWidth, std::max(L::kKeysWidth, width / 3));
    l.keys = Bounds(width - keysWidth, inputTop, keysWidth, inputHeight - 2);
    l.input = Bounds(0, inputTop, width - keysWidth - 2, inputHeight);
  } else {
    l.input = Bounds(0, inputTop, width, inputHeight);
  }
  l.panel = Bounds(0, inputTop + inputHeight, width, panelHeight);
  int32_t quarter = width / 4;
  for (int32_t i = 0; i < 8; ++i) {
    int32_t rowTop = l.panel.Top + (i < 4 ? 1 : buttonHeight - 1);
    l.functionButtons[static_cast<size_t>(i)] =
        Bounds(quarter * (i % 4), rowTop, quarter, buttonHeight);
  }
  return l;
}

}  // namespace screen
