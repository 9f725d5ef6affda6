#include "core/terminal/uterm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "controls/version.h"
#include "core/link/outbox.h"
#include "core/link/sendqueue.h"
#include "core/screen/imagecanvas.h"
#include "device/scanner/barcodereader.h"
#include "device/scanner/beeps.h"
#include "device/tools.h"
#include "dialogs/manualinput.h"
#include "dialogs/onscreenkeys.h"
#include "dialogs/signature.h"
#include "dialogs/usermessage.h"
#include "platform/atomicfile.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/netaddr.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/qt/mainthread.h"
#include "platform/qt/postkeys.h"
#include "platform/qt/qtext.h"
#include "platform/qt/termsignal.h"
#include "platform/qt/vkeys.h"
#include "platform/spawn.h"
#include "platform/widgets/taskbar.h"
#include "setup/forms/usetup.h"
#include "texts/exceptionlog.h"
#include "texts/forms/MsgForms.h"
#include "texts/log.h"

namespace {

const QColor kErrorColor(248, 115, 16);
const QColor kInputColor(35, 252, 46);
// The beep pattern that tells the operator something went wrong.
constexpr int32_t kErrorBeep = 3;

QRect ToQRect(const screen::TRect& r) {
  return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void SetBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Base, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// The main form's class is offered to the message-file registry like the
// signature dialog's; it keeps only classes with IMessageTexts.
[[maybe_unused]] const bool g_registered =
    (texts::RegisterMsgClass(texts::MsgFormClassOf<TTermN>("TTermN")), true);

}  // namespace

// The display area: shows the picture stretched to its size and reports
// taps to the form.
class TSBoxDisplay : public QWidget {
 public:
  TSBoxDisplay(TTermN* form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("SBoxDisplay");
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    auto& canvas = static_cast<screen::TImageCanvas&>(form_->Screen().Picture());
    const QImage& image = canvas.Image();
    // Where the layout puts the picture: over the whole area, or kept in
    // proportion; what the area has beyond it then shows the colour of the
    // picture's bottom-left corner, as a rule the host's background.
    const screen::TFormLayout& l = form_->Layout();
    QRect target = rect();
    if (ToQRect(l.display).size() == size()) {
      target = ToQRect(l.picture).translated(-QPoint(l.display.Left, l.display.Top));
    }
    if (target != rect()) {
      const QColor margin =
          image.isNull() ? QColor(Qt::white) : image.pixelColor(0, image.height() - 1);
      const QRegion rest = QRegion(rect()).subtracted(QRegion(target));
      for (const QRect& r : rest) p.fillRect(r, margin);
    }
    // Shrinking a factor-4 picture: smooth, so thin lines stay visible.
    p.setRenderHint(QPainter::SmoothPixmapTransform, image.width() > target.width());
    p.drawImage(target, image);
    if (!painted_) {
      // For the administrator: how long the start took.
      painted_ = true;
      texts::Log("First frame shown", 1);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { form_->SBoxDisplayDblClick(); }
  void mousePressEvent(QMouseEvent* e) override {
    form_->SBoxDisplayMouseDown(static_cast<int>(e->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    form_->SBoxDisplayMouseUp(static_cast<int>(e->position().y()));
  }

 private:
  TTermN* form_;
  bool painted_ = false;
};

// Keeps the keyboard with the terminal's windows. Without a window manager
// nobody gives a window the input focus: the main form takes it when it is
// shown, a dialog of the form when it opens, and when a dialog closes the
// window below it (the next open dialog, else the main form's input line)
// takes it back, so keys typed on a hardware keyboard are never lost.
class TFocusKeeper : public QObject {
 public:
  explicit TFocusKeeper(TTermN* form) : QObject(form), form_(form) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || window->windowType() == Qt::Popup ||
        window->windowType() == Qt::ToolTip || !Ours(window)) {
      return false;
    }
    if (type == QEvent::Show) {
      QPointer<QWidget> shown(window);
      QTimer::singleShot(0, window, [this, shown] {
        if (shown && shown->isVisible()) Activate(shown);
      });
    } else if (window != form_) {
      QTimer::singleShot(0, this, [this] { Reclaim(); });
    }
    return false;
  }

 private:
  bool Ours(const QWidget* window) const {
    for (const QObject* o = window; o != nullptr; o = o->parent()) {
      if (o == form_) return true;
    }
    return false;
  }
  void Activate(QWidget* window) {
    window->activateWindow();
    if (window == form_) form_->EditSend->setFocus();
  }
  void Reclaim() {
    if (ClosingRequested || !form_->isVisible()) return;
    QWidget* next = QApplication::activeModalWidget();
    if (next == nullptr || !Ours(next)) {
      next = form_->Setup().isVisible() ? static_cast<QWidget*>(&form_->Setup()) : form_;
    }
    Activate(next);
  }

  TTermN* form_;
};

TTermN::TTermN(QWidget* owner) : TDlgBaseCE(owner, kTitle) {
  FSetupDialog = std::make_unique<TDlgSetup>(this);
  FKeyMap = keymap::LoadKeyMap(platform::ProgramFolder(), platform::Protected());
  FSetupDialog->DescribeKey = [this](const QKeyEvent& event) { return DescribeKey(event); };
  setObjectName("TermN");
  // The application title ("Marbeck") is not Qt's display name: that would
  // be appended to every window's title, and a window's title is exactly
  // its form's caption.
  setWindowFlags(Qt::Window);

  sbSetup = new QToolButton(panHead);
  sbSetup->setObjectName("sbSetup");
  sbSetup->setText("S");
  sbSetup->setFocusPolicy(Qt::NoFocus);
  connect(sbSetup, &QToolButton::clicked, this, Reported([this] { sbSetupClick(); }));

  LedConnected = new QFrame(panHead);
  LedConnected->setObjectName("LedConnected");
  LedConnected->setFrameShape(QFrame::Box);

  SBoxDisplay = new TSBoxDisplay(this, this);

  EditSend = new QLineEdit(this);
  EditSend->setObjectName("EditSend");
  SetBackground(EditSend, kInputColor);
  QFont inputFont = EditSend->font();
  inputFont.setPixelSize(16);
  EditSend->setFont(inputFont);
  EditSend->setContextMenuPolicy(Qt::CustomContextMenu);

  btKeys = new QPushButton("Keyboard", this);
  btKeys->setObjectName("btKeys");
  btKeys->setFocusPolicy(Qt::NoFocus);
  connect(btKeys, &QPushButton::clicked, this, Reported([this] { btKeysClick(); }));

  panMainError = new QLabel("Error message", this);
  panMainError->setObjectName("panMainError");
  panMainError->setAlignment(Qt::AlignCenter);
  panMainError->setWordWrap(true);
  QFont errorFont("Arial Narrow");
  errorFont.setPixelSize(12);
  panMainError->setFont(errorFont);
  SetBackground(panMainError, kErrorColor);
  QPalette errorText = panMainError->palette();
  errorText.setColor(QPalette::WindowText, Qt::white);
  panMainError->setPalette(errorText);

  static const char* names[8] = {"btF1", "btF2", "btF3", "btF4", "btF5", "btF6", "btF7", "btEnter"};
  for (int i = 0; i < 8; ++i) {
    auto* b = new QPushButton(i < 7 ? QString("F%1").arg(i + 1) : QString("Enter"), panMainError);
    b->setObjectName(names[i]);
    b->setProperty("Tag", i < 7 ? i + 1 : 0);
    b->setFocusPolicy(Qt::NoFocus);
    QFont bold = b->font();
    bold.setBold(true);
    b->setFont(bold);
    connect(b, &QPushButton::clicked, this, Reported([this, b] { btF1Click(b); }));
    FFunctionButtons[static_cast<size_t>(i)] = b;
  }

  popInputline = new QMenu(this);
  popInputline->setObjectName("popInputline");
  QAction* mnuLine = popInputline->addAction("-");
  mnuLine->setObjectName("mnuLine");
  mnuLine->setVisible(false);
  QAction* mnuExitApp = popInputline->addAction("Exit application");
  mnuExitApp->setObjectName("mnuExitApp");
  connect(mnuExitApp, &QAction::triggered, this, Reported([this] { sbCloseAppClick(); }));
  QAction* mnuBarcode = popInputline->addAction("Barcodeinput");
  mnuBarcode->setObjectName("mnuBarcode");
  connect(mnuBarcode, &QAction::triggered, this, Reported([this] { mnuBarcodeClick(); }));
  QAction* popSetup = popInputline->addAction("Setup");
  popSetup->setObjectName("popSetup");
  connect(popSetup, &QAction::triggered, this, Reported([this] { sbSetupClick(); }));
  connect(EditSend, &QLineEdit::customContextMenuRequested, this,
          [this](const QPoint& at) { popInputline->popup(EditSend->mapToGlobal(at)); });

  connect(sbCloseApp, &QToolButton::clicked, this, Reported([this] { sbCloseAppClick(); }));

  TimerStatus = new QTimer(this);
  TimerStatus->setObjectName("TimerStatus");
  TimerStatus->setInterval(1000);
  connect(TimerStatus, &QTimer::timeout, this, Reported([this] { TimerStatusTimer(); }));

  FSetupDialog->OnVirtKBChanged = [this] { LayoutInputLine(); };
  FSetupDialog->OnSupportFile = [this](std::string* error) { return WriteSupportFile(error); };
  FSetupDialog->OnHidden = [this] {
    ApplyTopPanel();
    BuildMainMenu();
    FocusInput();
  };

  FScreen = std::make_unique<screen::TScreen>(screen::TImageCanvas::Factory(), *this);
  new TFocusKeeper(this);
  BuildMainMenu();
  FormCreate();
}

TTermN::~TTermN() {
  TimerStatus->stop();
  // FormDestroy: finish the scanner adapter.
  device::StopScanner();
  if (FConnection) {
    // Normally the form closes only after the thread has ended. When it is
    // destroyed earlier, the thread must still end before the form goes:
    // Stop wakes it from any wait and keeps it off the form, and the
    // hand-overs of its last steps run here, nothing else.
    FConnection->Stop();
    while (!FConnection->wait(10)) platform::RunWaitingHandOvers();
    delete FConnection.data();
  }
}

void TTermN::FormCreate() {
  QFile::remove(QString::fromStdString(platform::ProgramFolder() + "lcldebug.log"));
  setWindowTitle(kCaption);
  // The design size, unless the session wants the whole screen. Every part
  // of the form is placed by the layout alone.
  resize(screen::TFormLayout::kDesignWidth, screen::TFormLayout::kDesignClientHeight);
  const auto& setup = FSetupDialog->Core().FSetup;
  platform::SetDisplaySettings(setup.FullScreen, setup.ScreenDPI);
  ApplyLayout();
  device::HideTaskbar(this);
  FStatusText = "Startup..";
  FOnScreenKeys = new TDlgOnScreenKeys(this);
  CreateScreenBitmap();
  device::ShowSoftKeyboard(false);
  device::StartScanner();
  // Scans go to the terminal's active form also while another program has
  // the focus.
  platform::FollowFocusedWindow();
  TimerStatus->start();
}

// ---- Layout ----------------------------------------------------------------------

void TTermN::showEvent(QShowEvent* event) {
  TDlgBaseCE::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  // After the window is up: the "not configured" message is modal.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TTermN::FormShow() {
  LayoutInputLine();
  ApplyTopPanel();
  LayoutInputLine();
  if (!SettingsReady()) {
    TDlgUserMessage message(this);
    message.SetButtons(TDlgUserMessage::kOKOnly);
    message.SetMessage("Scanner not configured\r\nSetup is started");
    message.exec();
    if (!ClosingRequested) sbSetupClick();  // not while the program ends
  } else {
    StartConnection();
  }
}

void TTermN::ApplyTopPanel() {
  // Without the top panel its place goes to the menu bar: the host picture
  // is never covered by the terminal's own controls.
  BuildMainMenu();
  ApplyLayout();
}

void TTermN::LayoutInputLine() {
  ApplyLayout();
}

int32_t TTermN::TouchTarget() const {
  // Hosts line their buttons up with their text rows on the form as
  // designed: the panels grow only where the installation asks for it.
  return FSetupDialog->Core().FSetup.TouchPanels ? platform::TouchTargetPixels(this) : 0;
}

void TTermN::ApplyLayout() {
  const bool head = !FSetupDialog->GetHideTopPanel();
  const bool keys = FSetupDialog->GetVirtKB();
  const int32_t target = TouchTarget();
  const int32_t finger = platform::TouchTargetPixels(this);
  const bool wide = width() > screen::TFormLayout::kWideWidth;
  // Menus a finger can use: items as high as the touch target, text to
  // match. Pop-up menus cover the form for a moment and always are; the menu
  // bar is one of the form's panels and grows with them.
  const bool touchMenus = wide && finger > screen::TFormLayout::kMenuBarHeight;
  auto menuStyle = [&](const QString& menus, const QString& items) {
    return touchMenus ? QString("%1 { font-size: %3px; } %2 { padding: %4px %5px; }")
                            .arg(menus, items)
                            .arg(finger * 2 / 5)
                            .arg(finger * 3 / 10)
                            .arg(finger / 3)
                      : QString();
  };
  popInputline->setStyleSheet(menuStyle("QMenu", "QMenu::item"));
  int menuHeight = screen::TFormLayout::kMenuBarHeight;
  if (FMainMenu != nullptr) {
    FMainMenu->setStyleSheet(target > 0
                                 ? menuStyle("QMenuBar, QMenu", "QMenuBar::item, QMenu::item")
                                 : menuStyle("QMenu", "QMenu::item"));
    menuHeight = std::max(FMainMenu->sizeHint().height(), touchMenus ? int(target) : 0);
  }
  FLayout = screen::MainFormLayout(width(), height(), head, keys, menuHeight, target,
                                   FSetupDialog->Core().FSetup.ProportionalPicture
                                       ? screen::TPictureLayout::Proportional
                                       : screen::TPictureLayout::Stretch);
  const screen::TFormLayout& l = FLayout;
  using L = screen::TFormLayout;
  if (FMainMenu != nullptr) FMainMenu->setGeometry(ToQRect(l.menu));

  panHead->setVisible(head);
  if (head) {
    const double headScale = double(l.close.Bottom - l.close.Top) / L::kHeadButtonHeight;
    panHead->setGeometry(ToQRect(l.head));
    sbCloseApp->setFixedSize(ToQRect(l.close).size());
    const int glyph = static_cast<int>(std::lround(14 * std::max(1.0, headScale)));
    if (sbCloseApp->iconSize().width() != glyph) {
      sbCloseApp->setIcon(CloseGlyph(glyph));
      sbCloseApp->setIconSize(QSize(glyph, glyph));
    }
    sbSetup->setGeometry(ToQRect(l.setup));
    platform::ScaleFont(sbSetup, headScale);
    LedConnected->setGeometry(ToQRect(l.led));
    platform::ScaleFont(lbMasterCaption, headScale, l.led.Left - 10);
    lbMasterCaption->adjustSize();
    lbMasterCaption->move(5, (l.head.Bottom - lbMasterCaption->height()) / 2);
  }
  SBoxDisplay->setGeometry(ToQRect(l.display));
  const double inputScale = double(l.input.Bottom - l.input.Top) / L::kInputHeight;
  EditSend->setGeometry(ToQRect(l.input));
  platform::ScaleFont(EditSend, inputScale);
  btKeys->setVisible(keys);
  if (keys) btKeys->setGeometry(ToQRect(l.keys));
  platform::ScaleFont(btKeys, inputScale);
  panMainError->setGeometry(ToQRect(l.panel));
  const double buttonScale =
      double(l.functionButtons[0].Bottom - l.functionButtons[0].Top) / L::kButtonHeight;
  platform::ScaleFont(panMainError, buttonScale);
  for (size_t i = 0; i < FFunctionButtons.size(); ++i) {
    FFunctionButtons[i]->setGeometry(
        ToQRect(l.functionButtons[i]).translated(-panMainError->pos()));
    platform::ScaleFont(FFunctionButtons[i], buttonScale);
  }
  // The picture may have a new place in an area of the same size.
  DrawScreen();
}

void TTermN::BuildMainMenu() {
  bool hide = FSetupDialog->GetHideTopPanel();
  if (hide && !FMainMenu) {
    FMainMenu = new QMenuBar(this);
    FMainMenu->setObjectName("FMainMenu");
    QMenu* root = FMainMenu->addMenu("Menu");
    root->setObjectName("FMenuRoot");
    connect(root->addAction("Exit application"), &QAction::triggered, this,
            Reported([this] { sbCloseAppClick(); }));
    connect(root->addAction("Barcodeinput"), &QAction::triggered, this,
            Reported([this] { mnuBarcodeClick(); }));
    connect(root->addAction("Setup"), &QAction::triggered, this,
            Reported([this] { sbSetupClick(); }));
    FMainMenu->show();
  } else if (!hide && FMainMenu) {
    delete FMainMenu;
    FMainMenu = nullptr;
  }
}

void TTermN::CreateScreenBitmap() {
  FScreen->CreateScreenBitmap(SBoxDisplay->width());
  FHostBatches.NewPicture();
}

void TTermN::resizeEvent(QResizeEvent* event) {
  TDlgBaseCE::resizeEvent(event);
  if (!FScreen) return;
  CreateScreenBitmap();
  ApplyLayout();
  CreateScreenBitmap();
  if (!FScreen->LastBatch().empty()) {
    KeepHostBatch(FScreen->LastBatch());
    FScreen->RepaintLastBatch();
  }
  DrawScreen();
}

// ---- Screen ----------------------------------------------------------------------

// The picture changes only in a batch, which shows it when it ends and
// before a dialog it opens, and with the layout, which shows it too; the
// display area's paint events show it whenever the window system asks. No
// timer redraws it: an idle terminal does not wake for it.
void TTermN::DrawScreen() {
  SBoxDisplay->update();
}

void TTermN::ReceiveBatch(const std::vector<std::string>& lines) {
  platform::ExpectMainThread("TTermN::ReceiveBatch");
  // The picture is shown also when the batch ends with an error.
  struct Show {
    TTermN* form;
    ~Show() {
      form->DrawScreen();
      form->update();
      if (form->isActiveWindow()) form->EditSend->setFocus();
    }
  } show{this};
  KeepHostBatch(lines);
  FScreen->ReceiveBatch(lines);
}

void TTermN::InputModeChanged(uint8_t mode) {
  if (FOnScreenKeys != nullptr) FOnScreenKeys->SetInputMode(mode);
  EditSend->clear();
  EditSend->setEchoMode(mode == 1 ? QLineEdit::Password : QLineEdit::Normal);
}

void TTermN::HostButton(int32_t number, const screen::TRect& bounds, std::string_view caption) {
  // Made when the batch has run: of thousands in one batch only the last
  // few hundred can stay, and only those become widgets.
  FWantedButtons.push_back({number, bounds, platform::ToQString(caption)});
}

void TTermN::PlaceHostButtons() {
  if (FWantedButtons.empty()) return;
  const std::vector<TWantedButton> wanted = std::exchange(FWantedButtons, {});
  std::erase_if(FHostButtons, [](const QPointer<QPushButton>& b) { return b.isNull(); });

  // The buttons there now, then the batch's, followed one by one as widgets
  // would be: a button equal to one already there (a host that sends its
  // buttons with every screen, or the replay after a resize) would only
  // stack on it and look and act the same, so the existing one is used;
  // past the bound the oldest goes. The host's rectangle is kept for that
  // identity test.
  struct TSlot {
    QPushButton* widget;
    int32_t number;
    QRect hostRect;
    QString text;
    screen::TRect bounds;
    size_t touched;  // 1 + the batch's last command that named it; 0: not named
  };
  std::vector<TSlot> kept;
  for (const auto& b : FHostButtons) {
    kept.push_back(
        {b, b->property("Tag").toInt(), b->property("HostRect").toRect(), b->text(), {}, 0});
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    const TWantedButton& w = wanted[i];
    const QRect hostRect(QPoint(w.bounds.Left, w.bounds.Top),
                         QSize(w.bounds.Right - w.bounds.Left, w.bounds.Bottom - w.bounds.Top));
    auto same = std::find_if(kept.begin(), kept.end(), [&](const TSlot& s) {
      return s.number == w.number && s.hostRect == hostRect && s.text == w.text;
    });
    if (same != kept.end()) {
      same->bounds = w.bounds;
      same->touched = i + 1;
      continue;
    }
    if (kept.size() >= kMaxHostButtons) {
      if (!FHostButtonsTrimmed) {
        FHostButtonsTrimmed = true;
        texts::Log("More than " + std::to_string(kMaxHostButtons) +
                       " host buttons: the oldest are removed from now on",
                   0);
      }
      kept.erase(kept.begin());
    }
    kept.push_back({nullptr, w.number, hostRect, w.text, w.bounds, i + 1});
  }

  std::vector<QPushButton*> gone;
  for (const auto& b : FHostButtons) {
    if (std::none_of(kept.begin(), kept.end(), [&](const TSlot& s) { return s.widget == b; })) {
      gone.push_back(b);
    }
  }
  for (QPushButton* b : gone) delete b;

  // Those the batch named come to the top in the order it last named them;
  // the widget never reaches beyond the form (a huge button would make the
  // style draw an image of its full size).
  std::vector<TSlot*> named;
  for (auto& s : kept) {
    if (s.touched != 0) named.push_back(&s);
  }
  std::sort(named.begin(), named.end(),
            [](const TSlot* a, const TSlot* b) { return a->touched < b->touched; });
  for (TSlot* s : named) {
    if (s->widget == nullptr) {
      auto* b = new QPushButton(s->text, this);
      b->setObjectName(QString("HostButton%1").arg(s->number));
      b->setProperty("Tag", s->number);
      b->setProperty("HostRect", s->hostRect);
      b->setFocusPolicy(Qt::NoFocus);
      // Kept in proportion, the button's text grows with the picture;
      // stretched, the button has the size the host gave it, made for the
      // design font.
      if (FLayout.pictureLayout == screen::TPictureLayout::Proportional) {
        platform::ScaleFont(b, double(FLayout.picture.Right - FLayout.picture.Left) /
                                   screen::TFormLayout::kPictureWidth);
      }
      // A host button acts like the function key of its number.
      connect(b, &QPushButton::clicked, this, Reported([this, b] { btF1Click(b); }));
      s->widget = b;
    }
    s->widget->setGeometry(
        ToQRect(FLayout.HostButtonToForm(s->bounds, FScreen->PictureFactor())).intersected(rect()));
    s->widget->raise();
    s->widget->show();
  }
  FHostButtons.clear();
  for (const auto& s : kept) FHostButtons.emplace_back(s.widget);
}

void TTermN::Beep(int32_t mode) {
  device::PlayBeep(mode);
}

void TTermN::UpdateCommand(std::string_view params) {
  // Server, user and password, separated by ";"; more is ignored.
  std::array<std::string, 3> token;
  for (auto& t : token) {
    const auto end = params.find(';');
    t = std::string(params.substr(0, end));
    params = end == std::string_view::npos ? std::string_view() : params.substr(end + 1);
  }
  if (token[0].empty() || token[1].empty() || token[2].empty()) return;
  // The last one of the batch wins: the file is written once, when the
  // batch has run.
  FWantedUpdate = std::move(token);
}

void TTermN::WriteAutoUpdateIni(const std::array<std::string, 3>& token) {
  const std::string path = platform::ProgramFolder() + kAutoUpdateIni;
  platform::IniFile ini(path);
  if (!ini.LoadError().empty()) throw platform::Exception(ini.LoadError());
  const std::string exe = platform::ProgramFileName();
  ini.WriteString(kAutoUpdateSection, "FTPSERVER", token[0]);
  ini.WriteString(kAutoUpdateSection, "USER", token[1]);
  ini.WriteString(kAutoUpdateSection, "PASSWORT", token[2]);
  ini.WriteString(kAutoUpdateSection, "ZIPFILE", ChangeFileExt(exe, ".zip"));
  ini.WriteString(kAutoUpdateSection, "EXEFILE", exe);
  ini.WriteString(kAutoUpdateSection, "ZIELVERZEICHNIS", platform::ProgramFolder());
  ini.WriteString(kAutoUpdateSection, "STARTNEWEXE", "1");
  // Owner-only: the file holds the FTP password.
  std::string error;
  if (!platform::WriteFileAtomic(path, ini.Text(), &error, 0600)) {
    throw platform::Exception(error);
  }
}

void TTermN::BatchEnded() {
  PlaceHostButtons();
  if (auto update = std::exchange(FWantedUpdate, std::nullopt)) WriteAutoUpdateIni(*update);
}

bool TTermN::StopBatch() {
  // The program is ending: the rest of a long batch would only delay it.
  return ClosingRequested || platform::TerminationRequested();
}

void TTermN::AutoUpdateLog(const std::string& text, bool restart) {
  if (FAutoUpdateDialog) FAutoUpdateDialog->AutoUpdateLog(text, restart);
}

void TTermN::AutoUpdateProgress(int64_t bytes) {
  if (FAutoUpdateDialog) FAutoUpdateDialog->ShowDownloadCount(bytes);
}

void TTermN::CheckAutoUpdate() {
  if (FAutoUpdateDialog || ClosingRequested ||
      !std::filesystem::exists(platform::ProgramFolder() + kAutoUpdateIni)) {
    return;
  }
  TimerStatus->stop();
  // Freed, forgotten and the timer back on however the dialog ends.
  auto dialog = std::make_unique<TDlgAutoUpdate>(this, this);
  FAutoUpdateDialog = dialog.get();
  struct Restore {
    TTermN* form;
    ~Restore() { form->TimerStatus->start(); }
  } restore{this};
  if (!dialog->LoadUpdateSettings()) return;
  dialog->exec();
}

void TTermN::RestartProgram() {
  FRestartPending = false;
  // Under a service manager (the systemd unit sets this) the manager starts
  // the new program file: a process started from here would run outside its
  // supervision and be stopped with this one.
  bool supervised = false;
  const int status = qEnvironmentVariableIntValue("VORLICK_RESTART_EXIT_STATUS", &supervised);
  if (supervised && status > 0 && status < 256) {
    texts::Log("Restart: ending with status " + std::to_string(status) +
                   " for the service manager to start the new program",
               0);
    QCoreApplication::exit(status);
    return;
  }
  const auto started = platform::SpawnProgram(platform::ProgramFile(), {"restarted"});
  if (started.error != 0) {
    // The terminal stays: a device without a running terminal helps nobody.
    texts::Log("ExecuteApplication:" + platform::ErrorText(started.error), 0);
    return;
  }
  close();
}

std::string TTermN::CaptureSignature() {
  // What the batch asked for so far is in place and shown before the
  // dialog opens; batches that run inside it come after.
  BatchEnded();
  DrawScreen();
  SignatureMsgForm = 102;
  // Idle disconnection is held off from the dialog's creation to its end.
  auto dialog = std::make_unique<TDlgSignature>(
      this, [](QObject*, int state) { DisconnectAllowed = state != 0; });
  std::string text;
  if (dialog->exec() == QDialog::Accepted) text = dialog->GetSignature();
  return text;
}

void TTermN::QueueMessage(std::string message) {
  const char kind = message.empty() ? ' ' : message[0];
  switch (::QueueMessage(std::move(message))) {
    case TQueued::Queued:
      return;
    case TQueued::Volatile:
      texts::Log("Outbox " + platform::ProgramFolder() + TOutbox::kFileName +
                     " cannot be written: a message waits in memory only and is lost if the "
                     "terminal stops before the host has it (free space on the device)",
                 0);
      return;
    case TQueued::Full: {
      // Nothing dropped without a word: the operator hears and sees that
      // this one was not taken, and does it again once the host is back.
      const std::string what = kind == 'B'   ? "barcode"
                               : kind == 'S' ? "input line"
                               : kind == 'K' ? "key"
                                             : "message";
      texts::Log("Outbox full (" + std::to_string(TOutbox::kMaxMessages) + " messages or " +
                     std::to_string(TOutbox::kMaxBytes / (1024 * 1024)) +
                     " MiB wait for the host): " + what + " not taken",
                 0);
      SetErrorText("Outbox full: " + what + " not sent, repeat when connected");
      device::PlayBeep(kErrorBeep);
      return;
    }
  }
}

void TTermN::ApplyDelivery() {
  bool wanted = FSetupDialog->Core().FSetup.AcknowledgedDelivery && !FDeliveryFailed;
  const std::string path = platform::ProgramFolder() + TOutbox::kFileName;
  bool open = false;
  {
    std::unique_lock lock(SendQueueLock);
    open = DeliveryOutbox != nullptr;
  }
  // A plain terminal makes no outbox; one left by acknowledged delivery is
  // still emptied.
  if (!open && (wanted || !platform::FileMissing(path))) {
    std::string error, notice;
    if (!OpenDeliveryOutbox(path, &error, &notice)) {
      texts::Log(
          "Acknowledged delivery not possible: " + error + "; messages go as in plain delivery", 0);
      FDeliveryFailed = true;
      wanted = false;
    } else if (!notice.empty()) {
      texts::Log(notice, 0);
    }
  }
  if (wanted != AcknowledgedDelivery.load()) SetAcknowledgedDelivery(wanted);
}

// ---- Connection ------------------------------------------------------------------

bool TTermN::SettingsReady() {
  const auto& s = FSetupDialog->Core().FSetup;
  // Only what is missing keeps the terminal from connecting: a value that is
  // merely not as required (a scanner ID of other than six characters)
  // connects, as terminals set up that way always have.
  return CanConnect(CheckSetup(s.ID, FSetupDialog->GetServer(), s.Port));
}

TUserStatus TTermN::FillUserStatus() {
  platform::ExpectMainThread("TTermN::FillUserStatus");
  const auto& s = FSetupDialog->Core().FSetup;
  FUserStatus = {FSetupDialog->GetServer(), s.Port,        s.ID, s.Autodisconnect,
                 s.AcknowledgedDelivery,    s.DeliveryHold};
  // A change of the setting applies to what is queued from now on.
  if (s.AcknowledgedDelivery != AcknowledgedDelivery.load() && !FDeliveryFailed) ApplyDelivery();
  return FUserStatus;
}

TTlsSettings TTermN::TlsSettings() {
  const auto& s = FSetupDialog->Core().FSetup;
  return {s.Tls, s.TlsCaFile, FSetupDialog->Core().TlsPinsInForce()};
}

void TTermN::StartConnection() {
  ApplyDelivery();
  const auto& s = FSetupDialog->Core().FSetup;
  TConnectionServices services;
  services.LocalAddressList = [] {
    // An adapter that is up but has lost its address (cable pulled, out of
    // range) leaves the device loopback alone: that is what "no network"
    // looks like to the thread. No adapter up at all is an empty list, and
    // the thread goes on trying (a host on the device itself, a network
    // that comes up).
    std::string addresses = device::LocalAddresses();
    if (addresses.empty() && platform::NetworkAdapterUp()) return std::string("127.0.0.1");
    return addresses;
  };
  services.IdentificationMessage = [this] {
    return protocol::IdentificationMessage(FSetupDialog->Core().FSetup.ID,
                                           platform::ProgramFileName(), controls::VersionNumber());
  };
  // The beeper is the main thread's: the signal is posted there.
  services.MessagesDropped = [] { platform::PostToUiThread([] { device::PlayBeep(kErrorBeep); }); };
  auto* thread = new TLanserverConnection(*this, std::move(services), FSetupDialog->GetServer(),
                                          s.Port, s.ID, TlsSettings());
  connect(thread, &QThread::finished, this, [this] { ConnectionEnded(); });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  FConnection = thread;
  WatchNetwork();
  thread->start();
  FConnectionRunning = true;
}

void TTermN::WatchNetwork() {
  // While the connection rests closed for idleness, a network that goes
  // wakes it, so that the indicator turns black at once; the kernel's news
  // costs nothing while nothing changes.
  if (FNetworkChanges != nullptr) return;
  const int fd = platform::OpenNetworkChanges();
  if (fd < 0) return;
  FNetworkChanges = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(FNetworkChanges, &QSocketNotifier::activated, this, [this, fd] {
    platform::ReadNetworkChanges(fd);
    if (FConnection) FConnection->NetworkChanged();
  });
  connect(FNetworkChanges, &QObject::destroyed, [fd] { platform::CloseNetworkChanges(fd); });
}

void TTermN::ConnectionEnded() {
  FConnectionRunning = false;
}

void TTermN::SetErrorText(const std::string& text) {
  platform::ExpectMainThread("TTermN::SetErrorText");
  if (text == FStatusText) return;
  FStatusText = text;
  bool empty = text.empty();
  panMainError->setText(empty ? QString() : platform::ToQString(text));
  SetBackground(panMainError, empty ? palette().color(QPalette::Button) : kErrorColor);
  for (auto* b : FFunctionButtons) b->setVisible(empty);
}

void TTermN::SetLedColor(protocol::TColor color) {
  platform::ExpectMainThread("TTermN::SetLedColor");
  if (color == FLedColor) return;
  FLedColor = color;
  FScreen->SetLedColor(color);
  SetBackground(LedConnected, screen::ToQColor(color));
}

void TTermN::AddLogLine(const std::string& text, bool toLog) {
  platform::ExpectMainThread("TTermN::AddLogLine");
  FSetupDialog->AddLogLine(text, toLog);
}

// ---- Keys, buttons, taps ------------------------------------------------------------

bool TTermN::HandleKey(int virtualKey) {
  const auto& s = FSetupDialog->Core().FSetup;
  if (virtualKey == platform::kVkReturn) {
    SendEnter();
    return true;
  }
  auto message = protocol::KeyMessage(virtualKey, s.F5isEscape);
  if (!message) return false;
  QueueMessage(*message);
  return true;
}

void TTermN::SendEnter() {
  QueueMessage(protocol::InputLineMessage(platform::FromQString(EditSend->text()),
                                          platform::Protected().ScrambleKeyOrDefault()));
  EditSend->clear();
}

void TTermN::FormKeyDown(int& virtualKey) {
  if (HandleKey(virtualKey)) virtualKey = 0;
}

bool TTermN::FormKeyMapped(const QKeyEvent& event) {
  const keymap::TKeyMapEntry* entry = FKeyMap.Find(event);
  if (entry == nullptr) return false;
  RunKeyAction(entry->action);
  return true;
}

void TTermN::RunKeyAction(const keymap::TKeyAction& action) {
  using Kind = keymap::TKeyAction::Kind;
  switch (action.kind) {
    case Kind::Message:
      QueueMessage(action.message + "\n");
      break;
    case Kind::Enter:
      SendEnter();
      break;
    case Kind::Clear:
      EditSend->clear();
      break;
    case Kind::Backspace:
      EditSend->backspace();
      break;
    case Kind::Character:
      EditSend->insert(QString(QChar(action.character)));
      break;
    // The dialogs open after the key's handling has ended, not inside it.
    case Kind::Keyboard:
      QTimer::singleShot(0, this, Reported([this] { btKeysClick(); }));
      break;
    case Kind::Setup:
      QTimer::singleShot(0, this, Reported([this] { sbSetupClick(); }));
      break;
    case Kind::Swallow:
      break;
  }
}

std::string TTermN::DescribeKey(const QKeyEvent& event) const {
  // In the order the form's key handling takes them.
  const int c = KeyCharacterOf(event);
  if (c == kSTX || c == kETX || c == static_cast<unsigned char>(kBar)) {
    return "opens or closes a scanned code";
  }
  if (const keymap::TKeyMapEntry* entry = FKeyMap.Find(event)) {
    return entry->action.Describe() + " (" + entry->Source() + ")";
  }
  const int virtualKey = platform::VirtualKeyOf(event);
  if (virtualKey == platform::kVkReturn) return "sends the input line (built in)";
  if (auto message = protocol::KeyMessage(virtualKey, FSetupDialog->Core().FSetup.F5isEscape)) {
    message->pop_back();  // its LF
    return "sends " + *message + " (built in)";
  }
  if (c == ' ') return "types a space (built in)";
  if (c > ' ') return "types \"" + std::string(1, static_cast<char>(c)) + "\" (built in)";
  return "goes to the input line (built in)";
}

void TTermN::btF1Click(QPushButton* sender) {
  int tag = sender->property("Tag").toInt();
  if (tag < 1) {
    SendEnter();
  } else if (tag == 5 && FSetupDialog->Core().FSetup.F5isEscape) {
    QueueMessage(protocol::CancelMessage());
  } else {
    QueueMessage("K#" + std::to_string(tag) + "\n");
  }
  FocusInput();
}

void TTermN::btKeysClick() {
  FOnScreenKeys->ClearInput();
  if (FOnScreenKeys->exec() == QDialog::Accepted) {
    EditSend->setText(FOnScreenKeys->InputText());
    SendEnter();
  }
  FocusInput();
}

void TTermN::SBoxDisplayDblClick() {
  SendEnter();
}

void TTermN::SBoxDisplayMouseDown(int y) {
  FTouchY = y;
  FTouchTime = QDateTime::currentDateTime();
}

void TTermN::SBoxDisplayMouseUp(int y) {
  if (!FTouchTime.isValid() || QDateTime::currentDateTime() >= FTouchTime.addSecs(2)) return;
  if (y > FTouchY + 10) {
    HandleKey(protocol::VK_DOWN);
  } else if (y < FTouchY - 10) {
    HandleKey(protocol::VK_UP);
  }
}

void TTermN::sbCloseAppClick() {
  RequestClosing();
  close();
}

void TTermN::sbSetupClick() {
  FSetupDialog->ShowSetup();
}

void TTermN::mnuBarcodeClick() {
  TDlgBarcodeInput dialog(this);
  if (dialog.exec() == QDialog::Accepted) {
    // A manual code is never classified: it always goes to the host.
    QueueMessage(protocol::BarcodeMessage(
        BarcodeForHost(dialog.GetBarcode(), FSetupDialog->Core().FSetup.SendBIDClassification),
        platform::Protected().ScrambleKeyOrDefault()));
  }
  FocusInput();
}

void TTermN::BarcodeReceived(const TBarcodeClass& barcode) {
  switch (barcode.Kind) {
    case TBarcodeClass::kAdminPassword:
      FSetupDialog->edAdminPass->setText(platform::ToQString(barcode.Code));
      FSetupDialog->ShowSetup();
      break;
    case TBarcodeClass::kConfigCode:
      FSetupDialog->ApplyConfigBarcode(barcode.Code);
      break;
    default:
      QueueMessage(protocol::BarcodeMessage(
          BarcodeForHost(barcode.Code, FSetupDialog->Core().FSetup.SendBIDClassification),
          platform::Protected().ScrambleKeyOrDefault()));
  }
}

void TTermN::FocusInput() {
  if (isActiveWindow()) EditSend->setFocus();
}

void TTermN::changeEvent(QEvent* event) {
  TDlgBaseCE::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    update();
    EditSend->setFocus();
  }
}

// ---- Status timer and closing ---------------------------------------------------------

void TTermN::TimerStatusTimer() {
  if (ClosingRequested && !FConnectionRunning) {
    close();
    return;
  }
  auto power = device::PowerStatus();
  if (power.BatteryLifePercent <= 100) {
    sbSetup->setText(power.BatteryLifePercent == 0 ? QString("%")
                                                   : QString("%1%").arg(power.BatteryLifePercent));
  }
  CheckAutoUpdate();
  if (FRestartPending) RestartProgram();
  if (!FConnectionRunning && SettingsReady() && !ClosingRequested) StartConnection();
}

void TTermN::closeEvent(QCloseEvent* event) {
  // FormCloseQuery / FormClose: the form stays until the thread has ended;
  // the status timer closes it then.
  RequestClosing();
  if (FConnectionRunning) {
    event->ignore();
    return;
  }
  event->accept();
}

void TTermN::reject() {
  // Escape must not close the main window (QDialog's default); the key
  // table has already sent it to the host.
}
