// Shared by the form tests: one QApplication for the process and typing
// helpers that deliver characters the way a scanner's keystrokes arrive.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <string>

#include "platform/codepage.h"

namespace formtest {

inline void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "test_forms";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during static destruction,
  // after Qt's own globals, crashes.
  new QApplication(argc, argv);
}

// The Qt key a keyboard would report with the character C.
inline Qt::Key KeyFor(char16_t c) {
  if (c >= u'0' && c <= u'9') return Qt::Key(c);
  if (c >= u'a' && c <= u'z') return Qt::Key(c - u'a' + u'A');
  if (c >= u'A' && c <= u'Z') return Qt::Key(c);
  switch (c) {
    case u'|':
      return Qt::Key_Bar;
    case u'\r':
      return Qt::Key_Return;
    case 27:
      return Qt::Key_Escape;
    case u' ':
      return Qt::Key_Space;
    default:
      return Qt::Key_unknown;
  }
}

// Types TEXT, bytes of the code page, one key click per character into W.
inline void TypeAnsi(QWidget* w, const std::string& text) {
  for (unsigned char c : text) {
    const char16_t u = platform::AnsiCharToUtf16(c);
    QTest::sendKeyEvent(QTest::Click, w, KeyFor(u), QString(QChar(u)), Qt::NoModifier);
  }
}

// The same through the window system, as the platform delivers a scanner's
// keystrokes: to the window, which hands them to its focused widget.
inline void TypeAnsiToWindow(QWidget* window, const std::string& text) {
  for (unsigned char c : text) {
    const char16_t u = platform::AnsiCharToUtf16(c);
    QTest::sendKeyEvent(QTest::Click, window->windowHandle(), KeyFor(u), QString(QChar(u)),
                        Qt::NoModifier);
  }
}

// A key without a character (function keys, arrows).
inline void Press(QWidget* w, Qt::Key key) {
  QTest::keyClick(w, key);
}

}  // namespace formtest
