/*
 * Tests the setup dialog TDlgSetup through the DialogTest fixture, which gives each test its own
 * program folder and settings, shows the dialog as the main form does and drives it by taps,
 * typing, scans and message boxes. Pages past the first open only after the unlock tap sequence or
 * a typed or scanned administrator password, both read from the protected file CTest names.
 * Multi-part octal data codes fill the boxes and are stored only on OK, while "%L%" configuration
 * codes work while locked and store at once. Further cases cover the completeness check on OK and
 * close, Cancel restoring stored values, the log page, the support file, message-file creation,
 * beeps and the Keys page.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QToolButton>
#include <filesystem>
#include <mutex>

#include "controls/editors/Editors.h"
#include "device/scanner/beeps.h"
#include "platform/protectedconfig.h"
#include "platform/qt/systemsound.h"
#include "setupdlg_fixture.h"
#include "texts/MsgBase.h"
#include "texts/log.h"

using setupdlg::kAdminPassword;
using setupdlg::kUnlockSequence;
using setupdlg::SetupPart;

namespace {

// A setup the completeness check accepts: a six-character ID, a server and a port; CdParam lets a
// test see that the reader string is kept.
constexpr const char* kCompleteIni =
    "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\nPort=4180\n[Reader]\nCdParam=KEEP\n";

class SetupDialog : public setupdlg::DialogTest {
 protected:
  // No extra arguments after the program name.
  static void SetUpTestSuite() { setupdlg::EnsureApplication({}); }
};

TEST_F(SetupDialog, TapSequenceUnlocksUntilAnExtraTap) {
  Open();
  EXPECT_EQ(Page(), 0);
  // Five of the six taps: the box is not green, and a tab click leaves the page at 0.
  for (size_t i = 0; i < 5; ++i) {
    Tap(kUnlockSequence[i] - '0');
    EXPECT_FALSE(PasswordBoxGreen()) << "after tap " << i + 1;
  }
  ClickTab(1);
  EXPECT_EQ(Page(), 0) << "locked: the page stays";

  // The sixth tap completes the sequence; the box shows one "*" per tap.
  Tap(kUnlockSequence[5] - '0');
  EXPECT_TRUE(PasswordBoxGreen());
  EXPECT_EQ(dlg_->edAdminPass->text(), "******");
  ClickTab(1);
  EXPECT_EQ(Page(), 1);

  ClickTab(0);
  // A seventh tap makes the box's content longer than the sequence, which locks the pages again.
  Tap(1);
  EXPECT_FALSE(PasswordBoxGreen());
  ClickTab(2);
  EXPECT_EQ(Page(), 0);
}

// A wrong first tap followed by the full sequence does not unlock, because each tap appends. Only
// a click into the password box empties it for a fresh start.
TEST_F(SetupDialog, WrongTapIsUndoneOnlyByClickingIntoThePasswordBox) {
  Open();
  Tap(8);
  TapSequence(kUnlockSequence);
  EXPECT_FALSE(PasswordBoxGreen());
  QTest::mouseClick(dlg_->edAdminPass, Qt::LeftButton);
  EXPECT_EQ(dlg_->edAdminPass->text(), "");
  TapSequence(kUnlockSequence);
  EXPECT_TRUE(PasswordBoxGreen());
}

// A typed password unlocks the pages, but only the tap sequence turns the box green.
TEST_F(SetupDialog, TypedPasswordOpensPagesButStaysWhite) {
  Open();
  dlg_->edAdminPass->setFocus();
  QTest::keyClicks(dlg_->edAdminPass, kAdminPassword);
  EXPECT_EQ(dlg_->edAdminPass->text(), kAdminPassword);
  EXPECT_FALSE(PasswordBoxGreen());
  ClickTab(1);
  EXPECT_EQ(Page(), 1);

  // A tap appends "*": the typed password no longer matches.
  ClickTab(0);
  Tap(3);
  ClickTab(1);
  EXPECT_EQ(Page(), 0);
}

// Both values are read from the file kProtectedFile names, not from built-in defaults.
TEST_F(SetupDialog, UnlockValuesComeFromTheInstallationsProtectedFile) {
  EXPECT_EQ(platform::ProtectedConfigPath(), setupdlg::kProtectedFile);
  EXPECT_EQ(platform::Protected().AdminPasswordOrDefault(), kAdminPassword);
  EXPECT_EQ(platform::Protected().UnlockSequenceOrDefault(), kUnlockSequence);
}

// The default password, which the base-form tests see as kind 0, is refused here because this
// installation's protected file sets its own.
TEST_F(SetupDialog, DefaultAdminPasswordDoesNotUnlockThisInstallation) {
  Open();
  QTest::keyClicks(dlg_->edAdminPass, "*%QORVA$*");
  ClickTab(1);
  EXPECT_EQ(Page(), 0);
}

TEST_F(SetupDialog, ScannedAdminPasswordOpensUnlockedOnTheClientPage) {
  // The main form puts the scanned password into the box before showing.
  dlg_ = std::make_unique<TDlgSetup>(nullptr);
  dlg_->edAdminPass->setText(kAdminPassword);
  dlg_->ShowSetup();
  EXPECT_EQ(Page(), 1);
  EXPECT_TRUE(PasswordBoxGreen());

  // Hiding ends the unlock.
  dlg_->hide();
  EXPECT_EQ(dlg_->edAdminPass->text(), "");
  dlg_->ShowSetup();
  EXPECT_EQ(Page(), 0);

  // Scanned while the dialog is in front.
  Scan(kAdminPassword);
  EXPECT_EQ(Page(), 1);
  EXPECT_TRUE(PasswordBoxGreen());
}

// While locked, data codes with prefix 03 or 06 change neither the page nor the boxes.
TEST_F(SetupDialog, DataBarcodeWhileLockedChangesNothing) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  Scan(SetupPart("03", 1, "evil.host"));
  Scan(SetupPart("06", 1, "ZZZZZZ"));
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "wms.site");
  EXPECT_EQ(Find<QLineEdit>("edScannerID")->text(), "AB12CD");
}

// Each part fills its slot, and the box shows all slots joined in part order: part 2 alone shows
// "mple.org", and part 1 then puts its text in front. The first data code switches to page 1.
TEST_F(SetupDialog, MultiPartCodesFillTheBoxesInAnyOrderAndWaitForOK) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  TapSequence(kUnlockSequence);
  ClickTab(2);

  // "wms-02.example.org" in three parts of at most 16 characters, last first.
  Scan(SetupPart("03", 2, "mple.org"));
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "mple.org");
  Scan(SetupPart("03", 1, "wms-02.exa"));
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "wms-02.example.org");
  // A part scanned again replaces its entry; part 00 is ignored.
  Scan(SetupPart("03", 1, "wms-03.exa"));
  // Part 00 is refused by CollectBarcodePart, so the box keeps the joined text of parts 1 and 2.
  Scan(SetupPart("03", 0, "junk"));
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "wms-03.example.org");

  Scan(SetupPart("06", 1, "QX4711"));
  Scan(SetupPart("09", 1, "5012"));
  // Prefix 12 changes none of the three boxes.
  Scan(SetupPart("12", 1, "other"));
  EXPECT_EQ(Find<QLineEdit>("edScannerID")->text(), "QX4711");
  EXPECT_EQ(Find<QLineEdit>("edPort")->text(), "5012");
  // Before OK the values live only in the boxes: the core setup and the ini file still hold the
  // old server.
  EXPECT_EQ(dlg_->Core().FSetup.Server, "wms.site") << "not stored before OK";
  EXPECT_EQ(GetFile("vorlick.ini").find("wms-03"), std::string::npos);

  Find<QPushButton>("btOK")->click();
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(dlg_->Core().FSetup.Server, "wms-03.example.org");
  EXPECT_EQ(dlg_->Core().FSetup.ID, "QX4711");
  EXPECT_EQ(dlg_->Core().FSetup.Port, 5012);
  EXPECT_NE(GetFile("vorlick.ini").find("Server=wms-03.example.org"), std::string::npos);
}

TEST(SetupDialogCodes, DecodeOctalText) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"061", "1"},
      {"056", "."},
      {"061056062", "1.2"},
      {"06105", "1"},  // an incomplete last group ends the text
      {"", ""},
      {"377", "\xff"},
      {"777", "\xff"},                  // only the low 8 bits count
      {"0:0", std::string(1, '\x50')},  // no check for octal digits: 0*64 + 10*8 + 0
  };
  // Each group of three characters is (c - '0') * 64 + (c - '0') * 8 + (c - '0'); for "061" that
  // is 0 + 48 + 1 = 49, which is "1".
  for (const auto& c : cases) EXPECT_EQ(TDlgSetup::DecodeOctalText(c.in), c.out) << c.in;
}

// The text is a two-digit part number followed by octal groups. Part 00, a non-digit and a minus
// sign are refused and leave parts untouched. "03061" is part 3, which grows parts to 3 slots, and
// joined becomes "1".
TEST(SetupDialogCodes, CollectBarcodePartRejectsNumbersWithoutAPart) {
  std::vector<std::string> parts;
  std::string joined;
  for (const char* text : {"00061", "0a061", "0-061", "-1061"}) {
    EXPECT_FALSE(TDlgSetup::CollectBarcodePart(parts, text, joined)) << text;
  }
  EXPECT_TRUE(parts.empty());
  ASSERT_TRUE(TDlgSetup::CollectBarcodePart(parts, "03061", joined));
  EXPECT_EQ(parts.size(), 3u);
  EXPECT_EQ(joined, "1");
}

// OK with a five-character ID shows the error box and keeps the dialog open on page 1. Yet the
// values are stored all the same: the ini holds ID=AB12C and OnVirtKBChanged fires once for the
// changed checkbox.
TEST_F(SetupDialog, IncompleteOkStoresRefusesAndCancelRestoresTheStoredValues) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  int virtKBChanges = 0;
  dlg_->OnVirtKBChanged = [&] { ++virtKBChanges; };
  TapSequence(kUnlockSequence);
  ClickTab(1);
  Find<QLineEdit>("edScannerID")->setText("AB12C");
  Find<QCheckBox>("cbUseVirtual")->setChecked(true);

  const auto box = WithMessageBox([&] { Find<QPushButton>("btOK")->click(); });
  EXPECT_EQ(box.Title, "Error");
  EXPECT_EQ(box.Text, "Setup not complete");
  EXPECT_EQ(box.Detail, "Scanner ID \"AB12C\" has 5 characters; it needs exactly 6");
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Page(), 1);
  EXPECT_NE(GetFile("vorlick.ini").find("ID=AB12C\n"), std::string::npos);
  EXPECT_EQ(virtKBChanges, 1);

  // Cancel hides the dialog, calls OnHidden once and puts back the values last stored, so "typed"
  // gives way to "AB12C" and the checkbox stays checked.
  Find<QLineEdit>("edScannerID")->setText("typed");
  Find<QPushButton>("btCancel")->click();
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(hidden_, 1);
  EXPECT_EQ(Find<QLineEdit>("edScannerID")->text(), "AB12C");
  EXPECT_TRUE(Find<QCheckBox>("cbUseVirtual")->isChecked());

  // Complete again: OK closes without a box; VirtKB unchanged tells nobody.
  dlg_->ShowSetup();
  Find<QLineEdit>("edScannerID")->setText("AB12CE");
  // With the setup complete, OK shows no box and hides the dialog; the unchanged checkbox does not
  // call OnVirtKBChanged again.
  const auto none = WithMessageBox([&] { Find<QPushButton>("btOK")->click(); });
  EXPECT_EQ(none.Text, "");
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(virtKBChanges, 1);
  EXPECT_EQ(dlg_->Core().FSavedSetup.ID, "AB12CE");
}

// The box says which field the setup rule refuses first, and that field
// takes the focus; the dialog stays open.
TEST_F(SetupDialog, IncompleteSetupNamesAndFocusesTheFirstRefusedField) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  TapSequence(kUnlockSequence);
  ClickTab(1);
  // The fields are checked in the order ID, server, port, so the empty ID is reported even though
  // server and port are wrong as well. Port 0 counts as missing, and 70000 is out of range. Focus
  // sits on OK beforehand so that the move to the refused field shows.
  const struct {
    const char* id;
    const char* server;
    const char* port;
    const char* detail;
    const char* focused;
  } cases[] = {
      {"T01", "wms.site", "4180", "Scanner ID \"T01\" has 3 characters; it needs exactly 6",
       "edScannerID"},
      {"", "", "0", "Scanner ID is missing", "edScannerID"},
      {"AB12CD", "", "4180", "Server is missing", "edServerIP"},
      {"AB12CD", "wms.site", "0", "Port is missing", "edPort"},
      {"AB12CD", "wms.site", "70000", "Port 70000 is outside 1 to 65535", "edPort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Find<QLineEdit>("edScannerID")->setText(c.id);
    Find<QLineEdit>("edServerIP")->setText(c.server);
    Find<QLineEdit>("edPort")->setText(c.port);
    Find<QPushButton>("btOK")->setFocus();
    // A close request runs the same check as OK.
    const auto box = WithMessageBox([&] { dlg_->close(); });
    EXPECT_EQ(box.Text, "Setup not complete");
    EXPECT_EQ(box.Detail, c.detail);
    EXPECT_TRUE(dlg_->isVisible());
    ASSERT_NE(dlg_->focusWidget(), nullptr);
    EXPECT_EQ(dlg_->focusWidget()->objectName(), c.focused);
  }
}

// The close button in the header hides the dialog with no check and no storing: the ini stays
// empty and the typed server stays in its box.
TEST_F(SetupDialog, CloseButtonLeavesWithoutCheckingOrStoring) {
  Open();  // nothing configured
  Find<QLineEdit>("edServerIP")->setText("typed.host");
  const auto box = WithMessageBox([&] { Find<QToolButton>("sbCloseApp")->click(); });
  EXPECT_EQ(box.Text, "");
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "typed.host");
  EXPECT_EQ(GetFile("vorlick.ini"), "");

  // Escape acts as Cancel.
  dlg_->ShowSetup();
  // Escape cancels, which restores the stored, empty server.
  formtest::Press(dlg_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "");
}

// A port that is no number gives an error box naming the text, and nothing is stored: the core
// keeps the old ID and the ini keeps its content. A close request fails the same way.
TEST_F(SetupDialog, PortThatIsNoNumberShowsTheErrorAndKeepsTheDialogOpen) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  Find<QLineEdit>("edPort")->setText("1-2");
  Find<QLineEdit>("edScannerID")->setText("NEW123");
  const auto box = WithMessageBox([&] { Find<QPushButton>("btOK")->click(); });
  EXPECT_EQ(box.Title, "Error");
  EXPECT_TRUE(box.Text.contains("1-2")) << box.Text.toStdString();
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(dlg_->Core().FSetup.ID, "AB12CD");
  EXPECT_EQ(GetFile("vorlick.ini"), kCompleteIni);

  // A close request runs the same completeness test and fails the same way.
  const auto again = WithMessageBox([&] { dlg_->close(); });
  EXPECT_TRUE(again.Text.contains("1-2"));
  EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(SetupDialog, ConfigurationBarcodesWorkLockedAndStoreAtOnce) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  // %L%S sets the scanner ID and %L%P the port, both while locked on page 0. "1-2" is no port, and
  // the five characters of "12345" leave the ID as it was.
  Scan("%L%SZX9876");
  Scan("%L%P4711");
  Scan("%L%P1-2");  // no number: nothing changes
  Scan("%L%S12345");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Find<QLineEdit>("edScannerID")->text(), "ZX9876");
  EXPECT_EQ(Find<QLineEdit>("edPort")->text(), "4711");
  const std::string ini = GetFile("vorlick.ini");
  EXPECT_NE(ini.find("ID=ZX9876"), std::string::npos);
  EXPECT_NE(ini.find("Port=4711"), std::string::npos);
}

TEST_F(SetupDialog, SettingsThatCannotBeStoredAreReportedByTheDialog) {
  // The ini file cannot be written (a folder stands where it should be); the
  // log may not be writable either, so the dialog itself says it.
  std::filesystem::create_directory(Prog("vorlick.ini"));
  Open();
  // The scanned value is applied for this run; the failure shows in a box and as the last line of
  // the log page.
  const auto scanned = WithMessageBox([&] { Scan("%L%SZX9876"); });
  EXPECT_TRUE(scanned.Text.startsWith("Settings not stored: ")) << scanned.Text.toStdString();
  EXPECT_EQ(Find<QLineEdit>("edScannerID")->text(), "ZX9876");  // in effect for this run
  auto* mem = Find<QPlainTextEdit>("memLog");
  EXPECT_TRUE(mem->document()->lastBlock().text().startsWith("Settings not stored: "));

  TapSequence(kUnlockSequence);
  Find<QLineEdit>("edServerIP")->setText("wms.site");
  // Here OK still hides the dialog and keeps the server in the core setup, though the box reports
  // the failed write.
  const auto ok = WithMessageBox([&] { Find<QPushButton>("btOK")->click(); });
  EXPECT_TRUE(ok.Text.startsWith("Settings not stored: ")) << ok.Text.toStdString();
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_EQ(dlg_->Core().FSetup.Server, "wms.site");
}

TEST_F(SetupDialog, LogPageKeepsTheLast31Lines) {
  Open();
  for (int i = 1; i <= 40; ++i) dlg_->AddLogLine("line " + std::to_string(i), i == 40);
  auto* mem = Find<QPlainTextEdit>("memLog");
  EXPECT_EQ(mem->document()->blockCount(), 31);
  EXPECT_EQ(mem->document()->firstBlock().text(), "line 10");
  EXPECT_EQ(mem->document()->lastBlock().text(), "line 40");

  std::ifstream in(texts::LogFilePath());
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(":line 40\n"), std::string::npos);
  EXPECT_EQ(log.str().find(":line 39\n"), std::string::npos);
}

TEST_F(SetupDialog, SupportFileButtonSaysWhereTheFileWent) {
  Open();
  auto* button = Find<QPushButton>("btSupportFile");
  // The button is enabled only while OnSupportFile is set, and that is checked when the dialog is
  // shown, so the hook is set while the dialog is hidden.
  EXPECT_FALSE(button->isEnabled()) << "nothing to write the file with";
  dlg_->hide();

  std::string result = "/opt/vorlick/support-20260101-120000.zip";
  // A non-empty result is the written file's path, which the log page shows as name and folder; an
  // empty result means failure, and the message set through error is shown instead.
  dlg_->OnSupportFile = [&](std::string* error) {
    if (result.empty()) *error = "no space left on the device";
    return result;
  };
  dlg_->ShowSetup();
  EXPECT_TRUE(button->isEnabled());
  auto* mem = Find<QPlainTextEdit>("memLog");
  button->click();
  EXPECT_EQ(mem->document()->lastBlock().text(),
            "support-20260101-120000.zip written in /opt/vorlick/");
  result.clear();
  button->click();
  EXPECT_EQ(mem->document()->lastBlock().text(),
            "Support file not written: no space left on the device");
}

TEST_F(SetupDialog, OutsideConfigModeTheReaderStringIsHiddenAndKept) {
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  // Outside config mode the reader string label and combo are hidden, and OK leaves CdParam in the
  // ini untouched even after the combo is changed.
  EXPECT_TRUE(Find<QLabel>("labBarcodeOpenStr")->isHidden());
  EXPECT_TRUE(Find<QComboBox>("edBidReader")->isHidden());
  EXPECT_FALSE(Find<QPushButton>("Msgcreate")->isHidden());
  Find<QComboBox>("edBidReader")->setCurrentText("I:4-20,K:4-30");
  Find<QPushButton>("btOK")->click();
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_NE(GetFile("vorlick.ini").find("CdParam=KEEP"), std::string::npos);
}

TEST_F(SetupDialog, MsgcreateSwitchesAutomaticCreationOn) {
  // An existing message file: automatic creation is off until Msgcreate.
  texts::FreeMsgManager();
  PutFile("vorlick-uk.MSG", "100\t0002000\tF\tMarbeck\r\n");
  Open();
  // With an existing message file, automatic creation starts off.
  EXPECT_FALSE(texts::DMMsg().AutoCreate());
  Find<QPushButton>("Msgcreate")->click();
  EXPECT_TRUE(texts::DMMsg().AutoCreate());
  // Texts asked for from now on go into the file at the end of the run.
  texts::DMMsg().GetText(555, 2, 0, 'F', u"Later");
  texts::FreeMsgManager();
  EXPECT_EQ(GetFile("vorlick-uk.MSG"), "100\t0002000\tF\tMarbeck\r\n555\t0002000\tF*\tLater\r\n");
}

TEST_F(SetupDialog, ExecutePlaysTheSelectedPattern) {
  std::mutex lock;
  std::vector<unsigned> sounds;
  // The player records each sound type under a mutex, since it may be called from another thread
  // than the test's.
  platform::SetSystemSoundPlayer([&](unsigned type) {
    std::lock_guard<std::mutex> hold(lock);
    sounds.push_back(type);
  });
  Open();
  Find<QRadioButton>("ERROR_BEEP")->click();
  Find<QPushButton>("Execute")->click();
  // Wait for the beeps, then process queued events, and drop the player before the sounds are
  // compared.
  device::WaitForBeeps();
  QApplication::processEvents();
  platform::SetSystemSoundPlayer(nullptr);
  // Without the device library ERROR_BEEP is three error sounds.
  EXPECT_EQ(sounds, std::vector<unsigned>(3, 0x30));
}

}  // namespace

// The Keys page names every key pressed and says what it does; no key acts
// there (Escape would cancel, Enter press OK, a scanned code apply), and
// they act again on the other pages.
TEST_F(SetupDialog, KeysPageNamesKeysAndLetsNoneAct) {
  // DescribeKey supplies the action text for each key; described counts its calls so they can be
  // compared with the listed lines.
  PutFile("vorlick.ini", kCompleteIni);
  Open();
  int described = 0;
  dlg_->DescribeKey = [&](const QKeyEvent& e) {
    ++described;
    return std::string(e.key() == Qt::Key_F13 ? "sends K#1" : "built in");
  };
  TapSequence(kUnlockSequence);
  auto* pages = Find<QTabWidget>("pgSetup");
  QWidget* keysPage = Find<QWidget>("tabKeys");
  pages->setCurrentWidget(keysPage);
  ASSERT_EQ(pages->currentWidget(), keysPage);
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr || target->window() != dlg_.get()) target = dlg_.get();
  auto* name = Find<QLabel>("lbKeyName");
  auto* does = Find<QLabel>("lbKeyAction");

  // On the Keys page each key shows its name and action, and none acts: Escape does not cancel,
  // Return does not press OK.
  QTest::keyClick(target, Qt::Key_F13);
  EXPECT_EQ(name->text(), "F13");
  EXPECT_EQ(does->text(), "sends K#1");
  QTest::keyClick(target, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(name->text(), "Ctrl+Shift+F1");
  EXPECT_EQ(does->text(), "built in");
  QTest::keyClick(target, Qt::Key_Escape);
  EXPECT_EQ(name->text(), "Esc");
  QTest::keyClick(target, Qt::Key_Return);
  EXPECT_EQ(name->text(), "Return");
  QTest::keyClick(target, Qt::Key_Tab);
  EXPECT_EQ(name->text(), "Tab");
  // A port code typed by a scanner: keys here, nothing applied.
  Scan("%L%P5555");
  EXPECT_EQ(name->text(), "|");
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(pages->currentWidget(), keysPage);
  EXPECT_EQ(Find<controls::TEditLong>("edPort")->text(), "4180");
  // Every key pressed, modifiers alone too, in the list.
  const QString listed = Find<QPlainTextEdit>("memKeys")->toPlainText();
  // With a modifier held, the modifier keys themselves are listed first, Shift then Control,
  // before Ctrl+Shift+F1.
  EXPECT_TRUE(
      listed.startsWith("F13: sends K#1\nShift: built in\nControl: built in\n"
                        "Ctrl+Shift+F1: built in\nEsc: built in\nReturn: built in\n"
                        "Tab: built in\n|: built in\n"))
      << listed.toStdString();
  EXPECT_EQ(described, Find<QPlainTextEdit>("memKeys")->document()->blockCount());

  // Elsewhere Escape is Cancel again.
  pages->setCurrentIndex(1);
  target = QApplication::focusWidget();
  if (target == nullptr || target->window() != dlg_.get()) target = dlg_.get();
  QTest::keyClick(target, Qt::Key_Escape);
  EXPECT_FALSE(dlg_->isVisible());
}
