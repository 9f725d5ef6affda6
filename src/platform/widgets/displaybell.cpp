#include "platform/widgets/displaybell.h"

#include <QApplication>
#include <atomic>

#include "platform/loghook.h"
#include "platform/qt/systemsound.h"

namespace platform {

namespace {

// Qt rings no bell on a Wayland display: the first beep says so in the log
// instead of passing unheard.
void SayOnceThatBeepsAreSilent() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  LogLine(0,
          "Beeps are silent: a Wayland display has no bell (a device library's beeper still "
          "sounds)");
}

}  // namespace

bool DisplayHasBell() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void UseDisplayBell() {
  SetSystemBell([] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (DisplayHasBell()) {
      QApplication::beep();
    } else {
      SayOnceThatBeepsAreSilent();
    }
  });
}

}  // namespace platform
