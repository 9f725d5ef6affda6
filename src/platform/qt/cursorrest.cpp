/*
 * Pauses the text cursor's blinking after a quiet period. The constructor arms a single-shot timer
 * and filters every event of the application. Operator input restores blinking and restarts the
 * timer, and the timeout sets the flash time to 0 after saving the old period. The destructor
 * removes the filter and restores the blinking.
 */
#include "platform/qt/cursorrest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace platform {

TCursorRest::TCursorRest(int restMs, QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(restMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Rest(); });
  // This needs the application object to exist already.
  QCoreApplication::instance()->installEventFilter(this);
  timer_.start();
}

TCursorRest::~TCursorRest() {
  // The application may already be destroyed at this point.
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  Wake();
}

bool TCursorRest::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
    case QEvent::InputMethod:
      Wake();
      timer_.start();
      break;
    default:
      break;
  }
  // Events are only observed, never consumed.
  return QObject::eventFilter(watched, event);
}

void TCursorRest::Rest() {
  QStyleHints* hints = QGuiApplication::styleHints();
  // If the rest is already on, or blinking is already off, nothing changes, so flashTime_ never
  // saves a 0.
  if (resting_ || hints == nullptr || hints->cursorFlashTime() == 0) return;
  flashTime_ = hints->cursorFlashTime();
  resting_ = true;
  // 0: the cursor is shown and does not blink.
  hints->setCursorFlashTime(0);
}

void TCursorRest::Wake() {
  if (!resting_) return;
  resting_ = false;
  if (QStyleHints* hints = QGuiApplication::styleHints()) hints->setCursorFlashTime(flashTime_);
}

}  // namespace platform
