/*
 * Builds and runs the terminal's setup dialog in code: a tab widget of five pages (password,
 * client settings, system, log, test beep) above a coloured OK panel, with a context menu on the
 * edit boxes. Pages other than the password page open only while IsUnlocked passes, through the
 * taps on the eight key buttons or through the typed or scanned admin password. pgSetupChanged
 * turns back other page changes, while SelectPage's FSelecting flag lets the code's own changes
 * through. Settings move between FCore and the controls: FormCreate reads them and snapshots
 * FSavedSetup, btOKClick writes the controls back, and Cancel restores the snapshot. Scanned
 * barcodes unlock, apply a configuration code, or fill the server, ID and port boxes part by part;
 * show and hide events reset the lock and the collected parts.
 */
#include "setup/forms/usetup.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "controls/editors/Editors.h"
#include "controls/version.h"
#include "device/scanner/beeps.h"
#include "device/tools.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/protectedconfig.h"
#include "platform/qt/qtext.h"
#include "texts/MsgBase.h"
#include "texts/exceptionlog.h"
#include "texts/log.h"

namespace {

// Fixed pixel sizes of the design: the title strip above the pages, the pages' least height, the
// OK panel, one key button, the admin password box and the gap around key buttons; resizeEvent and
// FormResize place controls by them.
constexpr int kHeadHeight = 22;
constexpr int kPagesHeight = 200;
constexpr int kPanOKHeight = 56;
constexpr int kPassWidth = 38;
constexpr int kPassHeight = 31;
constexpr int kAdminPassWidth = 122;
constexpr int kKeysMargin = 4;
// AddLogLine trims the log box so that, once a line is added, it holds at most this many lines.
constexpr int kLogLinesKept = 31;

// Tab indices; they match the order of kPages in BuildForm.
constexpr int kPagePassword = 0;
constexpr int kPageClient = 1;

// Base colour of the admin password box while IsUnlocked holds; ShowUnlockState uses white
// otherwise.
const QColor kUnlockedColor(0, 128, 0);

void SetBold(QWidget* w) {
  QFont f = w->font();
  f.setBold(true);
  w->setFont(f);
}

// Changes only the palette's Base role, the background of edit boxes; the other colours stay as
// they were.
void SetBase(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, color);
  w->setPalette(p);
}

// A page whose content scrolls when the screen is smaller than the design.
QWidget* ScrolledContent(QWidget* page, const QString& scrollName) {
  // The scroll area fills the page without margins; with widgetResizable the content grows with
  // the area, and scrolling sets in once the area is smaller than the content's layout needs.
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new QScrollArea(page);
  box->setObjectName(scrollName);
  box->setWidgetResizable(true);
  box->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(box);
  box->setWidget(content);
  outer->addWidget(box);
  return content;
}

// A label with its object name, as the message file finds it.
QLabel* NamedLabel(const char* name, const char* text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

// Where a control of a page sits: its grid row and column, and how many
// columns it spans.
struct TGridPlace {
  QWidget* widget;
  int row, column, columns = 1;
};

// A page's controls in a grid with the usual margins; column 1 takes the
// width left over, the row after the last the height.
void PlaceInGrid(QWidget* content, int columns, int rows,
                 std::initializer_list<TGridPlace> places) {
  // The stretch on the row after the last (row 5 for the client page's rows 0 to 4) keeps the
  // controls at the top and takes all spare height, instead of spreading the rows apart.
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(4, 4, 4, 4);
  for (const TGridPlace& p : places) grid->addWidget(p.widget, p.row, p.column, 1, p.columns);
  if (columns > 1) grid->setColumnStretch(1, 1);
  grid->setRowStretch(rows, 1);
}

}  // namespace

// The configuration switch is looked for in the command-line arguments after the program path
// (index 0); FCore is built with the result, so this relies on FConfigMode being initialised
// before FCore.
TDlgSetup::TDlgSetup(QWidget* owner)
    : TDlgBaseCE(owner, "Marbeck"),
      FConfigMode([] {
        std::vector<std::string> params;
        const QStringList args = QCoreApplication::arguments();
        for (qsizetype i = 1; i < args.size(); ++i) params.push_back(args[i].toStdString());
        return FindConfigSwitch(params);
      }()),
      FCore(TSetupOptions{FConfigMode, false, this}) {
  // The controls must exist before FormCreate fills them from the stored settings.
  BuildForm();
  FormCreate();
}

