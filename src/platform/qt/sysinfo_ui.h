// The soft input panel and the taskbar, as far as a Linux desktop or
// handheld has them.
#pragma once

class QWidget;

namespace platform {

// Shows or hides the input method's on-screen panel (QInputMethod); nothing
// without a running GUI application.
void ShowSoftInputPanel(bool show);

// Lets FORM cover the whole screen, hiding any task bar, when the environment
// variable VORLICK_FULLSCREEN is "1" (a handheld's kiosk session). Otherwise
// nothing: on a desktop the form stays a window of its own size.
void HideTaskBarFor(QWidget* form);

}  // namespace platform
