// The desktop panel or status bar a form may cover, where the system has one.
#pragma once

class QWidget;

namespace platform {

// Lets FORM cover the whole screen, hiding any panel or status bar, when the environment
// variable VORLICK_FULLSCREEN is "1" (a handheld's kiosk session). Otherwise
// nothing: on a desktop the form stays a window of its own size.
void HideTaskBarFor(QWidget* form);

}  // namespace platform
