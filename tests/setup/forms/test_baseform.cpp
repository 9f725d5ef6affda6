/*
 * Tests the shared base form TDlgBaseCE through a probe subclass that records what reaches its
 * barcode hook and its key hook. Each test gets a fresh temporary program folder, so the message
 * file and the error log start empty, and shows the probe form with focus in its input line.
 * Characters are then typed the way a keyboard-wedge scanner sends them. The cases cover how "|",
 * STX and ETX frame a code, how a finished code is classified, the single-shot timer that drops an
 * unfinished code, which keys the form's key hook sees, and the form's look and caption.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/qt/vkeys.h"
#include "setup/forms/BaseWinCe.h"
#include "support/formtest.h"
#include "texts/MsgBase.h"
#include "texts/log.h"

namespace fs = std::filesystem;
using formtest::Press;
using formtest::TypeAnsi;

namespace {

// One delivery to BarcodeReceived: the kind value and the code text; the defaulted == lets
// EXPECT_EQ compare whole vectors of deliveries.
struct Received {
  uint8_t Kind;
  std::string Code;
  bool operator==(const Received&) const = default;
};

// gtest finds this overload by argument lookup, so a failure prints {kind, "code"} instead of raw
// bytes.
void PrintTo(const Received& r, std::ostream* os) {
  *os << "{" << int(r.Kind) << ", \"" << r.Code << "\"}";
}

// A form as a derived form uses the base: records what reaches its two hooks
// and holds an input line.
class TProbeForm : public TDlgBaseCE {
 public:
  // The line edit gives typed keys a focused control to land in; at y 30 it sits below the
  // 22-pixel header strip that DesignedLook checks.
  TProbeForm() {
    edInput = new QLineEdit(this);
    edInput->setObjectName("edInput");
    edInput->setGeometry(0, 30, 200, 24);
  }

  QLineEdit* edInput;
  std::vector<Received> received;
  std::vector<int> keysDown;
  // The tests set -1 when nothing is to be consumed.
  int consumeKey = -1;  // FormKeyDown consumes this virtual key

  // True from an opening delimiter until the closing one or the timer's expiry.
  bool Collecting() const { return FCollecting; }

 protected:
  void BarcodeReceived(const TBarcodeClass& barcode) override {
    received.push_back({barcode.Kind, barcode.Code});
  }
  // Setting the key to 0 consumes it: the edit then gets no character and returnPressed is not
  // emitted.
  void FormKeyDown(int& virtualKey) override {
    keysDown.push_back(virtualKey);
    if (virtualKey == consumeKey) virtualKey = 0;
  }
};

class BaseFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::EnsureApplication(); }

  // The folder name carries the process id so parallel test processes do not share files;
  // remove_all first clears what a crashed run left. The program-file override puts the message
  // file and the error log into this folder, and the message manager is freed so the form reads
  // this folder's message file.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorlick-forms-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    texts::FreeMsgManager();
    form_ = std::make_unique<TProbeForm>();
    form_->show();
    // The window must be active and the edit focused, or the window-level typing test has no
    // target.
    QApplication::setActiveWindow(form_.get());
    form_->edInput->setFocus();
    // enters_ counts Return reaching the edit; rejects_ counts the dialog's reject, which Escape
    // triggers.
    QObject::connect(form_->edInput, &QLineEdit::returnPressed, [this] { ++enters_; });
    QObject::connect(form_.get(), &QDialog::rejected, [this] { ++rejects_; });
  }
  // The form goes first; freeing the message manager may then write the message file, so that
  // happens before the folder is removed.
  void TearDown() override {
    form_.reset();
    texts::FreeMsgManager();
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }

  // A missing log file reads as an empty string.
  std::string LogText() const {
    std::ifstream in(dir_ / "vorlick.err.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  QTimer* Timer() const { return form_->findChild<QTimer*>("FBarcodeTimer"); }
  QLineEdit* Edit() const { return form_->edInput; }

  fs::path dir_;
  std::unique_ptr<TProbeForm> form_;
  int enters_ = 0;
  int rejects_ = 0;
};

// The built-in administrator password of the cases below holds because the
// protected file in force is the test's own, which does not exist.
TEST_F(BaseFormTest, ProtectedFileIsTheTestsOwn) {
  // That file does not exist, so the built-in defaults, including the administrator password, are
  // in force.
  EXPECT_EQ(platform::ProtectedConfigPath(),
            VORLICK_BINARY_DIR "/tests/setup/forms/no-protected.ini");
}

TEST_F(BaseFormTest, DesignedLook) {
  auto* head = form_->findChild<QFrame*>("panHead");
  auto* close = form_->findChild<QToolButton*>("sbCloseApp");
  auto* caption = form_->findChild<QLabel*>("lbMasterCaption");
  ASSERT_TRUE(head && close && caption);
  EXPECT_EQ(form_->windowTitle(), "DlgBaseCE");
  // The header strip is 22 pixels high and spans the form; the close button's right edge sits 2
  // pixels inside it.
  EXPECT_EQ(head->geometry(), QRect(0, 0, form_->width(), 22));
  EXPECT_EQ(head->palette().color(QPalette::Window), QColor(Qt::blue));
  EXPECT_EQ(form_->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(close->size(), QSize(23, 20));
  EXPECT_EQ(close->geometry().right(), head->width() - 2);
  EXPECT_FALSE(close->icon().isNull());
  EXPECT_EQ(caption->text(), "Marbeck Vorlick");
  EXPECT_EQ(caption->pos(), QPoint(5, 3));
  EXPECT_TRUE(caption->font().bold());
  EXPECT_EQ(caption->font().pixelSize(), 13);
  // The offscreen screen is a desktop's: designed size, not maximised.
  EXPECT_FALSE(form_->isMaximized());
  EXPECT_EQ(form_->size(), QSize(240, 320));
  // The strip follows the form's width.
  form_->resize(300, 320);
  // After the resize to 300: head width 300, close button right edge 300 - 2 = 298.
  EXPECT_EQ(head->width(), 300);
  EXPECT_EQ(close->geometry().right(), 298);
}

TEST_F(BaseFormTest, CaptionComesFromTheMessageFile) {
  // The first run (no file) wrote down the header and the designed caption.
  EXPECT_EQ(form_->property("Tag").toInt(), 100);
  texts::FreeMsgManager();
  std::ifstream in(dir_ / "vorlick-uk.MSG", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // Lines are tab-separated group, entry number, type and text, ending in CR LF; the "*" after the
  // type marks entries the program wrote itself, as MsgcreateSwitchesAutomaticCreationOn shows.
  EXPECT_EQ(file.str(), "100\t0001000\t_*\tBase form" + std::string(51, '=') +
                            "\r\n100\t0002000\tF*\tDlgBaseCE\r\n");
  // A translated caption applies to the next form.
  std::ofstream(dir_ / "vorlick-uk.MSG", std::ios::binary) << "100\t0002000\tF\tBasisformular\r\n";
  texts::FreeMsgManager();
  TProbeForm translated;
  EXPECT_EQ(translated.windowTitle(), "Basisformular");
}

TEST_F(BaseFormTest, FramedCodesAreDeliveredClassifiedAndKeptFromTheControls) {
  struct Case {
    std::string typed;
    std::vector<Received> expected;
  };
  const std::string stx = "\x02", etx = "\x03";
  // "|", STX and ETX each open or close a code, in any mix. "||" gives an empty code, two frames
  // give two codes, a "%L%" start gives kind 1, and the exact default password gives kind 0 while
  // one more character makes it kind 2. Bytes above 127 are kept.
  const Case cases[] = {
      {stx + "4711" + etx, {{2, "4711"}}},
      {"|4711|", {{2, "4711"}}},
      {"|47" + stx, {{2, "47"}}},
      {etx + "47|", {{2, "47"}}},
      {"||", {{2, ""}}},
      {"|1|" + stx + "2" + etx, {{2, "1"}, {2, "2"}}},
      {"|%L%IHOST|", {{1, "%L%IHOST"}}},
      {"|%L%|", {{1, "%L%"}}},
      // The administrator password as installed (here the default).
      {"|*%QORVA$*|", {{0, "*%QORVA$*"}}},
      {"|*%QORVA$*x|", {{2, "*%QORVA$*x"}}},
      {"|ab c\xe4\xff|", {{2, "ab c\xe4\xff"}}},
  };
  // Every character of a frame is consumed: the edit stays empty, the timer is stopped and the key
  // hook sees nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    form_->received.clear();
    form_->keysDown.clear();
    TypeAnsi(Edit(), c.typed);
    EXPECT_EQ(form_->received, c.expected);
    EXPECT_EQ(Edit()->text(), "");
    EXPECT_FALSE(form_->Collecting());
    EXPECT_FALSE(Timer()->isActive());
    // A consumed character goes no further: not even to the key hook.
    EXPECT_TRUE(form_->keysDown.empty());
  }
}

// Typed at the window rather than the edit, "a" and "b" outside the frame still reach the focused
// edit, while the framed code is taken out first.
TEST_F(BaseFormTest, KeysThroughTheWindowMeetTheWedgeBeforeTheFocusedControl) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  ASSERT_EQ(QApplication::focusWidget(), Edit());
  formtest::TypeAnsiToWindow(form_.get(), "a|4711|b");
  EXPECT_EQ(form_->received, (std::vector<Received>{{2, "4711"}}));
  EXPECT_EQ(Edit()->text(), "ab");
}

// Inside a code, Return (\r) and Escape (27) are not collected but still reach the form: the edit
// emits returnPressed and the dialog rejects. The digits on both sides join into one code, "12" +
// "34" + "5" = "12345". Only those two keys reach the key hook.
TEST_F(BaseFormTest, ControlKeysWhileCollectingReachTheFormAndTheCodeStaysOpen) {
  TypeAnsi(Edit(), "|12\r34");
  EXPECT_EQ(enters_, 1);
  EXPECT_TRUE(form_->Collecting());
  TypeAnsi(Edit(), std::string(1, 27) + "5|");
  EXPECT_EQ(form_->received, (std::vector<Received>{{2, "12345"}}));
  EXPECT_EQ(Edit()->text(), "");
  // Escape was logged and still acted on the form (the dialog's cancel).
  EXPECT_EQ(rejects_, 1);
  EXPECT_NE(LogText().find(":ESCAPE\n"), std::string::npos) << LogText();
  EXPECT_EQ(form_->keysDown, (std::vector<int>{platform::kVkReturn, platform::kVkEscape}));
}

// With no frame open, characters reach the edit and nothing is logged.
TEST_F(BaseFormTest, OrdinaryTypingPassesThrough) {
  TypeAnsi(Edit(), "ab 12");
  EXPECT_EQ(Edit()->text(), "ab 12");
  EXPECT_TRUE(form_->received.empty());
  EXPECT_EQ(LogText(), "");
}

// The timer is single-shot at 2000 ms; it starts at "|" and stops at the closing delimiter.
TEST_F(BaseFormTest, TimerRunsFromTheOpeningDelimiterOnly) {
  QTimer* timer = Timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 2000);
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_FALSE(timer->isActive());
  TypeAnsi(Edit(), "|");
  EXPECT_TRUE(timer->isActive());
  TypeAnsi(Edit(), "1|");
  EXPECT_FALSE(timer->isActive());
}

// With a 50 ms interval the open code expires within the 5 s wait. The "3" after it goes to the
// edit, and "|9|" is a new code.
TEST_F(BaseFormTest, ExpiryDropsTheCodeAndALateDelimiterOpensANewOne) {
  Timer()->setInterval(50);
  TypeAnsi(Edit(), "|12");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form_->Collecting(); }, 5000));
  EXPECT_FALSE(Timer()->isActive());
  TypeAnsi(Edit(), "3|9|");
  EXPECT_EQ(Edit()->text(), "3");
  EXPECT_EQ(form_->received, (std::vector<Received>{{2, "9"}}));
}

// Eight waits of 60 ms make 480 ms, past the 300 ms interval, so the open code expires even though
// each "7" came within 60 ms of the last.
TEST_F(BaseFormTest, CharactersDoNotRestartTheTimer) {
  // Characters keep arriving, each well within the interval, for longer than
  // the interval: the code is dropped all the same.
  Timer()->setInterval(300);
  TypeAnsi(Edit(), "|");
  for (int i = 0; i < 8; ++i) {
    QTest::qWait(60);
    TypeAnsi(Edit(), "7");
  }
  TypeAnsi(Edit(), "|");
  EXPECT_TRUE(form_->received.empty());
  EXPECT_TRUE(form_->Collecting());  // the last "|" opened a new code
}

// Every byte from 32 to 255 except "|" comes back unchanged.
TEST_F(BaseFormTest, AnyBytesAndAnyTextAreSafe) {
  std::string all;
  for (int c = 32; c < 256; ++c) {
    if (c != '|') all += static_cast<char>(c);
  }
  TypeAnsi(Edit(), "|" + all + "|");
  ASSERT_EQ(form_->received.size(), 1u);
  EXPECT_EQ(form_->received[0].Code, all);

  // Text the code page lacks, text of several characters and a long run.
  form_->received.clear();
  TypeAnsi(Edit(), "|");
  // A character the code page lacks is collected as "?"; the two-character text "xy" that follows
  // is not collected at all.
  QTest::sendKeyEvent(QTest::Click, Edit(), Qt::Key_unknown, QString(QChar(0x4e2d)),
                      Qt::NoModifier);
  QTest::sendKeyEvent(QTest::Click, Edit(), Qt::Key_unknown, QString("xy"), Qt::NoModifier);
  TypeAnsi(Edit(), std::string(5000, 'A') + "|");
  ASSERT_EQ(form_->received.size(), 1u);
  EXPECT_EQ(form_->received[0].Code, "?" + std::string(5000, 'A'));
  // Control characters other than the delimiters are never collected.
  form_->received.clear();
  // Bytes below 32 are dropped; 0x7f is collected.
  TypeAnsi(Edit(), "|\x01\x1f\x7f|");
  EXPECT_EQ(form_->received, (std::vector<Received>{{2, "\x7f"}}));
}

TEST_F(BaseFormTest, KeyHookSeesEachKeyOnceAndMayConsumeIt) {
  struct Case {
    Qt::Key key;
    QString text;
    int virtualKey;
    bool consume;
    QString editAfter;
    int entersAfter;
  };
  // F5 maps to kVkF1 + 4 and the letter a to 'A'. Consuming Return suppresses returnPressed.
  const Case cases[] = {
      {Qt::Key_F5, "", platform::kVkF1 + 4, false, "", 0},
      {Qt::Key_A, "a", 'A', false, "a", 0},
      {Qt::Key_A, "a", 'A', true, "", 0},
      {Qt::Key_Return, "\r", platform::kVkReturn, false, "", 1},
      {Qt::Key_Return, "\r", platform::kVkReturn, true, "", 0},
      {Qt::Key_Down, "", platform::kVkDown, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.virtualKey);
    form_->keysDown.clear();
    form_->consumeKey = c.consume ? c.virtualKey : -1;
    Edit()->clear();
    enters_ = 0;
    QTest::sendKeyEvent(QTest::Click, Edit(), c.key, c.text, Qt::NoModifier);
    EXPECT_EQ(form_->keysDown, std::vector<int>{c.virtualKey});
    EXPECT_EQ(Edit()->text(), c.editAfter);
    EXPECT_EQ(enters_, c.entersAfter);
  }
  // A key that its receiver ignores travels up through the parents: still
  // one preview.
  auto* pane = new QWidget(form_.get());
  form_->keysDown.clear();
  Press(pane, Qt::Key_F5);
  EXPECT_EQ(form_->keysDown, std::vector<int>{platform::kVkF1 + 4});
}

TEST_F(BaseFormTest, WidgetsAddedLaterArePreviewedOwnedDialogsAreNot) {
  auto* pane = new QWidget(form_.get());
  auto* layout = new QVBoxLayout(pane);
  // The edit is made without a parent and joins the form only through the layout, after the form's
  // construction.
  auto* late = new QLineEdit;
  layout->addWidget(late);  // reparented into the pane afterwards
  TypeAnsi(late, "|42|x");
  EXPECT_EQ(form_->received, (std::vector<Received>{{2, "42"}}));
  EXPECT_EQ(late->text(), "x");

  form_->received.clear();
  // A dialog owned by the form is a window of its own: its keys are not previewed, and the frame
  // stays in its edit.
  QDialog other(form_.get());
  auto* foreign = new QLineEdit(&other);
  TypeAnsi(foreign, "|42|");
  EXPECT_EQ(foreign->text(), "|42|");
  EXPECT_TRUE(form_->received.empty());
}

}  // namespace