TDlgSetup::~TDlgSetup() {
  // The dialog lives until the program ends.
  texts::Log("finalization usetup", 1);
}

void TDlgSetup::BuildForm() {
  setObjectName("DlgSetup");
  connect(sbCloseApp, &QToolButton::clicked, this, Reported([this] { sbCloseAppClick(); }));

  pgSetup = new QTabWidget(this);
  pgSetup->setObjectName("pgSetup");
  pgSetup->setUsesScrollButtons(true);
  // Small tabs, so that all five fit the width of a handheld's screen.
  {
    QFont f = pgSetup->tabBar()->font();
    f.setPixelSize(10);
    pgSetup->tabBar()->setFont(f);
    pgSetup->tabBar()->setStyleSheet("QTabBar::tab { padding: 3px 2px; }");
  }
  // The pages in their order on the tab bar (kPagePassword, kPageClient, ...).
  struct TPage {
    const char* name;
    const char* caption;
    QWidget* (TDlgSetup::*build)();
  };
  // Each page is built by its member function in this order, so tab 0 is the password page and tab
  // 1 the client page, as kPagePassword and kPageClient assume.
  static constexpr TPage kPages[] = {
      {"tabPassword", "Password", &TDlgSetup::BuildPasswordPage},
      {"tabClient", "Clientsettings", &TDlgSetup::BuildClientPage},
      {"tabSystem", "System", &TDlgSetup::BuildSystemPage},
      {"tabLog", "Log", &TDlgSetup::BuildLogPage},
      {"tabBeep", "Test beep", &TDlgSetup::BuildBeepPage},
  };
  for (const TPage& page : kPages) {
    QWidget* widget = (this->*page.build)();
    widget->setObjectName(page.name);
    pgSetup->addTab(widget, page.caption);
  }
  // Every page change runs through pgSetupChanged, which may switch back to the previous page
  // while the dialog is locked.
  connect(pgSetup, &QTabWidget::currentChanged, this,
          [this](int i) { RunReported([&] { pgSetupChanged(i); }); });

  // The keyboard menu hooks edit boxes of the client and system pages, so it must come after the
  // pages; FormResize then places the key buttons, which no layout manages.
  BuildOkPanel();
  BuildKeyboardMenu();
  FormResize();
}

// The unlock buttons around the password box.
QWidget* TDlgSetup::BuildPasswordPage() {
  auto* page = new QWidget;
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  scBoxKeys = new QScrollArea(page);
  scBoxKeys->setObjectName("scBoxKeys");
  scBoxKeys->setWidgetResizable(true);
  scBoxKeys->setFrameShape(QFrame::NoFrame);
  FKeysPanel = new QWidget(scBoxKeys);
  FKeysPanel->setObjectName("panKeys");
  // The least size holds three rows of buttons: width 3*38+2*4 = 122, height 3*31+4*4+16 = 125;
  // below it the scroll area scrolls.
  FKeysPanel->setMinimumSize(3 * kPassWidth + 2 * kKeysMargin,
                             3 * kPassHeight + 4 * kKeysMargin + 16);
  scBoxKeys->setWidget(FKeysPanel);
  outer->addWidget(scBoxKeys);
  // Eight unlock buttons with Tag 1 to 8; each tap appends its tag digit to FTapSequence, so taps
  // on buttons 3, 1 and 4 give "314". They take no focus, so a tap leaves the focus where it was.
  for (int i = 0; i < 8; ++i) {
    auto* b = new QPushButton(".", FKeysPanel);
    b->setObjectName(QString("btPass%1").arg(i + 1));
    b->setProperty("Tag", i + 1);
    b->setFixedSize(kPassWidth, kPassHeight);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    QPalette p = b->palette();
    p.setColor(QPalette::Button, Qt::white);
    b->setPalette(p);
    connect(b, &QPushButton::clicked, this, Reported([this, b] { btPass1Click(b); }));
    btPass[i] = b;
  }
  // The label and the box are placed by FormResize, not by a layout.
  labAdminPassword = new QLabel("Admin password", FKeysPanel);
  labAdminPassword->setObjectName("labAdminPassword");
  edAdminPass = new QLineEdit(FKeysPanel);
  edAdminPass->setObjectName("edAdminPass");
  edAdminPass->setEchoMode(QLineEdit::Password);
  edAdminPass->setFixedWidth(kAdminPassWidth);
  SetBold(edAdminPass);
  return page;
}

