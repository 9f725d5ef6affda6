#include "platform/widgets/displaybell.h"

#include <QApplication>

#include "platform/qt/systemsound.h"

namespace platform {

void UseDisplayBell() {
  SetSystemBell([] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
  });
}

}  // namespace platform
