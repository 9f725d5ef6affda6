#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "dialogs/onscreenkeys.h"
#include "support/formtest.h"

namespace {

class KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::EnsureApplication(); }
  void SetUp() override { LastKeyboardPage = 0; }

  QPushButton* Key(const char* name) {
    auto* b = keys.findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  void Tap(const char* name) {
    if (auto* b = Key(name)) QTest::mouseClick(b, Qt::LeftButton);
  }
  // Runs the keyboard modally, STEP acting while it is open; -1 when STEP
  // did not end it within 5 s.
  int Run(std::function<void()> step) {
    QTimer::singleShot(0, &keys, [step] { step(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &keys, [this] { keys.done(-1); });
    guard.start(5000);
    return keys.exec();
  }

  TDlgOnScreenKeys keys;
};

TEST_F(KeysTest, KeysEditTheLine) {
  keys.show();
  const QColor digit(147, 253, 152), ok(3, 171, 12);
  EXPECT_EQ(Key("btNum7")->palette().color(QPalette::Button), digit);
  EXPECT_EQ(Key("btNumOK")->palette().color(QPalette::Button), ok);
  EXPECT_EQ(Key("btAlfaOK")->palette().color(QPalette::Button), ok);
  EXPECT_EQ(Key("btNum1")->size(), QSize(67, 41));
  EXPECT_EQ(Key("btA5")->width(), 122);

  Tap("btBack");  // backspace on an empty line
  EXPECT_EQ(keys.InputText(), "");
  for (const char* k :
       {"btNum1", "btNumKomma", "btNum0", "btA", "btF1", "btA4", "btF4", "btA5", "btB4", "btE3"}) {
    Tap(k);
  }
  // 1 . 0, A, L (row 2 column 6), Y, #, space, Z, W (row 4 column 5)
  EXPECT_EQ(keys.InputText(), "1.0ALY# ZW");
  Tap("btBack");
  Tap("btBack");
  EXPECT_EQ(keys.InputText(), "1.0ALY# ");
  keys.ClearInput();
  EXPECT_EQ(keys.InputText(), "");
}

TEST_F(KeysTest, ResultsAndPageMemory) {
  auto* pages = keys.findChild<QTabWidget*>("pgNumAlfa");
  ASSERT_NE(pages, nullptr);
  // OK from either page, cancel from Cancel and from the close button.
  EXPECT_EQ(Run([this] { Tap("btNumOK"); }), QDialog::Accepted);
  EXPECT_EQ(Run([this, pages] {
              pages->setCurrentIndex(1);  // the operator picks "Alpha"
              Tap("btAlfaOK");
            }),
            QDialog::Accepted);
  EXPECT_EQ(LastKeyboardPage, 1);
  // A new use (and another keyboard) starts on "Alpha".
  int shownPage = -1;
  EXPECT_EQ(Run([&] {
              shownPage = pages->currentIndex();
              Tap("btCancel");
            }),
            QDialog::Rejected);
  EXPECT_EQ(shownPage, 1);
  TDlgOnScreenKeys other;
  other.show();
  EXPECT_EQ(other.pgNumAlfa->currentIndex(), 1);
  other.hide();
  EXPECT_EQ(Run([this] {
              QTest::mouseClick(keys.findChild<QToolButton*>("sbCloseApp"), Qt::LeftButton);
            }),
            QDialog::Rejected);
  // Enter in the input line (a hardware keyboard's, or the keypad's) is OK,
  // with the text typed so far; Escape cancels.
  keys.ClearInput();
  EXPECT_EQ(Run([this] {
              QTest::keyClicks(keys.edInput, "12");
              QTest::keyClick(keys.edInput, Qt::Key_Return);
            }),
            QDialog::Accepted);
  EXPECT_EQ(keys.InputText(), "12");
  EXPECT_EQ(Run([this] { QTest::keyClick(keys.edInput, Qt::Key_Enter); }), QDialog::Accepted);
  EXPECT_EQ(Run([this] { QTest::keyClick(keys.edInput, Qt::Key_Escape); }), QDialog::Rejected);
}

TEST_F(KeysTest, PasswordEchoFollowsTheModeAndTheOperator) {
  keys.show();
  auto* pwd = Key("btPasswd");
  const QColor plain = pwd->palette().color(QPalette::Button);
  const QColor orange(242, 159, 34);
  for (const char* k : {"btNum1", "btNum2", "btA"}) Tap(k);

  keys.SetInputMode(1);
  EXPECT_EQ(keys.edInput->displayText(), "***");
  EXPECT_EQ(pwd->palette().color(QPalette::Button), plain);  // the mode leaves the colour
  Tap("btPasswd");
  EXPECT_EQ(keys.edInput->displayText(), "12A");
  EXPECT_EQ(pwd->palette().color(QPalette::Button), plain);
  // The same mode again keeps the operator's choice.
  keys.SetInputMode(1);
  keys.SetInputMode(1);
  EXPECT_EQ(keys.edInput->displayText(), "12A");
  Tap("btPasswd");
  EXPECT_EQ(keys.edInput->displayText(), "***");
  EXPECT_EQ(pwd->palette().color(QPalette::Button), orange);
  EXPECT_EQ(keys.InputText(), "12A");
  // Numeric mode shows the text; normal mode after numeric too.
  keys.SetInputMode(2);
  EXPECT_EQ(keys.edInput->displayText(), "12A");
  keys.SetInputMode(1);
  keys.SetInputMode(0);
  EXPECT_EQ(keys.edInput->displayText(), "12A");
}

TEST_F(KeysTest, ScannedCodesAreDropped) {
  keys.show();
  keys.edInput->setFocus();
  formtest::TypeAnsi(keys.edInput, "|4711|");
  EXPECT_EQ(keys.InputText(), "");
  formtest::TypeAnsi(keys.edInput, "ab");
  EXPECT_EQ(keys.InputText(), "ab");
}

}  // namespace