// Scanner ID, server, port and the two switches of the main form.
QWidget* TDlgSetup::BuildClientPage() {
  auto* page = new QWidget;
  QWidget* content = ScrolledContent(page, "scBoxClient");
  auto* lbScannerID = NamedLabel("lbScannerID", "Scanner ID:", content);
  edScannerID = new QLineEdit(content);
  edScannerID->setObjectName("edScannerID");
  auto* lbScannerID1 = NamedLabel("lbScannerID1", "Server-IP:", content);
  edServerIP = new QLineEdit(content);
  edServerIP->setObjectName("edServerIP");
  auto* lbPort = NamedLabel("lbPort", "Port:", content);
  // 4180 is only a starting value; FormCreate's SetupToControls replaces it with the stored port.
  edPort = new controls::TEditLong(content, "edPort");
  edPort->SetWert(4180);
  // The three boxes whose texts CheckSetup judges stand out in yellow and bold.
  for (QLineEdit* e : {edScannerID, edServerIP, static_cast<QLineEdit*>(edPort)}) {
    SetBase(e, Qt::yellow);
    SetBold(e);
  }
  cbUseVirtual = new QCheckBox("Use virtual keyboard", content);
  cbUseVirtual->setObjectName("cbUseVirtual");
  cbHideTopPanel = new QCheckBox("Hide top panel", content);
  cbHideTopPanel->setObjectName("cbHideTopPanel");
  // Labels go in column 0 and boxes in column 1, which takes the spare width; the check boxes span
  // both columns.
  PlaceInGrid(content, 2, 5,
              {{lbScannerID, 0, 0},
               {edScannerID, 0, 1},
               {lbScannerID1, 1, 0},
               {edServerIP, 1, 1},
               {lbPort, 2, 0},
               {edPort, 2, 1},
               {cbUseVirtual, 3, 0, 2},
               {cbHideTopPanel, 4, 0, 2}});
  return page;
}

// The device, the message file, the idle time and the barcode reader.
QWidget* TDlgSetup::BuildSystemPage() {
  auto* page = new QWidget;
  QWidget* content = ScrolledContent(page, "scBoxSystem");
  lbSystem = NamedLabel("lbSystem", "SYSTEM", content);
  SetBold(lbSystem);
  lbDeviceID = NamedLabel("lbDeviceID", "--------", content);
  SetBold(lbDeviceID);
  cbUseF5asEscape = new QCheckBox("Use F5 as Escape Key", content);
  cbUseF5asEscape->setObjectName("cbUseF5asEscape");
  // Starting state only; SetupToControls sets it from the stored settings.
  cbUseF5asEscape->setChecked(true);
  // Builds the message file from every registered form (written at the end
  // of the run), ready to be translated.
  Msgcreate = new QPushButton("Msgcreate", content);
  Msgcreate->setObjectName("Msgcreate");
  Msgcreate->setAutoDefault(false);
  connect(Msgcreate, &QPushButton::clicked, this, Reported([] { texts::DMMsg().MsgCreate(); }));
  auto* labAutodisconnect = NamedLabel("labAutodisconnect", "Autodisconnecttime", content);
  edAutoDisconnect = new controls::TEditLong(content, "edAutoDisconnect");
  edAutoDisconnect->SetWert(30);
  SetBold(edAutoDisconnect);
  auto* labAutodisconnect1 = NamedLabel("labAutodisconnect1", "sec", content);
  cbSendBidClass = new QCheckBox("Send barcode classification", content);
  cbSendBidClass->setObjectName("cbSendBidClass");
  cbSendBidClass->setChecked(true);
  // This label and the combo box show only in configuration mode (FormCreate); the items are
  // starting choices, and the box stays editable for other strings.
  labBarcodeOpenStr = NamedLabel("labBarcodeOpenStr", "Barcodereader initalization", content);
  edBidReader = new QComboBox(content);
  edBidReader->setObjectName("edBidReader");
  edBidReader->setEditable(true);
  edBidReader->addItems({"I:4-20,K:4-30,M:6-20", "I:4-20,K:4-30"});
  SetBold(edBidReader);
  // Three columns for the idle time's label, box (column 1, which stretches) and unit; every other
  // row spans all three.
  PlaceInGrid(content, 3, 8,
              {{lbSystem, 0, 0, 3},
               {lbDeviceID, 1, 0, 3},
               {cbUseF5asEscape, 2, 0, 3},
               {Msgcreate, 3, 0, 3},
               {labAutodisconnect, 4, 0},
               {edAutoDisconnect, 4, 1},
               {labAutodisconnect1, 4, 2},
               {cbSendBidClass, 5, 0, 3},
               {labBarcodeOpenStr, 6, 0, 3},
               {edBidReader, 7, 0, 3}});
  return page;
}

