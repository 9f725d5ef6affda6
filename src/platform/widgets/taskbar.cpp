#include "platform/widgets/taskbar.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

QScreen* ScreenOf(const QWidget* form) {
  QScreen* s = form != nullptr ? form->screen() : nullptr;
  return s != nullptr ? s : QGuiApplication::primaryScreen();
}

}  // namespace

void HideTaskBarFor(QWidget* form) {
  const char* wanted = std::getenv("VORLICK_FULLSCREEN");
  if (form == nullptr || wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  // Without a window manager nobody acts on the full-screen state: the form
  // takes the screen's geometry itself. With one, the state does the rest.
  QScreen* screen = ScreenOf(form);
  if (screen != nullptr) {
    form->setGeometry(screen->geometry());
    QPointer<QWidget> guarded(form);
    QObject::connect(screen, &QScreen::geometryChanged, form, [guarded](const QRect& geometry) {
      if (guarded) guarded->setGeometry(geometry);
    });
  }
  form->setWindowState(form->windowState() | Qt::WindowFullScreen);
}

double FormPixelsPerInch(const QWidget* form) {
  const QScreen* screen = ScreenOf(form);
  const double ratio = form != nullptr ? form->devicePixelRatioF() : 1.0;
  double dpi = 0;
  if (const char* given = std::getenv("VORLICK_SCREEN_DPI"); given != nullptr && *given != '\0') {
    char* end = nullptr;
    dpi = std::strtod(given, &end);
    if (end == nullptr || *end != '\0') dpi = 0;
  }
  if (!(dpi > 0) && screen != nullptr) dpi = screen->physicalDotsPerInch();
  if (!(dpi > 0) || !(ratio > 0)) return 0;
  return dpi / ratio;
}

void ScaleFont(QWidget* w, double scale, int maxPixelWidth) {
  if (w == nullptr) return;
  QVariant design = w->property("DesignFont");
  if (!design.isValid()) {
    design = w->font();
    w->setProperty("DesignFont", design);
  }
  QFont f = design.value<QFont>();
  if (scale > 1.0) {
    const int designPixels = QFontInfo(f).pixelSize();
    int pixels = static_cast<int>(std::lround(designPixels * scale));
    f.setPixelSize(std::max(1, pixels));
    // A text that must fit (the caption) gets smaller, never below design.
    while (maxPixelWidth > 0 && pixels > designPixels &&
           QFontMetrics(f).horizontalAdvance(w->property("text").toString()) > maxPixelWidth) {
      f.setPixelSize(--pixels);
    }
  }
  w->setFont(f);
}

}  // namespace platform
