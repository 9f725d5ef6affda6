// The text cursor stops blinking after a rest without input and blinks
// again with the next key or tap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleHints>
#include <QTimer>

#include "platform/qt/cursorrest.h"
#include "support/qtenv.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();
using testing_qt::WaitFor;

// Counts the paint events of the watched widget.
struct Paints : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

void Idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

TEST(CursorRest, BlinkingStopsAfterTheRestAndComesBackWithInput) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int before = hints->cursorFlashTime();
  hints->setCursorFlashTime(100);
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  Paints paints;
  edit.installEventFilter(&paints);
  {
    platform::TCursorRest rest(1000);
    ASSERT_TRUE(WaitFor([&] { return paints.count >= 3; }));  // blinking
    ASSERT_TRUE(WaitFor([&] { return rest.Resting(); }));
    EXPECT_EQ(hints->cursorFlashTime(), 0);
    Idle(50);  // the last repaint of the shown cursor
    paints.count = 0;
    Idle(300);
    EXPECT_EQ(paints.count, 0);  // resting: no blink wakes the program

    // A key: the cursor blinks again at its old rate, until the next rest.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(&edit, &key);
    EXPECT_FALSE(rest.Resting());
    EXPECT_EQ(hints->cursorFlashTime(), 100);
    paints.count = 0;
    EXPECT_TRUE(WaitFor([&] { return paints.count >= 3; }));
    EXPECT_EQ(edit.text(), "a");
    ASSERT_TRUE(WaitFor([&] { return rest.Resting(); }));
  }
  // Gone: the rate is the application's again.
  EXPECT_EQ(hints->cursorFlashTime(), 100);
  hints->setCursorFlashTime(before);
}