// The connection log.
QWidget* TDlgSetup::BuildLogPage() {
  // The page itself is kept in tabLog; the log box fills it without margins.
  tabLog = new QWidget;
  auto* l = new QVBoxLayout(tabLog);
  l->setContentsMargins(0, 0, 0, 0);
  memLog = new QPlainTextEdit(tabLog);
  memLog->setObjectName("memLog");
  // Without wrapping, one log entry is one text block, which AddLogLine counts when it trims.
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  memLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read-only: Enter then reaches the dialog (the OK button) instead of
  // breaking a line.
  memLog->setReadOnly(true);
  l->addWidget(memLog);
  return tabLog;
}

// The four beep signals, played on request.
QWidget* TDlgSetup::BuildBeepPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  rgBeepMode = new QGroupBox("Beep mode", page);
  rgBeepMode->setObjectName("rgBeepMode");
  auto* rl = new QVBoxLayout(rgBeepMode);
  // Button ids 0 to 3 follow the order of modes and are the signal number ExecuteClick passes to
  // PlayBeep; button 0 starts checked, so checkedId has a valid id from the start.
  FBeepModes = new QButtonGroup(rgBeepMode);
  const char* modes[] = {"BAD_BEEP", "GOOD_BEEP", "SHORT_BEEP", "ERROR_BEEP"};
  for (int i = 0; i < 4; ++i) {
    auto* r = new QRadioButton(modes[i], rgBeepMode);
    r->setObjectName(modes[i]);
    FBeepModes->addButton(r, i);
    rl->addWidget(r);
  }
  FBeepModes->button(0)->setChecked(true);
  Execute = new QPushButton("Execute", page);
  Execute->setObjectName("Execute");
  Execute->setAutoDefault(false);
  connect(Execute, &QPushButton::clicked, this, Reported([this] { ExecuteClick(); }));
  l->addWidget(rgBeepMode);
  l->addWidget(Execute);
  l->addStretch(1);
  return page;
}

void TDlgSetup::BuildOkPanel() {
  // resizeEvent places the panel below the pages; autoFillBackground makes the frame paint the
  // palette's Window colour.
  panOK = new QFrame(this);
  panOK->setObjectName("panOK");
  QPalette p = panOK->palette();
  p.setColor(QPalette::Window, QColor(4, 247, 114));
  panOK->setPalette(p);
  panOK->setAutoFillBackground(true);
  auto* grid = new QGridLayout(panOK);
  grid->setContentsMargins(4, 4, 4, 4);
  btOK = new QPushButton("OK", panOK);
  btOK->setObjectName("btOK");
  // OK is the default button and the others are not auto-default, so Enter triggers OK.
  btOK->setDefault(true);
  btCancel = new QPushButton("Cancel", panOK);
  btCancel->setObjectName("btCancel");
  btCancel->setAutoDefault(false);
  lbVersion = NamedLabel("lbVersion", "Ver.:", panOK);
  lbCurrentVersion = NamedLabel("lbCurrentVersion", "1.0.0.0", panOK);
  SetBold(lbCurrentVersion);
  grid->addWidget(btOK, 0, 0);
  grid->addWidget(btCancel, 0, 1);
  auto* version = new QHBoxLayout;
  version->addWidget(lbVersion);
  version->addWidget(lbCurrentVersion, 1);
  grid->addLayout(version, 1, 0, 1, 2);
  connect(btOK, &QPushButton::clicked, this, Reported([this] { btOKClick(); }));
  connect(btCancel, &QPushButton::clicked, this, Reported([this] { btCancelClick(); }));
}

// "Show keyboard" for the four edit boxes.
void TDlgSetup::BuildKeyboardMenu() {
  popKeyB = new QMenu(this);
  popKeyB->setObjectName("popKeyB");
  QAction* separator = popKeyB->addAction("-----");
  separator->setVisible(false);
  popKey = popKeyB->addAction("Show keyboard");
  popKey->setObjectName("popKey");
  // Checkable: its tick holds whether the soft keyboard is shown, and popKeyClick passes it on.
  popKey->setCheckable(true);
  connect(popKey, &QAction::triggered, this, Reported([this] { popKeyClick(); }));
  // These boxes ask for a custom menu, so a context request opens popKeyB at that point instead of
  // the standard edit menu.
  for (QLineEdit* e : {edScannerID, edServerIP, static_cast<QLineEdit*>(edPort),
                       static_cast<QLineEdit*>(edAutoDisconnect)}) {
    e->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(e, &QWidget::customContextMenuRequested, this,
            [this, e](const QPoint& pos) { popKeyB->popup(e->mapToGlobal(pos)); });
  }
}

