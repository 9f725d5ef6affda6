#include "platform/widgets/taskbar.h"

#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>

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
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool g_fullScreen = false;
double g_screenDpi = 0;
constexpr double kUsualDpi = 96;

QScreen* ScreenOf(const QWidget* form) {
  QScreen* s = form != nullptr ? form->screen() : nullptr;
  return s != nullptr ? s : QGuiApplication::primaryScreen();
}

// A positive number of dots per inch from the variable, else 0.
double DpiFromEnvironment() {
  const char* given = std::getenv("VORLICK_SCREEN_DPI");
  if (given == nullptr || *given == '\0') return 0;
  char* end = nullptr;
  const double dpi = std::strtod(given, &end);
  return end != nullptr && *end == '\0' && dpi > 0 ? dpi : 0;
}

// The first screen's resolution as the X server gives it (from its size in
// millimetres), 0 elsewhere. Asked through the X library Qt has loaded, so
// the program links nothing more.
double XServerDpi() {
#if QT_CONFIG(xcb)
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return 0;
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (xcb == nullptr) return 0;
  // The protocol's screen record, as the library lays it out.
  struct Screen {
    uint32_t root, colormap, white, black, inputMasks;
    uint16_t widthPixels, heightPixels, widthMillimetres, heightMillimetres;
  };
  struct ScreenIterator {
    Screen* data;
    int rem, index;
  };
  using GetSetup = const void* (*)(void*);
  using Roots = ScreenIterator (*)(const void*);
  auto getSetup = reinterpret_cast<GetSetup>(::dlsym(xcb, "xcb_get_setup"));
  auto roots = reinterpret_cast<Roots>(::dlsym(xcb, "xcb_setup_roots_iterator"));
  double dpi = 0;
  const void* setup = getSetup != nullptr ? getSetup(x11->connection()) : nullptr;
  if (setup != nullptr && roots != nullptr) {
    const ScreenIterator it = roots(setup);
    if (it.data != nullptr && it.rem > 0 && it.data->widthMillimetres > 0) {
      dpi = it.data->widthPixels * 25.4 / it.data->widthMillimetres;
    }
  }
  ::dlclose(xcb);
  return dpi;
#else
  return 0;
#endif
}

}  // namespace

void SetDisplaySettings(bool fullScreen, double screenDpi) {
  g_fullScreen = fullScreen;
  g_screenDpi = screenDpi > 0 ? screenDpi : 0;
}

void HideTaskBarFor(QWidget* form) {
  const char* given = std::getenv("VORLICK_FULLSCREEN");
  const bool wanted = given != nullptr ? std::strcmp(given, "1") == 0 : g_fullScreen;
  if (form == nullptr || !wanted) return;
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
  double dpi = DpiFromEnvironment();
  if (!(dpi > 0)) dpi = g_screenDpi;
  const double physical = screen != nullptr ? screen->physicalDotsPerInch() : 0;
  const bool madeUp = std::abs(physical - kUsualDpi) < 1.0;
  if (!(dpi > 0) && physical > 0 && !madeUp) dpi = physical;
  if (!(dpi > 0)) dpi = XServerDpi();
  if (!(dpi > 0)) dpi = kUsualDpi;
  return ratio > 0 ? dpi / ratio : dpi;
}

int TouchTargetPixels(const QWidget* form) {
  const double pixelsPerInch = FormPixelsPerInch(form);
  if (!(pixelsPerInch > 0) || pixelsPerInch > 10000) return 0;
  return static_cast<int>(std::ceil(7.0 * pixelsPerInch / 25.4));
}

void ScaleFont(QWidget* w, double scale, int maxPixelWidth, int maxPixelHeight) {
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
    auto tooLarge = [&] {
      const QFontMetrics metrics(f);
      return (maxPixelWidth > 0 &&
              metrics.horizontalAdvance(w->property("text").toString()) > maxPixelWidth) ||
             (maxPixelHeight > 0 && metrics.height() > maxPixelHeight);
    };
    while (pixels > designPixels && tooLarge()) f.setPixelSize(--pixels);
  }
  w->setFont(f);
}

}  // namespace platform
