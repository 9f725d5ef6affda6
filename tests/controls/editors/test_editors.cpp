#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "controls/editors/Editors.h"
#include "platform/error.h"

using controls::TEditLong;

namespace {

class EditorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "test_editors";
      static char* argv[] = {name, nullptr};
      // Lives until the process ends: destroying it during static
      // destruction, after Qt's own globals, crashes.
      new QApplication(argc, argv);
    }
  }

  void SetUp() override {
    form_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(form_.get());
    ed_ = new TEditLong(form_.get(), "edPort");
    other_ = new TEditLong(form_.get(), "edAutodisconnect");
    layout->addWidget(ed_);
    layout->addWidget(other_);
  }

  // Enters the box, types TEXT over its content and leaves it (CMEnter and
  // CMExit as the focus messages run them).
  void TypeAndLeave(const QString& text) {
    ed_->CMEnter();
    ed_->setText(text);
    ed_->CMExit();
  }

  std::unique_ptr<QWidget> form_;
  TEditLong* ed_ = nullptr;
  TEditLong* other_ = nullptr;
};

TEST_F(EditorsTest, FocusChangesReformatTheTypedNumber) {
  form_->show();
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  EXPECT_EQ(form_->findChild<TEditLong*>("edPort"), ed_);
  EXPECT_TRUE(ed_->alignment() & Qt::AlignRight);

  ed_->setFocus();
  ASSERT_TRUE(ed_->hasFocus());
  QTest::keyClicks(ed_, "12ab3");
  other_->setFocus();
  ASSERT_TRUE(other_->hasFocus());
  EXPECT_EQ(ed_->text(), "123");
  EXPECT_EQ(ed_->Wert(), 123);

  // Entering and leaving without a change keeps the text, letters and all.
  ed_->setText("4x5");
  ed_->setFocus();
  other_->setFocus();
  EXPECT_EQ(ed_->text(), "4x5");
  EXPECT_EQ(ed_->Wert(), 45);
  EXPECT_EQ(ed_->text(), "4x5");
}

TEST_F(EditorsTest, OnlyMovingBetweenControlsEntersAndLeaves) {
  form_->show();
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  ed_->setFocus();
  ASSERT_TRUE(ed_->hasFocus());
  QTest::keyClicks(ed_, "1-2");
  // Another window takes the focus and gives it back; the box's context
  // menu opens and closes: the box was neither left nor entered.
  for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
    QFocusEvent out(QEvent::FocusOut, reason);
    EXPECT_NO_THROW(QApplication::sendEvent(ed_, &out)) << reason;
    EXPECT_EQ(ed_->text(), "1-2") << reason;
    QFocusEvent in(QEvent::FocusIn, reason);
    QApplication::sendEvent(ed_, &in);
  }
  // Leaving it for the next control still finds the text changed and not a
  // number.
  EXPECT_THROW(ed_->CMExit(), platform::EConvertError);
  EXPECT_EQ(ed_->text(), "1-2");
}

TEST_F(EditorsTest, Formatting) {
  struct Case {
    const char* what;
    int laenge;
    int set;            // SetWert before typing, unless 0
    const char* typed;  // typed and left, unless nullptr
    const char* shown;
    int wert;
  } cases[] = {
      {"empty box", 0, 0, nullptr, "", 0},
      {"letters dropped on leaving", 0, 0, "12ab3", "123", 123},
      {"set fills with zeros", 5, 42, nullptr, "00042", 42},
      {"typed fills with spaces", 5, 0, "42", "   42", 42},
      {"typed over a set value", 5, 42, "7", "    7", 7},
      {"wider than the width", 2, 12345, nullptr, "12345", 12345},
      {"negative zeros after the sign", 5, -42, nullptr, "-0042", -42},
      {"negative with spaces", 5, 0, "-42", "  -42", -42},
      {"typed empty", 3, 9, "", "  0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ed_->setText("");
    ed_->SetLaenge(c.laenge);
    if (c.set != 0) ed_->SetWert(c.set);
    if (c.typed != nullptr) TypeAndLeave(c.typed);
    EXPECT_EQ(ed_->text().toStdString(), c.shown);
    EXPECT_EQ(ed_->Wert(), c.wert);
  }
}

TEST_F(EditorsTest, LaengeReformatsOnlyAGivenValue) {
  ed_->setText("abc");
  ed_->SetLaenge(4);
  EXPECT_EQ(ed_->text(), "abc");  // never set: untouched
  ed_->SetWert(0);
  ed_->SetLaenge(3);
  EXPECT_EQ(ed_->text(), "0000");  // zero counts as not given: stays at width 4

  ed_->SetWert(7);
  ed_->SetLaenge(3);
  EXPECT_EQ(ed_->text(), "007");
  EXPECT_EQ(ed_->Laenge(), 3);

  TEditLong typed;
  typed.CMEnter();
  typed.setText("8");
  typed.CMExit();  // a typed value counts as given
  typed.SetLaenge(2);
  EXPECT_EQ(typed.text(), "08");
}

TEST_F(EditorsTest, InvalidNumbersRaiseAndKeepTheText) {
  for (const char* text : {"1-2", "--5", "99999999999", "x-"}) {
    SCOPED_TRACE(text);
    ed_->SetWert(5);
    ed_->CMEnter();
    ed_->setText(text);
    EXPECT_THROW(ed_->Wert(), platform::EConvertError);
    EXPECT_THROW(ed_->CMExit(), platform::EConvertError);
    EXPECT_EQ(ed_->text(), text);
  }
}

}  // namespace