void TDlgSetup::FormCreate() {
  // The reader setup controls show only in configuration mode.
  labBarcodeOpenStr->setVisible(FConfigMode);
  edBidReader->setVisible(FConfigMode);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  FCore.ReadSetup();
  // Snapshot that Cancel restores.
  FCore.FSavedSetup = FCore.FSetup;
  // Set before the change signal is connected, so filling the box does not store the value back.
  edBidReader->setCurrentText(platform::ToQString(FCore.ReaderInit()));
  // Every store in configuration mode takes the box's current text.
  connect(edBidReader, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    RunReported([&] { FCore.SetReaderInit(platform::FromQString(text)); });
  });
  SetupToControls(FCore.FSetup);
  SelectPage(kPagePassword);
}

void TDlgSetup::ShowSetup() {
  // raise and activateWindow also bring an already open dialog to the front.
  show();
  raise();
  activateWindow();
}

void TDlgSetup::ApplyConfigBarcode(const std::string& code) {
  // Stays Ignored when FCore throws, so a failing code only leaves its log line, with no report
  // and no beep.
  TConfigCodeResult result = TConfigCodeResult::Ignored;
  try {
    result = FCore.ApplyConfigBarcode(code);
  } catch (const platform::Exception& e) {
    texts::Log("Configuration barcode ignored: " + e.Message(), 0);
  }
  if (result == TConfigCodeResult::NotStored) ReportNotStored();
  if (result == TConfigCodeResult::Refused) device::PlayBeep(3);  // ERROR_BEEP
}

void TDlgSetup::ReportNotStored() {
  // The log may be unwritable for the same reason (it lives in the same
  // folder), so the dialog itself says it.
  const std::string text = "Settings not stored: " + FCore.StoreError() +
                           ". They stay in effect until the program ends.";
  // The line goes to the log box only (toLog false).
  AddLogLine(text, false);
  ShowError(platform::ToQString(text));
}

