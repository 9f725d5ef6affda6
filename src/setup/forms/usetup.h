// TDlgSetup: the protected setup dialog, and the holder of the settings
// record for the whole run. The main form creates it once, shows it without
// making it modal and reads every setting through it; closing only hides it.
//
// The first page asks for an unlock: six taps on the eight blank buttons in
// the installation's unlock sequence, or the administrator password (typed
// into the box, or scanned). Until then the other pages cannot be opened by
// the operator. An unlock lasts until the dialog is hidden.
//
// Scanned codes while the dialog is in front:
//   - the administrator password: fills the password box (unlocks);
//   - "%L%..." configuration codes: change and store one setting at once;
//   - once unlocked, multi-part setup codes "03nn...", "06nn...", "09nn..."
//     fill the server, scanner ID and port boxes (stored by OK). After the
//     prefix and the part number nn (1 to 9) each character of the text is
//     written as three octal digits; the parts may come in any order.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/forms/BaseWinCe.h"
#include "setup/settings/setupcheck.h"
#include "setup/settings/setupcore.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace controls {
class TEditLong;
}

class TDlgSetup : public TDlgBaseCE, private ISetupView {
 public:
  // Reads the settings. Configuration mode comes from the application's
  // command line (the switch "config").
  explicit TDlgSetup(QWidget* owner);
  ~TDlgSetup() override;

  // The settings record for the whole run.
  TSetupCore& Core() { return FCore; }
  std::string GetServer() { return FCore.GetServer(); }
  bool GetVirtKB() const { return FCore.GetVirtKB(); }
  bool GetHideTopPanel() const { return FCore.GetHideTopPanel(); }
  // Applies and stores one "%L%..." code. A code whose value cannot be read
  // (a port like "1-2") changes nothing and writes a log line. When the
  // settings cannot be stored, the dialog says so (ReportNotStored).
  void ApplyConfigBarcode(const std::string& code);
  // Appends a line to the Log page, which keeps the last 31; with TOLOG
  // also to the log file.
  void AddLogLine(const std::string& text, bool toLog);
  // Shows the dialog (not modal), in front and active.
  void ShowSetup();

  // The parts of a multi-part setup code. TEXT starts with the two-digit
  // part number, then the octal-coded text; entry n of PARTS takes the
  // decoded text and the result is all entries joined. A part number that is
  // not 1 to 99 gives nothing: PARTS stays as it was.
  static bool CollectBarcodePart(std::vector<std::string>& parts, std::string_view text,
                                 std::string& joined);
  // Three characters per byte: (c1-'0')*64 + (c2-'0')*8 + (c3-'0'), low
  // 8 bits; an incomplete last group is ignored.
  static std::string DecodeOctalText(std::string_view text);

  QLineEdit* edAdminPass = nullptr;
  // Called after OK when the virtual keyboard setting changed.
  std::function<void()> OnVirtKBChanged;
  // Called whenever the dialog has been hidden: the main form takes the
  // focus back.
  std::function<void()> OnHidden;

 protected:
  void BarcodeReceived(const TBarcodeClass& barcode) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Escape acts as the Cancel button.
  void reject() override;

 private:
  // ISetupView: values changed behind the dialog's back.
  void ShowServer(const std::string& server) override;
  void ShowPort(int32_t port) override;
  void ShowScannerID(const std::string& id) override;

  // The form in code: the tab pages from a table (BuildForm), each page's
  // controls by the page's builder, then the OK panel and the menu.
  void BuildForm();
  QWidget* BuildPasswordPage();
  QWidget* BuildClientPage();
  QWidget* BuildSystemPage();
  QWidget* BuildLogPage();
  QWidget* BuildBeepPage();
  void BuildOkPanel();
  void BuildKeyboardMenu();
  void FormCreate();
  void FormShow();
  void FormHide();
  bool FormCloseQuery();
  void FormResize();

  void btPass1Click(QPushButton* sender);
  void edAdminPassClick();
  void btOKClick();
  void btCancelClick();
  void sbCloseAppClick();
  void ExecuteClick();
  void popKeyClick();
  void pgSetupChanged(int index);

  void SetupToControls(const TVorlickSetup& setup);
  bool IsUnlocked() const;
  void ShowUnlockState();
  bool SetupComplete() const;
  // The first field of the client page that the setup rule refuses
  // (setupcheck.h), as typed; nothing when the setup is complete. A port box
  // whose digits form no number raises EConvertError.
  std::optional<TSetupProblem> FirstSetupProblem() const;
  // Page switches by the dialog itself, without the unlock test.
  void SelectPage(int index);
  // An error box; DETAIL, when given, is shown below TEXT.
  void ShowError(const QString& text, const QString& detail = {});
  // A line on the Log page and an error box: the settings were not stored.
  void ReportNotStored();

 public:
  // Controls, named as their Qt object names.
  QTabWidget* pgSetup = nullptr;
  QScrollArea* scBoxKeys = nullptr;
  QPushButton* btPass[8] = {};
  QLabel* labAdminPassword = nullptr;
  QLineEdit* edScannerID = nullptr;
  QLineEdit* edServerIP = nullptr;
  controls::TEditLong* edPort = nullptr;
  QCheckBox* cbUseVirtual = nullptr;
  QCheckBox* cbHideTopPanel = nullptr;
  QLabel* lbSystem = nullptr;
  QLabel* lbDeviceID = nullptr;
  QCheckBox* cbUseF5asEscape = nullptr;
  QPushButton* Msgcreate = nullptr;
  controls::TEditLong* edAutoDisconnect = nullptr;
  QCheckBox* cbSendBidClass = nullptr;
  QLabel* labBarcodeOpenStr = nullptr;
  QComboBox* edBidReader = nullptr;
  QWidget* tabLog = nullptr;
  QPlainTextEdit* memLog = nullptr;
  QGroupBox* rgBeepMode = nullptr;
  QPushButton* Execute = nullptr;
  QFrame* panOK = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btCancel = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbCurrentVersion = nullptr;
  QMenu* popKeyB = nullptr;
  QAction* popKey = nullptr;

 private:
  bool FConfigMode;
  TSetupCore FCore;
  std::string FTapSequence;
  std::vector<std::string> FServerParts;
  std::vector<std::string> FIDParts;
  std::vector<std::string> FPortParts;
  bool FCancelled = false;

  QWidget* FKeysPanel = nullptr;
  QButtonGroup* FBeepModes = nullptr;
  int FPage = 0;            // the page shown, to undo a refused change
  bool FSelecting = false;  // the dialog is switching pages itself
  bool FLogEmpty = true;    // memLog holds no line yet
};
