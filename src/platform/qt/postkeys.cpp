#include "platform/qt/postkeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QWindow>
#include <mutex>
#include <string>

#include "platform/codepage.h"

namespace platform {

namespace {

// Whether the current application object may still take queued work. Qt runs
// pre-routines in every application's constructor and post-routines at the
// start of its destructor, while the object is still whole; the mutex makes a
// post that races with the destructor either finish before it or see false.
std::mutex g_app_mutex;
bool g_app_open = false;

void ApplicationEnding() {
  std::lock_guard lock(g_app_mutex);
  g_app_open = false;
}

void ApplicationStarting() {
  {
    std::lock_guard lock(g_app_mutex);
    g_app_open = true;
  }
  qAddPostRoutine(&ApplicationEnding);
}

void WatchApplication() {
  // Runs ApplicationStarting at once when an application exists already.
  static std::once_flag once;
  std::call_once(once, [] { qAddPreRoutine(&ApplicationStarting); });
}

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

void TypeIntoActiveWindow(const std::u16string& text) {
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (gui == nullptr) return;
  QWindow* window = QGuiApplication::focusWindow();
  if (window == nullptr) return;
  for (char16_t ch : text) {
    // Posted, not sent: the characters queue behind input that is already
    // waiting and keep their order even if a handler runs a local loop.
    QCoreApplication::postEvent(
        window, new QKeyEvent(QEvent::KeyPress, KeyFor(ch), Qt::NoModifier, QString(QChar(ch))));
  }
}

}  // namespace

bool PostToUiThread(std::function<void()> fn) {
  WatchApplication();
  std::lock_guard lock(g_app_mutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !g_app_open) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool PostTypedText(std::string_view text) {
  std::u16string wide = AnsiToUtf16(std::string(text));
  return PostToUiThread([wide = std::move(wide)] { TypeIntoActiveWindow(wide); });
}

}  // namespace platform