void TDlgSetup::AddLogLine(const std::string& text, bool toLog) {
  QTextDocument* doc = memLog->document();
  // Lines are removed from the top while 31 or more remain, so after the append there are at most
  // 31; at 31 lines one goes and one comes.
  while (!FLogEmpty && doc->blockCount() >= kLogLinesKept) {
    // The selection runs from the start of the first block to the start of the second, so removing
    // it deletes the first line with its line break.
    QTextCursor cursor(doc->firstBlock());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  // The first line ever replaces the box's content with setPlainText; later lines are appended.
  if (FLogEmpty) {
    memLog->setPlainText(platform::ToQString(text));
    FLogEmpty = false;
  } else {
    memLog->appendPlainText(platform::ToQString(text));
  }
  // With toLog the line is also written to the program log at level 0.
  if (toLog) texts::Log(text, 0);
}

// ---- unlock ----

bool TDlgSetup::IsUnlocked() const {
  // Unlocked when the taps so far equal the unlock sequence exactly, or the password box's text
  // equals the admin password, both taken from the protected configuration or its defaults; taps
  // beyond the sequence keep it locked until the box is cleared.
  const platform::ProtectedConfig& config = platform::Protected();
  return FTapSequence == config.UnlockSequenceOrDefault() ||
         platform::FromQString(edAdminPass->text()) == config.AdminPasswordOrDefault();
}

void TDlgSetup::ShowUnlockState() {
  SetBase(edAdminPass, IsUnlocked() ? kUnlockedColor : QColor(Qt::white));
}

void TDlgSetup::btPass1Click(QPushButton* sender) {
  // Each tap also adds a star to the password box, so the box shows how many taps were made.
  FTapSequence += std::to_string(sender->property("Tag").toInt());
  edAdminPass->setText(edAdminPass->text() + "*");
  ShowUnlockState();
}

void TDlgSetup::edAdminPassClick() {
  // Clears both ways of unlocking together, so a tap sequence starts again from nothing.
  edAdminPass->clear();
  FTapSequence.clear();
  SetBase(edAdminPass, Qt::white);
}

void TDlgSetup::pgSetupChanged(int index) {
  // FSelecting marks a change made by SelectPage, which is always taken; otherwise a move to
  // another page while locked is undone by selecting FPage again, and that change's own signal
  // then takes this first branch.
  if (FSelecting || index == FPage) {
    FPage = index;
    return;
  }
  if (!IsUnlocked()) {
    SelectPage(FPage);
    return;
  }
  FPage = index;
}

void TDlgSetup::SelectPage(int index) {
  // The flag is held around setCurrentIndex because currentChanged is emitted from inside it;
  // FPage is read back afterwards so it holds the page actually shown.
  FSelecting = true;
  pgSetup->setCurrentIndex(index);
  FSelecting = false;
  FPage = pgSetup->currentIndex();
}

// ---- barcodes ----

std::string TDlgSetup::DecodeOctalText(std::string_view text) {
  std::string out;
  // Every three characters are read as octal digits into one byte: "101" gives 1*64+0*8+1 = 65. A
  // trailing group of one or two characters is dropped, and the byte keeps the low 8 bits.
  for (size_t i = 0; i + 3 <= text.size(); i += 3) {
    const int value = (static_cast<unsigned char>(text[i]) - '0') * 64 +
                      (static_cast<unsigned char>(text[i + 1]) - '0') * 8 +
                      (static_cast<unsigned char>(text[i + 2]) - '0');
    out += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
  }
  return out;
}

bool TDlgSetup::CollectBarcodePart(std::vector<std::string>& parts, std::string_view text,
                                   std::string& joined) {
  int32_t n = 0;
  try {
    // The first two characters are the part number; "03" stores part 3 and grows parts to three
    // entries, parts 1 and 2 staying empty until they arrive.
    n = platform::DigitsValue(text.substr(0, 2));
  } catch (const platform::EConvertError&) {
    return false;  // "0-" and the like: no part number
  }
  // Part numbers start at 1; 00 carries nothing.
  if (n < 1) return false;
  if (parts.size() < static_cast<size_t>(n)) parts.resize(n);
  // Up to 48 characters follow the number, 16 decoded bytes per part; a part scanned again
  // replaces the earlier one.
  parts[n - 1] = DecodeOctalText(text.size() > 2 ? text.substr(2, 48) : std::string_view());
  // joined is rebuilt from all parts in order each time, so the box shows what has arrived so far.
  joined.clear();
  for (const std::string& p : parts) joined += p;
  return true;
}

void TDlgSetup::BarcodeReceived(const TBarcodeClass& barcode) {
  const std::string code = barcode.Code;
  switch (barcode.Kind) {
    // A scanned admin password goes into the box like a typed one and opens the client page when
    // it unlocks.
    case TBarcodeClass::kAdminPassword:
      edAdminPass->setText(platform::ToQString(code));
      ShowUnlockState();
      if (IsUnlocked()) SelectPage(kPageClient);
      break;
    case TBarcodeClass::kConfigCode:
      ApplyConfigBarcode(code);
      break;
    default: {
      // Other codes fill setting boxes only while unlocked.
      if (!IsUnlocked()) return;
      SelectPage(kPageClient);
      const std::string prefix = code.substr(0, 3);
      // The part starts at index 2, so the third character of the prefix also serves as the first
      // digit of the part number: "0301" followed by octal text is part 01 of the server.
      const std::string_view part =
          std::string_view(code).substr(std::min<size_t>(2, code.size()), 50);
      std::string joined;
      // Parts are collected per box across scans until FormHide clears them.
      if (prefix == "030") {
        if (CollectBarcodePart(FServerParts, part, joined))
          edServerIP->setText(platform::ToQString(joined));
      } else if (prefix == "060") {
        if (CollectBarcodePart(FIDParts, part, joined))
          edScannerID->setText(platform::ToQString(joined));
      } else if (prefix == "090") {
        if (CollectBarcodePart(FPortParts, part, joined))
          edPort->setText(platform::ToQString(joined));
      }
      break;
    }
  }
}

// ---- settings and controls ----

void TDlgSetup::ShowServer(const std::string& server) {
  edServerIP->setText(platform::ToQString(server));
}

void TDlgSetup::ShowPort(int32_t port) {
  edPort->SetWert(port);
}

void TDlgSetup::ShowScannerID(const std::string& id) {
  edScannerID->setText(platform::ToQString(id));
}

// Fills every control from SETUP; used at creation and when Cancel restores the saved settings.
void TDlgSetup::SetupToControls(const TVorlickSetup& setup) {
  cbUseVirtual->setChecked(setup.VirtKB);
  cbHideTopPanel->setChecked(setup.HideTopPanel);
  cbUseF5asEscape->setChecked(setup.F5isEscape);
  cbSendBidClass->setChecked(setup.SendBIDClassification);
  edAutoDisconnect->SetWert(setup.Autodisconnect);
  edPort->SetWert(setup.Port);
  edScannerID->setText(platform::ToQString(setup.ID));
  edServerIP->setText(platform::ToQString(setup.Server));
  lbSystem->setText(QString::fromStdString(SystemKindLabel(PlatformApplicationType())));
}

bool TDlgSetup::SetupComplete() const {
  return !FirstSetupProblem();
}

std::optional<TSetupProblem> TDlgSetup::FirstSetupProblem() const {
  // Checks the ID, server and port as the boxes hold them now, not the stored settings, and
  // returns only the first problem; a port text DigitsValue rejects makes this throw to the
  // caller.
  const auto problems = CheckSetup(platform::FromQString(edScannerID->text()),
                                   platform::FromQString(edServerIP->text()),
                                   platform::DigitsValue(platform::FromQString(edPort->text())));
  if (problems.empty()) return std::nullopt;
  return problems.front();
}

// ---- buttons ----

void TDlgSetup::btOKClick() {
  // Everything is read before anything changes: a box that holds no number
  // leaves the settings as they were.
  TVorlickSetup s = FCore.FSetup;
  try {
    s.ID = platform::FromQString(edScannerID->text());
    s.Server = platform::FromQString(edServerIP->text());
    s.Port = edPort->Wert();
    s.F5isEscape = cbUseF5asEscape->isChecked();
    s.Autodisconnect = edAutoDisconnect->Wert();
    s.VirtKB = cbUseVirtual->isChecked();
    s.HideTopPanel = cbHideTopPanel->isChecked();
    s.SendBIDClassification = cbSendBidClass->isChecked();
  } catch (const platform::Exception& e) {
    ShowError(QString::fromStdString(e.Message()));
    return;
  }
  // Compared before FSetup is replaced, while the old value is still there.
  const bool virtKBChanged = s.VirtKB != FCore.FSetup.VirtKB;
  FCore.FSetup = s;
  // A failed write is reported, but the new settings have already replaced FCore.FSetup.
  if (!FCore.WriteSetup()) ReportNotStored();
  // close runs FormCloseQuery, which keeps the dialog open if the boxes fail the setup check; the
  // callback runs either way.
  close();
  if (virtKBChanged && OnVirtKBChanged) OnVirtKBChanged();
}

void TDlgSetup::btCancelClick() {
  // FCancelled is set before close, so FormCloseQuery lets the dialog close without the setup
  // check; the controls go back to the snapshot, so the next showing starts from it.
  SelectPage(kPagePassword);
  FCancelled = true;
  FTapSequence.clear();
  FCore.FSetup = FCore.FSavedSetup;
  SetupToControls(FCore.FSetup);
  close();
}

void TDlgSetup::sbCloseAppClick() {
  FCancelled = true;
  close();
}

void TDlgSetup::reject() {
  // Escape and other rejections take the Cancel path instead of QDialog's plain reject.
  btCancelClick();
}

void TDlgSetup::ExecuteClick() {
  // The checked radio button's id, 0 to 3, is the signal number.
  device::PlayBeep(FBeepModes->checkedId());
}

void TDlgSetup::popKeyClick() {
  // The action has toggled its tick already.
  device::ShowSoftKeyboard(popKey->isChecked());
}

void TDlgSetup::ShowError(const QString& text, const QString& detail) {
  QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok, this);
  if (!detail.isEmpty()) box.setInformativeText(detail);
  // Modal: returns once the box is dismissed.
  box.exec();
}

