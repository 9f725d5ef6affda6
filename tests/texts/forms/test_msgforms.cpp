/*
 * Checks that the form helpers take a form's caption, button texts, button hints and label texts
 * from the message file beside the program. The fixture makes a fresh temporary folder per process
 * and points the program file into it, so vorlick-uk.MSG is looked for there. It frees the message
 * manager before and after each test, so each test reads its own file anew. The single test writes
 * five entries of form 102 and compares the widgets afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "platform/progfile.h"
#include "texts/forms/MsgForms.h"

namespace fs = std::filesystem;

namespace {

class MsgFormsTest : public ::testing::Test {
 protected:
  // Widgets need a QApplication. It is made once per suite and kept, and argc and argv are static
  // because QApplication holds on to them while it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_msgforms";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  void SetUp() override {
    // Drops a manager left by an earlier test, so the next lookup reads this test's file.
    texts::FreeMsgManager();
    dir_ = fs::temp_directory_path() / ("vorlick-msgforms-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
  }
  void TearDown() override {
    texts::FreeMsgManager();
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(MsgFormsTest, TextsAndHintsComeFromTheFile) {
  std::ofstream(dir_ / "vorlick-uk.MSG", std::ios::binary) << "102\t0002000\tF\tUnterschrift\r\n"
                                                              "102\t3001\tB\tTap to send\r\n"
                                                              "102\t0004000\tB\tAbbrechen\r\n"
                                                              "102\t0005000\tL\tSignieren\r\n"
                                                              "102\t0006000\tL\tGruppe\r\n";
  QDialog form;
  form.setWindowTitle("Signature input");
  QPushButton ok("OK"), cancel("Cancel");
  QLabel label("Signature");
  QGroupBox group("Group");
  // The form number is also stored on the form as its Tag property.
  texts::ApplyFormCaption(102, 2, &form);
  texts::ApplyButtonText(102, 3, &ok);
  texts::ApplyButtonText(102, 4, &cancel);
  texts::ApplyLabelText(102, 5, &label);
  texts::ApplyLabelText(102, 6, &group);
  EXPECT_EQ(form.windowTitle(), "Unterschrift");
  EXPECT_EQ(form.property("Tag").toInt(), 102);
  EXPECT_EQ(ok.text(), "OK");  // the caption keeps its default
  EXPECT_EQ(ok.toolTip(), "Tap to send");
  EXPECT_TRUE(ok.property("ShowHint").toBool());
  EXPECT_EQ(cancel.text(), "Abbrechen");
  EXPECT_FALSE(cancel.property("ShowHint").toBool());  // no hint, hint display stays off
  EXPECT_EQ(label.text(), "Signieren");
  EXPECT_EQ(group.title(), "Gruppe");
}

}  // namespace
