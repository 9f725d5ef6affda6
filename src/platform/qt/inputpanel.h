// The soft input panel, as far as a Linux desktop or handheld has one.
#pragma once

namespace platform {

// Shows or hides the input method's on-screen panel (QInputMethod); nothing
// without a running GUI application.
void ShowSoftInputPanel(bool show);

}  // namespace platform
