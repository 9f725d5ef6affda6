#include "platform/widgets/taskbar.h"

#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace platform {

void HideTaskBarFor(QWidget* form) {
  const char* wanted = std::getenv("VORLICK_FULLSCREEN");
  if (form == nullptr || wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  form->setWindowState(form->windowState() | Qt::WindowFullScreen);
}

}  // namespace platform
