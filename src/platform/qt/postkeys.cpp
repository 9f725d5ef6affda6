#include "platform/qt/postkeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>
#include <string>

#include "platform/codepage.h"
#include "platform/loghook.h"
#include "platform/qt/mainthread.h"

namespace platform {

namespace {

// The key Qt reports for a typed character: letters and symbols by their
// upper-case code, the usual control characters by their keys.
int KeyFor(char16_t ch) {
  switch (ch) {
    case 8:
      return Qt::Key_Backspace;
    case 9:
      return Qt::Key_Tab;
    case 10:
    case 13:
      return Qt::Key_Return;
    case 27:
      return Qt::Key_Escape;
    default:
      break;
  }
  if (ch < 32 || ch == 127) return Qt::Key_unknown;
  const QChar upper = QChar(ch).toUpper();
  return upper.unicode() <= 0xff ? upper.unicode() : ch;
}

// The window of this application that was focused last (kept while it is
// visible), for input that arrives while another program has the focus.
QPointer<QWindow> g_last_focus;

void FollowFocus(QGuiApplication* gui) {
  static QPointer<QGuiApplication> followed;
  if (followed == gui) return;
  followed = gui;
  QObject::connect(gui, &QGuiApplication::focusWindowChanged, gui, [](QWindow* window) {
    if (window != nullptr) g_last_focus = window;
  });
  if (QWindow* window = QGuiApplication::focusWindow()) g_last_focus = window;
}

// The application's active window, whether or not the window system gives
// it the focus: the focused window; else the open modal dialog (nothing
// else may take input meanwhile); else the window focused last; else the
// only visible top-level window. Null when none of these exists.
QWindow* ActiveWindow(std::string& why) {
  if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
  if (QWindow* modal = QGuiApplication::modalWindow()) return modal;
  if (g_last_focus != nullptr && g_last_focus->isVisible()) return g_last_focus;
  QWindow* only = nullptr;
  int visible = 0;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    const Qt::WindowType type = w->type();
    if (!w->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
    only = w;
    ++visible;
  }
  if (visible == 1) return only;
  why = visible == 0 ? "no window of the terminal is shown"
                     : "several windows are shown and none was ever active";
  return nullptr;
}

void TypeIntoActiveWindow(const std::u16string& text) {
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (gui == nullptr) return;
  FollowFocus(gui);
  std::string why;
  QWindow* window = ActiveWindow(why);
  if (window == nullptr) {
    LogLine(0, "Typed input of " + std::to_string(text.size()) + " characters dropped: " + why);
    return;
  }
  for (char16_t ch : text) {
    // Posted, not sent: the characters queue behind input that is already
    // waiting and keep their order even if a handler runs a local loop.
    QCoreApplication::postEvent(
        window, new QKeyEvent(QEvent::KeyPress, KeyFor(ch), Qt::NoModifier, QString(QChar(ch))));
  }
}

}  // namespace

bool PostToUiThread(std::function<void()> fn) {
  bool posted = false;
  WithOpenApplication([&](QCoreApplication& app) {
    posted = QMetaObject::invokeMethod(&app, std::move(fn), Qt::QueuedConnection);
  });
  return posted;
}

void FollowFocusedWindow() {
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) FollowFocus(gui);
}

bool PostTypedText(std::string_view text) {
  std::u16string wide = AnsiToUtf16(std::string(text));
  return PostToUiThread([wide = std::move(wide)] { TypeIntoActiveWindow(wide); });
}

}  // namespace platform
