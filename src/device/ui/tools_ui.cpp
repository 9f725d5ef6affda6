// The helpers of device/tools.h that need widgets; kept apart so that the
// rest of the unit stays free of them.
#include "device/tools.h"
#include "platform/widgets/taskbar.h"

namespace device {

void HideTaskbar(QWidget* form) {
  platform::HideTaskBarFor(form);
}

}  // namespace device
