/*
 * Shows or hides the input method's panel, but only when the running application is a GUI
 * application.
 */
#include "platform/qt/inputpanel.h"

#include <QGuiApplication>
#include <QInputMethod>

namespace platform {

void ShowSoftInputPanel(bool show) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QInputMethod* im = QGuiApplication::inputMethod();
  if (im == nullptr) return;
  if (show) {
    im->show();
  } else {
    im->hide();
  }
}

}  // namespace platform
