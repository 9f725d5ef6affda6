// The desktop panel or status bar a form may cover, where the system has one,
// the density of the screen a form is on, and controls scaled for it.
#pragma once

class QWidget;

namespace platform {

// The installation's wishes for every form of the run (main thread, before
// the forms are shown): cover the whole screen, and the screen's density in
// device pixels per inch (0: ask the screen). The environment variables
// VORLICK_FULLSCREEN and VORLICK_SCREEN_DPI, where set, win over both.
void SetDisplaySettings(bool fullScreen, double screenDpi);

// Lets FORM cover the whole screen, hiding any panel or status bar, when the
// session asks for it (VORLICK_FULLSCREEN "1", or the setting when the
// variable is not set): with a window manager through the full-screen
// state, without one by taking the screen's geometry, and again whenever the
// screen's size changes. Otherwise nothing: on a desktop the form stays a
// window of its own size.
void HideTaskBarFor(QWidget* form);

// Form pixels per inch on the screen FORM is on, divided by its device pixel
// ratio. The density is the first known of: VORLICK_SCREEN_DPI, the setting,
// the screen's physical size, the X server's resolution; else 96. Screens
// that know no size of their own report one made for 96: the X server's
// resolution is asked before such a one is believed.
double FormPixelsPerInch(const QWidget* form);

// Form pixels that make 7 millimetres, the least a finger hits reliably, on
// the screen FORM is on (FormPixelsPerInch).
int TouchTargetPixels(const QWidget* form);

// Sets W's font to SCALE times its designed size (the font it had before it
// was first scaled); the designed font itself at 1 or less. With
// MAXPIXELWIDTH (and MAXPIXELHEIGHT), a text that must fit (W's "text") is
// made smaller again, never below the design size.
void ScaleFont(QWidget* w, double scale, int maxPixelWidth = 0, int maxPixelHeight = 0);

}  // namespace platform
