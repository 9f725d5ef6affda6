// Where the main form puts its parts, as plain rectangles: the head strip,
// the display area with the screen picture in it, the input line and the
// panel with the function buttons. The replay tool draws the form from
// these without widgets; a test holds them against the real form.
#pragma once

#include <array>
#include <cstdint>

#include "core/screen/screen.h"

namespace screen {

// How the host's picture fills the display area. Stretch: over the whole
// area, and host buttons at the form pixels their coordinates give, as the
// hosts written for the terminal expect. Proportional: in its proportions,
// with host buttons kept over the same picture rows and columns as on the
// design form; for hosts written for it ([Scanner] PictureLayout).
enum class TPictureLayout { Stretch, Proportional };

struct TFormLayout {
  static constexpr int32_t kDesignWidth = 240;
  static constexpr int32_t kDesignClientHeight = 339;
  static constexpr int32_t kHeadHeight = 22;
  static constexpr int32_t kHeadButtonHeight = 20;
  static constexpr int32_t kInputHeight = 28;
  static constexpr int32_t kButtonHeight = 36;
  static constexpr int32_t kPanelHeight = 2 * kButtonHeight;
  static constexpr int32_t kKeysWidth = 86;
  // The menu bar that stands in for the head strip when it is hidden, at the
  // form's bottom edge: its height is the style's; this is the usual one.
  static constexpr int32_t kMenuBarHeight = 20;
  // Wider than this the display is a wide one: the picture is drawn at four
  // times the size, and the controls may grow to finger size.
  static constexpr int32_t kWideWidth = 260;
  // The picture at factor 1, in pixels.
  static constexpr int32_t kPictureWidth = 240;
  static constexpr int32_t kPictureHeight = 170;

  int32_t width = 0, height = 0;  // client size of the form
  TPictureLayout pictureLayout = TPictureLayout::Stretch;
  TRect head, close, led, setup;           // head strip and its controls (form pixels)
  TRect menu;                              // menu bar in place of the head (empty when shown)
  TRect display;                           // the display area (taps and swipes)
  TRect picture;                           // where the picture shows in it
  TRect input, keys;                       // input line; keyboard button (empty when hidden)
  TRect panel;                             // error panel
  std::array<TRect, 8> functionButtons{};  // F1..F7 and Enter, form pixels

  // A rectangle of picture pixels as it lands on the form, for a picture of
  // pictureWidth x pictureHeight pixels shown in the picture rectangle.
  TRect PictureToForm(const TRect& r, int32_t pictureWidth, int32_t pictureHeight) const;

  // Where a host button lands, from the pixels its corners give at the
  // picture factor. Stretched, and at factor 1, they are form pixels as they
  // stand. Proportional at a larger factor, they keep their place relative
  // to the picture: over the same picture rows and columns as on the design
  // form.
  TRect HostButtonToForm(const TRect& bounds, int32_t pictureFactor) const;
};

// The largest rectangle of the picture's proportions in an area: as wide
// as the area and at its top, or as high as it and centred across.
TRect FitPicture(const TRect& area, int32_t pictureWidth, int32_t pictureHeight);

// The layout the main form has at a client size, with the head strip shown
// or hidden and the keyboard button shown or not (the setup's HideTopPanel
// and VirtKB). Without the head strip the display starts at y = 1 and the
// menu bar (MENUBARHEIGHT high) lies along the form's bottom edge, below the
// panel; when the form has no room for it there, the display gives it. On a
// wide display the head's buttons, the input line, the keyboard button and
// the function buttons are made at least touchTarget pixels high, which
// moves the display area; 0 keeps the design's sizes and so the rows that
// hosts line their buttons up with. The picture fills the display area as
// PICTURELAYOUT says.
TFormLayout MainFormLayout(int32_t width, int32_t height, bool headShown = true,
                           bool keyboardButton = false,
                           int32_t menuBarHeight = TFormLayout::kMenuBarHeight,
                           int32_t touchTarget = 0,
                           TPictureLayout pictureLayout = TPictureLayout::Stretch);

}  // namespace screen