// ---- form events ----

bool TDlgSetup::FormCloseQuery() {
  // A cancelled close skips the setup check.
  if (FCancelled) return true;
  std::optional<TSetupProblem> problem;
  try {
    problem = FirstSetupProblem();
  } catch (const platform::Exception& e) {
    ShowError(QString::fromStdString(e.Message()));
    return false;
  }
  if (!problem) return true;
  // The box names the field; on the client page that field takes the focus.
  ShowError("Setup not complete", platform::ToQString(problem->Text));
  // The three boxes are only visible on the client page, so the focus moves only there.
  if (pgSetup->currentIndex() == kPageClient) {
    // Any field other than the ID and the server means the port box.
    QLineEdit* box = problem->Field == TSetupField::ScannerID ? edScannerID
                     : problem->Field == TSetupField::Server  ? edServerIP
                                                              : edPort;
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
  }
  return false;
}

void TDlgSetup::FormShow() {
  // Every showing starts on the password page with FCancelled cleared, so an earlier Cancel does
  // not let an incomplete setup close.
  SelectPage(kPagePassword);
  FCancelled = false;
  try {
    // A failure is only logged; the label then keeps its earlier text.
    lbCurrentVersion->setText(QString::fromStdString(controls::VersionText()));
  } catch (const platform::Exception& e) {
    texts::Log("Setup: " + e.Message(), 1);
  }
  SetBase(edAdminPass, Qt::white);
  lbDeviceID->setText(platform::ToQString(device::DeviceName()));
  ShowUnlockState();
  // When the unlock check already passes, the client page is shown directly.
  if (IsUnlocked()) SelectPage(kPageClient);
}

