// Shared by the setup dialog tests: a program folder and registry of their
// own, the dialog shown as the main form shows it, and helpers that work it
// the way an operator does (taps, typing, scans, message boxes).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "setup/forms/usetup.h"
#include "support/formtest.h"
#include "support/settings_fixture.h"

namespace setupdlg {

// The values of protected.ini.
inline constexpr const char* kAdminPassword = "Adm-77x";
inline constexpr const char* kUnlockSequence = "316842";

// One QApplication per process, with ARGS after the program name.
// VORLICK_PROTECTED must name protected.ini (CTest sets it): the tests
// show the unlock values come from the installation's file.
inline constexpr const char* kProtectedFile = VORLICK_SOURCE_DIR "/tests/setup/forms/protected.ini";

inline void EnsureApplication(std::initializer_list<const char*> args) {
  if (std::getenv("VORLICK_PROTECTED") == nullptr)
    std::fprintf(stderr, "VORLICK_PROTECTED is not set; run through ctest, or set it to %s\n",
                 kProtectedFile);
  if (QApplication::instance() != nullptr) return;
  static int argc = 0;
  static char* argv[8];
  static std::string storage[8];
  storage[argc] = "test_setupdlg";
  for (const char* a : args) storage[++argc] = a;
  ++argc;
  for (int i = 0; i < argc; ++i) argv[i] = storage[i].data();
  // Lives until the process ends (see formtest.h).
  new QApplication(argc, argv);
}

// TEXT as a multi-part setup code: PREFIX ("03", "06", "09"), the part
// number in two digits, each character as three octal digits.
inline std::string SetupPart(const std::string& prefix, int part, const std::string& text) {
  char number[8];
  std::snprintf(number, sizeof number, "%02d", part);
  std::string code = prefix + number;
  for (unsigned char c : text) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", c);
    code += octal;
  }
  return code;
}

class DialogTest : public SettingsFixture {
 protected:
  void TearDown() override {
    dlg_.reset();
    SettingsFixture::TearDown();
  }

  // Creates the dialog over the settings now in the program folder and shows
  // it as the main form does.
  TDlgSetup& Open() {
    dlg_ = std::make_unique<TDlgSetup>(nullptr);
    dlg_->OnHidden = [this] { ++hidden_; };
    dlg_->ShowSetup();
    return *dlg_;
  }

  template <class T>
  T* Find(const char* name) {
    T* w = dlg_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  int Page() { return Find<QTabWidget>("pgSetup")->currentIndex(); }

  // The operator taps the tab of page INDEX.
  void ClickTab(int index) {
    QTabBar* bar = Find<QTabWidget>("pgSetup")->tabBar();
    const QPoint at = bar->tabRect(index).center();
    EXPECT_TRUE(bar->rect().contains(at)) << "tab " << index << " out of sight";
    QTest::mouseClick(bar, Qt::LeftButton, {}, at);
  }

  void Tap(int button) {
    Find<QAbstractButton>(("btPass" + std::to_string(button)).c_str())->click();
  }
  void TapSequence(const std::string& digits) {
    for (char c : digits) Tap(c - '0');
  }

  bool PasswordBoxGreen() {
    return dlg_->edAdminPass->palette().color(QPalette::Base) == QColor(0, 128, 0);
  }

  // The scanner types CODE framed by "|" into the dialog.
  void Scan(const std::string& code) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != dlg_.get()) target = dlg_.get();
    formtest::TypeAnsi(target, "|" + code + "|");
  }

  struct Box {
    QString Title;
    QString Text;
    QString Detail;  // the informative text below Text
  };
  // Runs ACTION; a message box it opens is read and closed with OK.
  Box WithMessageBox(const std::function<void()>& action) {
    Box box;
    QTimer::singleShot(0, [&box] {
      auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (m == nullptr) return;
      box = {m->windowTitle(), m->text(), m->informativeText()};
      m->button(QMessageBox::Ok)->click();
    });
    action();
    QApplication::processEvents();
    return box;
  }

  std::unique_ptr<TDlgSetup> dlg_;
  int hidden_ = 0;
};

}  // namespace setupdlg
