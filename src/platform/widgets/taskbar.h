// The task bar, as far as a Linux desktop or handheld has one.
#pragma once

class QWidget;

namespace platform {

// Lets FORM cover the whole screen, hiding any task bar, when the environment
// variable VORLICK_FULLSCREEN is "1" (a handheld's kiosk session). Otherwise
// nothing: on a desktop the form stays a window of its own size.
void HideTaskBarFor(QWidget* form);

}  // namespace platform
