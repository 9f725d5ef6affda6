// Where the main form puts its parts, as plain rectangles: the head strip,
// the display area with the screen picture in it, the input line and the
// panel with the function buttons. The replay tool draws the form from
// these without widgets; a test holds them against the real form.
#pragma once

#include <array>
#include <cstdint>

#include "core/screen/screen.h"

namespace screen {

struct TFormLayout {
  static constexpr int32_t kDesignWidth = 240;
  static constexpr int32_t kDesignClientHeight = 339;
  static constexpr int32_t kHeadHeight = 22;
  static constexpr int32_t kHeadButtonHeight = 20;
  static constexpr int32_t kInputHeight = 28;
  static constexpr int32_t kButtonHeight = 36;
  static constexpr int32_t kPanelHeight = 2 * kButtonHeight;
  static constexpr int32_t kKeysWidth = 86;
  // The menu bar that takes the head strip's place when it is hidden: its
  // height is the style's; this is the usual one.
  static constexpr int32_t kMenuBarHeight = 20;
  // Wider than this the display is a wide one: the picture is drawn at four
  // times the size and the controls grow to finger size.
  static constexpr int32_t kWideWidth = 260;
  // The picture at factor 1, in pixels.
  static constexpr int32_t kPictureWidth = 240;
  static constexpr int32_t kPictureHeight = 170;

  int32_t width = 0, height = 0;           // client size of the form
  TRect head, close, led, setup;           // head strip and its controls (form pixels)
  TRect display;                           // the display area (taps and swipes)
  TRect picture;                           // where the picture shows in it, same scale both ways
  TRect input, keys;                       // input line; keyboard button (empty when hidden)
  TRect panel;                             // error panel
  std::array<TRect, 8> functionButtons{};  // F1..F7 and Enter, form pixels

  // A rectangle of picture pixels as it lands on the form, for a picture of
  // pictureWidth x pictureHeight pixels shown in the picture rectangle.
  TRect PictureToForm(const TRect& r, int32_t pictureWidth, int32_t pictureHeight) const;

  // Where a host button lands, from the pixels its corners give at the
  // picture factor. At factor 1 they are form pixels as they stand. Hosts
  // place buttons for the form at its design size, so at a larger factor
  // they keep their place relative to the picture: over the same picture
  // rows and columns as on the design form.
  TRect HostButtonToForm(const TRect& bounds, int32_t pictureFactor) const;
};

// The largest rectangle of the picture's proportions in an area: as wide
// as the area and at its top, or as high as it and centred across.
TRect FitPicture(const TRect& area, int32_t pictureWidth, int32_t pictureHeight);

// Form pixels that make 7 millimetres, the least a finger hits reliably, on
// a screen with that many form pixels per inch (0 or less: unknown, none).
int32_t TouchTargetPixels(double pixelsPerInch);

// The layout the main form has at a client size, with the head strip shown
// or hidden and the keyboard button shown or not (the setup's HideTopPanel
// and VirtKB). Without the head strip the menu bar (MENUBARHEIGHT high)
// takes its place and the display starts one pixel below it. On a wide
// display the head's buttons, the input line, the keyboard button and the
// function buttons are made at least touchTarget pixels high; the picture
// keeps its proportions whatever the display area's are.
TFormLayout MainFormLayout(int32_t width, int32_t height, bool headShown = true,
                           bool keyboardButton = false,
                           int32_t menuBarHeight = TFormLayout::kMenuBarHeight,
                           int32_t touchTarget = 0);

}  // namespace screen
