// The desktop panel or status bar a form may cover, where the system has one,
// the density of the screen a form is on, and controls scaled for it.
#pragma once

class QWidget;

namespace platform {

// Lets FORM cover the whole screen, hiding any panel or status bar, when the
// environment variable VORLICK_FULLSCREEN is "1" (a handheld's kiosk
// session): with a window manager through the full-screen state, without one
// by taking the screen's geometry, and again whenever the screen's size
// changes. Otherwise nothing: on a desktop the form stays a window of its
// own size.
void HideTaskBarFor(QWidget* form);

// Form pixels per inch on the screen FORM is on: the screen's physical
// density divided by its device pixel ratio. VORLICK_SCREEN_DPI (device
// pixels per inch) replaces the physical density for screens that report
// a wrong size. 0 when neither is known.
double FormPixelsPerInch(const QWidget* form);

// Sets W's font to SCALE times its designed size (the font it had before it
// was first scaled); the designed font itself at 1 or less. With
// MAXPIXELWIDTH, a text that must fit (W's "text") is made smaller again,
// never below the design size.
void ScaleFont(QWidget* w, double scale, int maxPixelWidth = 0);

}  // namespace platform
