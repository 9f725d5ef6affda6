/*
 * Drives the user-message and manual barcode-input dialogs through their real child widgets, found
 * by object name, under one shared application. It checks the button visibility codes, how message
 * text is converted, the result each button or key gives, that a typed scanner code is dropped,
 * and how barcode input is trimmed and converted on the way out.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <memory>

#include "dialogs/manualinput.h"
#include "dialogs/usermessage.h"
#include "platform/protectedconfig.h"
#include "support/formtest.h"

using formtest::Press;
using formtest::TypeAnsi;

namespace {

class DialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::EnsureApplication(); }
};

// Looks its children up once by object name; a renamed widget leaves a null pointer, which
// UserMessageButtons asserts against.
struct MessageDialog {
  MessageDialog() {
    ok = dlg.findChild<QPushButton*>("btOK");
    cancel = dlg.findChild<QPushButton*>("btCancel");
    memo = dlg.findChild<QPlainTextEdit*>("mMessage");
  }
  TDlgUserMessage dlg;
  QPushButton* ok;
  QPushButton* cancel;
  QPlainTextEdit* memo;
};

// The built-in values hold because the protected file in force is the
// test's own, which does not exist (not one beside the program).
TEST_F(DialogsTest, ProtectedFileIsTheTestsOwn) {
  // The expected path is fixed at build time under the build folder.
  EXPECT_EQ(platform::ProtectedConfigPath(), VORLICK_BINARY_DIR "/tests/dialogs/no-protected.ini");
}

TEST_F(DialogsTest, UserMessageButtons) {
  MessageDialog m;
  ASSERT_TRUE(m.ok && m.cancel && m.memo);
  EXPECT_TRUE(m.ok->isDefault());
  struct Step {
    uint8_t buttons;
    bool okShown;
    bool cancelShown;
  };
  // Applied in this order to one dialog.
  const Step steps[] = {
      {0, true, true},  // right after creation: nothing changes
      {1, false, true}, {2, true, false},  {2, true, false},
      {0, true, true},  {7, false, false}, {1, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int(s.buttons));
    m.dlg.SetButtons(s.buttons);
    EXPECT_EQ(!m.ok->isHidden(), s.okShown);
    EXPECT_EQ(!m.cancel->isHidden(), s.cancelShown);
  }
}

TEST_F(DialogsTest, UserMessageText) {
  MessageDialog m;
  QFont font = m.memo->font();
  EXPECT_TRUE(font.bold());
  EXPECT_EQ(font.pixelSize(), 16);
  EXPECT_EQ(m.memo->height(), 146);

  m.dlg.SetMessage("Scanner not configured\r\nSetup is started");
  EXPECT_EQ(m.memo->toPlainText(), "Scanner not configured\nSetup is started");
  // CR LF becomes a single line break, which gives two blocks.
  EXPECT_EQ(m.memo->document()->blockCount(), 2);
  // The same message again leaves the memo alone; another one replaces it.
  m.memo->setPlainText("changed");
  m.dlg.SetMessage("Scanner not configured\r\nSetup is started");
  EXPECT_EQ(m.memo->toPlainText(), "changed");
  // A lone CR also becomes a line break, and bytes above 127 are converted rather than read as
  // UTF-8.
  m.dlg.SetMessage(
      "Gr\xfc\xdf"
      "e\rx");
  EXPECT_EQ(m.memo->toPlainText(), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                     "e\nx"));
}

TEST_F(DialogsTest, UserMessageResults) {
  struct Case {
    const char* action;
    int result;
  };
  const Case cases[] = {
      {"btOK", QDialog::Accepted},
      {"btCancel", QDialog::Rejected},
      {"Enter", QDialog::Accepted},
      {"Escape", QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    MessageDialog m;
    // A start value of -1 shows that the result checked below comes from the action.
    m.dlg.setResult(-1);
    m.dlg.show();
    const QString action = c.action;
    if (action == "btOK") {
      m.ok->click();
    } else if (action == "btCancel") {
      m.cancel->click();
    } else {
      // Keys sent to the memo must reach the dialog's default-button and cancel handling.
      Press(m.memo, action == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
    }
    EXPECT_EQ(m.dlg.result(), c.result);
    EXPECT_FALSE(m.dlg.isVisible());
  }
}

TEST_F(DialogsTest, UserMessageDropsBarcodes) {
  MessageDialog m;
  auto* line = new QLineEdit(&m.dlg);
  m.dlg.show();
  // A code between | marks typed as keys is swallowed and does not close the dialog.
  TypeAnsi(line, "|4711|");
  EXPECT_EQ(line->text(), "");
  EXPECT_TRUE(m.dlg.isVisible());
}

struct InputDialog {
  InputDialog() { ed = dlg.findChild<QLineEdit*>("edBarcode"); }
  TDlgBarcodeInput dlg;
  QLineEdit* ed;
};

TEST_F(DialogsTest, BarcodeInputTrimsBlanks) {
  InputDialog in;
  ASSERT_NE(in.ed, nullptr);
  EXPECT_EQ(in.dlg.windowTitle(), "Manual barcode input");
  EXPECT_EQ(in.dlg.size(), QSize(224, 127));
  EXPECT_EQ(in.ed->width(), 194);
  EXPECT_TRUE(in.ed->font().bold());
  struct Case {
    QString typed;
    std::string expected;
  };
  // Leading and trailing blanks and control characters are removed while inner blanks stay. The
  // result is single-byte text, so each character outside ASCII comes back as one byte.
  const Case cases[] = {
      {"4711", "4711"},
      {"  47 11  ", "47 11"},
      {QString("\t\x01x\x1f "), "x"},
      {"   ", ""},
      {"", ""},
      {QString::fromUtf8("\xc3\x84"
                         "1\xe2\x82\xac"),
       "\xc4"
       "1\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    in.ed->setText(c.typed);
    EXPECT_EQ(in.dlg.GetBarcode(), c.expected);
  }
}

TEST_F(DialogsTest, BarcodeInputTakesAScanAsTypingAndClosesWithEnterOrEscape) {
  QWidget owner;
  owner.setGeometry(300, 200, 240, 320);
  owner.show();
  for (const bool enter : {true, false}) {
    InputDialog in;
    in.dlg.setParent(&owner, in.dlg.windowFlags());
    in.dlg.show();
    // Centred on the owner, to the pixel that odd sizes round away.
    EXPECT_LE((in.dlg.geometry().center() - owner.geometry().center()).manhattanLength(), 2);
    TypeAnsi(in.ed, "|4711| ");
    // Only the trailing blank goes; here the | marks are kept, unlike in the message dialog.
    EXPECT_EQ(in.dlg.GetBarcode(), "|4711|");
    Press(in.ed, enter ? Qt::Key_Return : Qt::Key_Escape);
    EXPECT_EQ(in.dlg.result(), enter ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_FALSE(in.dlg.isVisible());
  }
}

}  // namespace