void TDlgSetup::FormHide() {
  // Forgets the unlock and any partly scanned barcodes, so the next showing needs both again;
  // OnHidden is called last.
  SelectPage(kPagePassword);
  edAdminPass->clear();
  FTapSequence.clear();
  FServerParts.clear();
  FIDParts.clear();
  FPortParts.clear();
  ShowUnlockState();
  if (OnHidden) OnHidden();
}

void TDlgSetup::FormResize() {
  if (FKeysPanel == nullptr) return;
  const int w = FKeysPanel->width();
  const int m = kKeysMargin;
  const int rowH = kPassHeight + m;
  const int right = w - m - kPassWidth;
  // btPass2 and btPass7 stay centred, the right column keeps to the edge.
  const int centre = (w - kPassWidth) / 2;
  // Row tops are a button, a margin and 8 pixels apart: at w = 122, centre = 42, right = 80 and
  // the rows start at 4, 47 and 90.
  const int rows[3] = {m, m + rowH + 8, m + 2 * (rowH + 8)};
  btPass[0]->move(m, rows[0]);
  btPass[1]->move(centre, rows[0]);
  btPass[2]->move(right, rows[0]);
  btPass[3]->move(m, rows[1]);
  btPass[4]->move(right, rows[1]);
  btPass[5]->move(m, rows[2]);
  btPass[6]->move(centre, rows[2]);
  btPass[7]->move(right, rows[2]);
  // The password box starts after the left column (4+38+4 = 46) or centred, whichever lies further
  // right.
  const int passX = std::max(m + kPassWidth + m, (w - kAdminPassWidth) / 2);
  labAdminPassword->adjustSize();
  labAdminPassword->move(passX, rows[1] - 6);
  // The box starts just below the label; its bottom is at rows[1]+39 whatever the label's height,
  // 8 pixels below the middle row's buttons.
  edAdminPass->setGeometry(passX, rows[1] + labAdminPassword->height() - 6, kAdminPassWidth,
                           kPassHeight - labAdminPassword->height() + 14);
}

void TDlgSetup::showEvent(QShowEvent* event) {
  TDlgBaseCE::showEvent(event);
  // Only non-spontaneous shows and hides, those from show(), hide() or close(), reset the dialog;
  // those from the window system do not.
  if (!event->spontaneous()) FormShow();
}

void TDlgSetup::hideEvent(QHideEvent* event) {
  TDlgBaseCE::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}

void TDlgSetup::closeEvent(QCloseEvent* event) {
  // Not QDialog's handling, which would reject (Cancel) the dialog.
  if (FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TDlgSetup::resizeEvent(QResizeEvent* event) {
  TDlgBaseCE::resizeEvent(event);
  // The pages fill the room between the title strip and the OK panel at the
  // bottom; the design's 200 pixels are the least they get.
  const int pagesH = std::max(kPagesHeight, height() - kHeadHeight - kPanOKHeight);
  pgSetup->setGeometry(0, kHeadHeight, width(), pagesH);
  panOK->setGeometry(0, kHeadHeight + pagesH, width(), kPanOKHeight);
}

bool TDlgSetup::eventFilter(QObject* watched, QEvent* event) {
  // A press on the password box clears the unlock entry; a resize of the key panel places its
  // buttons again; every event then goes on to the base filter.
  if (watched == edAdminPass && event->type() == QEvent::MouseButtonPress) edAdminPassClick();
  if (watched == FKeysPanel && event->type() == QEvent::Resize) FormResize();
  return TDlgBaseCE::eventFilter(watched, event);
}
