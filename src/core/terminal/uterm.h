// TTermN: the terminal's main window. It shows the host's screen picture,
// the input line and the error panel with the function buttons; turns keys,
// taps, buttons and scans into messages for the host; and its status timer
// starts the connection thread and ends the program cooperatively.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/link/connection.h"
#include "core/screen/formlayout.h"
#include "core/screen/screen.h"
#include "setup/forms/BaseWinCe.h"
#include "setup/keymap/keymap.h"
#include "setup/support/support.h"
#include "update/autoupdate/autoupdate.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSocketNotifier;
class QTimer;
class QToolButton;
class TDlgOnScreenKeys;
class TDlgSetup;
class TDlgAutoUpdate;

class TTermN : public TDlgBaseCE,
               public TConnectionForm,
               public screen::TScreenEffects,
               public IAutoUpdateHost {
 public:
  static constexpr const char* kCaption = "Marbeck Vorlick";
  static constexpr const char* kTitle = "Marbeck";
  // Host buttons kept at most; past that the oldest goes.
  static constexpr size_t kMaxHostButtons = 256;

  explicit TTermN(QWidget* owner = nullptr);
  ~TTermN() override;

  // The one setup dialog of the run.
  TDlgSetup& Setup() { return *FSetupDialog; }
  TDlgOnScreenKeys& OnScreenKeys() { return *FOnScreenKeys; }
  screen::TScreen& Screen() { return *FScreen; }

  void StartConnection();
  void ConnectionEnded();
  bool SettingsReady();
  bool ConnectionRunning() const { return FConnectionRunning; }
  const std::string& StatusText() const { return FStatusText; }
  protocol::TColor LedColor() const { return FLedColor; }
  // Shows the current picture on the display area.
  void DrawScreen();
  // Where the form's parts are now, and the touch size they were made for
  // (form pixels): 0, the design's sizes, unless the setting TouchPanels
  // asks for a finger's size (0 then too on a screen of unknown density).
  const screen::TFormLayout& Layout() const { return FLayout; }
  int32_t TouchTarget() const;
  // Writes a support file into the program folder: the form, the host's
  // last batches and what is on disk. Its path, or empty with *error set.
  std::string WriteSupportFile(std::string* error);
  // Runs the keys of the key table and Enter; true when a message was queued.
  bool HandleKey(int virtualKey);
  // The installation's key map (keymap.ini and the protected [KeyMap]),
  // read when the form is made.
  const keymap::TKeyMap& KeyMap() const { return FKeyMap; }
  // What a key does on this form now, for the administrator: the mapped
  // action and where it is mapped, or what the form does without a map.
  std::string DescribeKey(const QKeyEvent& event) const;

  // TConnectionForm (main thread; see its calling rules).
  void SetErrorText(const std::string& text) override;
  void SetAttempts(int32_t attempts) override { FAttempts = attempts; }
  void SetLedColor(protocol::TColor color) override;
  TUserStatus FillUserStatus() override;
  TTlsSettings TlsSettings() override;
  void AddLogLine(const std::string& text, bool toLog) override;
  void ReceiveBatch(const std::vector<std::string>& lines) override;

  // TScreenEffects.
  void InputModeChanged(uint8_t mode) override;
  void HostButton(int32_t number, const screen::TRect& bounds, std::string_view caption) override;
  void Beep(int32_t mode) override;
  void UpdateCommand(std::string_view params) override;
  std::string CaptureSignature() override;
  void QueueMessage(std::string message) override;
  // Opens the outbox and turns acknowledged delivery on or off as the
  // settings say.
  void ApplyDelivery();
  bool FDeliveryFailed = false;  // the outbox cannot be opened: plain delivery
  void BatchEnded() override;
  bool StopBatch() override;

  // IAutoUpdateHost (main thread): the open update dialog's log and
  // counter, and the restart after an update.
  void AutoUpdateLog(const std::string& text, bool restart) override;
  void AutoUpdateProgress(int64_t bytes) override;
  void SetRestartPending() override { FRestartPending = true; }

  // Widgets, named as the controls.
  QToolButton* sbSetup = nullptr;
  QFrame* LedConnected = nullptr;
  QWidget* SBoxDisplay = nullptr;  // the display area (a TSBoxDisplay)
  QLineEdit* EditSend = nullptr;
  QPushButton* btKeys = nullptr;
  QLabel* panMainError = nullptr;
  std::array<QPushButton*, 8> FFunctionButtons{};
  QTimer* TimerStatus = nullptr;
  QMenu* popInputline = nullptr;
  QMenuBar* FMainMenu = nullptr;

  // Touch handling of the display area (public for the display widget).
  void SBoxDisplayDblClick();
  void SBoxDisplayMouseDown(int y);
  void SBoxDisplayMouseUp(int y);

 protected:
  void BarcodeReceived(const TBarcodeClass& barcode) override;
  void FormKeyDown(int& virtualKey) override;
  bool FormKeyMapped(const QKeyEvent& event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

 private:
  void FormCreate();
  void FormShow();
  void ApplyTopPanel();
  void LayoutInputLine();
  void ApplyLayout();
  void BuildMainMenu();
  void CreateScreenBitmap();
  void TimerStatusTimer();
  void CheckAutoUpdate();
  void RestartProgram();
  // The host's buttons and update configuration, as the batch that ran
  // left them wanted.
  void PlaceHostButtons();
  void WriteAutoUpdateIni(const std::array<std::string, 3>& token);
  void btF1Click(QPushButton* sender);
  void btKeysClick();
  void sbCloseAppClick();
  void sbSetupClick();
  void mnuBarcodeClick();
  void SendEnter();
  void FocusInput();
  void RunKeyAction(const keymap::TKeyAction& action);

  keymap::TKeyMap FKeyMap;
  std::unique_ptr<TDlgSetup> FSetupDialog;
  TDlgOnScreenKeys* FOnScreenKeys = nullptr;  // owned by the form
  std::unique_ptr<screen::TScreen> FScreen;
  screen::TFormLayout FLayout;
  protocol::TColor FLedColor = 0;
  std::string FStatusText = "Startup..";
  int32_t FAttempts = 0;
  bool FConnectionRunning = false;
  TUserStatus FUserStatus;
  QPointer<TLanserverConnection> FConnection;
  // News of the device's network for the connection thread (none where the
  // system gives none); owned by the form.
  QSocketNotifier* FNetworkChanges = nullptr;
  void WatchNetwork();
  // Host buttons, oldest first; at most kMaxHostButtons, equal ones once.
  std::vector<QPointer<QPushButton>> FHostButtons;
  bool FHostButtonsTrimmed = false;  // the one log line about the bound was written
  // What the running batch asked for that its end decides: its host
  // buttons in command order, and its last valid "U" (server, user,
  // password).
  struct TWantedButton {
    int32_t number;
    screen::TRect bounds;
    QString text;
  };
  std::vector<TWantedButton> FWantedButtons;
  std::optional<std::array<std::string, 3>> FWantedUpdate;
  // The host's last batches since the picture was made, for a support file.
  support::THostBatches FHostBatches;
  void KeepHostBatch(const std::vector<std::string>& lines);
  int FTouchY = 0;
  QDateTime FTouchTime;
  bool FShownOnce = false;
  QPointer<TDlgAutoUpdate> FAutoUpdateDialog;
  bool FRestartPending = false;
};
