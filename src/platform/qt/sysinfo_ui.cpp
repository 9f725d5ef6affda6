/*
 * Qt helpers for the on-screen input panel and for full-screen forms, each doing nothing when its
 * condition is missing.
 */
#include "platform/qt/sysinfo_ui.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace platform {

void ShowSoftInputPanel(bool show) {
  // A console-only QCoreApplication, or no application at all, fails this cast.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QInputMethod* im = QGuiApplication::inputMethod();
  if (im == nullptr) return;
  if (show) {
    im->show();
  } else {
    im->hide();
  }
}

void HideTaskBarFor(QWidget* form) {
  const char* wanted = std::getenv("VORLICK_FULLSCREEN");
  // Only the exact value "1" counts; "true" or "01" leave the form alone.
  if (form == nullptr || wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  form->setWindowState(form->windowState() | Qt::WindowFullScreen);
}

}  // namespace platform
