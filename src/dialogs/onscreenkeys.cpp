/*
 * A two-page touch keyboard dialog built in code: a numeric page, an alphabetic page, and a bottom
 * panel with the input line, backspace and Cancel. Every character key appends its own caption to
 * edInput through btNum1Click. The OK keys and Enter accept the dialog; Cancel and the close
 * button reject it. The constructor records each widget's designed rectangle in FDesign, and every
 * resize reapplies those rectangles through ScaleKeys with one factor. LastKeyboardPage is written
 * on each page change and read on each show, so the chosen page carries over to later keyboards.
 */
#include "dialogs/onscreenkeys.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "platform/widgets/taskbar.h"
#include "setup/forms/touchsize.h"
#include "texts/exceptionlog.h"

// Written by pgNumAlfaChange and read by FormShow.
int LastKeyboardPage = 0;

namespace {

const QColor kDigitColor(147, 253, 152);
const QColor kOKColor(3, 171, 12);
const QColor kPasswordColor(242, 159, 34);

// Changes only the Button role of a copy of the palette; the other roles keep their values.
void SetButtonColor(QPushButton* b, const QColor& c) {
  QPalette p = b->palette();
  p.setColor(QPalette::Button, c);
  b->setPalette(p);
}

}  // namespace

TDlgOnScreenKeys::TDlgOnScreenKeys(QWidget* owner) : TDlgBaseCE(owner, kCaption) {
  setObjectName("DlgOnScreenKeys");
  lbMasterCaption->setText(kCaption);
  lbMasterCaption->adjustSize();
  connect(sbCloseApp, &QToolButton::clicked, this, Reported([this] { sbCloseAppClick(); }));
  // The pages and the panel are placed below the head strip, whose height is read here.
  const int top = panHead->height();

  pgNumAlfa = new QTabWidget(this);
  pgNumAlfa->setObjectName("pgNumAlfa");
  // Covers the keys only: the designed 266 minus the 48-pixel panel leaves 218 pixels, and the
  // panel sits below.
  pgNumAlfa->setGeometry(0, top, kDesignWidth, kDesignKeysHeight - kDesignPanelHeight);

  // Numeric page: four rows of three, 67 by 41.
  auto* numeric = new QWidget;
  numeric->setObjectName("TabSheet1");
  pgNumAlfa->addTab(numeric, "Numeric");
  static const char* const numNames[12] = {"btNum1", "btNum2",     "btNum3", "btNum4",
                                           "btNum5", "btNum6",     "btNum7", "btNum8",
                                           "btNum9", "btNumKomma", "btNum0", "btNumOK"};
  static const char* const numCaptions[12] = {"1", "2", "3", "4", "5", "6",
                                              "7", "8", "9", ".", "0", "OK"};
  for (int i = 0; i < 12; ++i) {
    auto* b =
        AddKey(numeric, numNames[i], numCaptions[i], 12 + (i % 3) * 71, 4 + (i / 3) * 44, 67, 41);
    // Index 11 is the last key, OK, which accepts instead of appending.
    if (i == 11) {
      btNumOK = b;
      SetButtonColor(b, kOKColor);
      connect(b, &QPushButton::clicked, this, Reported([this] { btNumOKClick(); }));
    } else {
      SetButtonColor(b, kDigitColor);
      // The key is captured so that the shared handler appends that key's own caption.
      connect(b, &QPushButton::clicked, this, Reported([this, b] { btNum1Click(b); }));
    }
  }

  // Alphabetic page: five rows of six, 35 by 30, named by column and row.
  auto* alpha = new QWidget;
  alpha->setObjectName("TabSheet2");
  pgNumAlfa->addTab(alpha, "Alpha");
  // Thirty signs fill exactly five rows of six.
  const QString signs = "ABCDEFGHIJKLMNOPQRSTUVWXYZ,.-#";
  for (int i = 0; i < signs.size(); ++i) {
    const int col = i % 6, row = i / 6;
    // For "N" (i = 13, column 1, row 2) the name is "btB2"; keys in row 0 get no digit.
    QString name = QString("bt") + QChar('A' + col);
    if (row > 0) name += QString::number(row);
    auto* b = AddKey(alpha, name.toLatin1().constData(), signs.mid(i, 1), 12 + col * 36,
                     4 + row * 31, 35, 30);
    connect(b, &QPushButton::clicked, this, Reported([this, b] { btNum1Click(b); }));
  }
  // The sixth row, y = 159, lies below the five rows of signs.
  const int lastRow = 4 + 5 * 31;
  auto* space = AddKey(alpha, "btA5", " ", 12, lastRow, 122, 30);
  connect(space, &QPushButton::clicked, this, Reported([this, space] { btNum1Click(space); }));
  btPasswd = AddKey(alpha, "btPasswd", "pwd", 12 + 123, lastRow, 35, 30);
  connect(btPasswd, &QPushButton::clicked, this, Reported([this] { btPasswdClick(); }));
  btAlfaOK = AddKey(alpha, "btAlfaOK", "OK", 12 + 159, lastRow, 53, 30);
  SetButtonColor(btAlfaOK, kOKColor);
  connect(btAlfaOK, &QPushButton::clicked, this, Reported([this] { btNumOKClick(); }));
  // Read before btPasswd is ever coloured, so switching "pwd" off restores the original face.
  FDefaultButtonColor = btPasswd->palette().color(QPalette::Button);

  auto* panOK = new QFrame(this);
  panOK->setObjectName("panOK");
  panOK->setFrameShape(QFrame::Panel);
  // The panel starts where the tab widget ends and takes the remaining 48 pixels.
  panOK->setGeometry(0, top + kDesignKeysHeight - kDesignPanelHeight, kDesignWidth,
                     kDesignPanelHeight);
  FPanel = panOK;

  edInput = new QLineEdit(panOK);
  edInput->setObjectName("edInput");
  QFont fixed("Courier New");
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  fixed.setBold(true);
  fixed.setPixelSize(16);
  edInput->setFont(fixed);
  edInput->setGeometry(4, 8, 110, 32);
  // A hidden text shows "*" per character, whatever the style's own choice.
  edInput->setStyleSheet("lineedit-password-character: 42;");
  // Enter typed into the line (a hardware keyboard's) is OK, as on the keys.
  connect(edInput, &QLineEdit::returnPressed, this, Reported([this] { btNumOKClick(); }));

  btBack = AddKey(panOK, "btBack", "<=", 118, 6, 44, 36);
  connect(btBack, &QPushButton::clicked, this, Reported([this] { btBackClick(); }));
  btCancel = AddKey(panOK, "btCancel", "Cancel", 166, 6, 70, 36);
  connect(btCancel, &QPushButton::clicked, this, Reported([this] { btCancelClick(); }));

  // Connected only after both pages exist, so no page change reported while the tabs are built can
  // overwrite the page remembered from an earlier keyboard.
  connect(pgNumAlfa, &QTabWidget::currentChanged, this,
          [this](int i) { RunReported([&] { pgNumAlfaChange(i); }); });

  // The design places, for the scaling on wider screens.
  FDesign.push_back({pgNumAlfa, pgNumAlfa->geometry()});
  FDesign.push_back({panOK, panOK->geometry()});
  for (QWidget* page : {numeric, alpha, static_cast<QWidget*>(panOK)}) {
    // Rectangles are relative to each page or to the panel, so scaling them keeps keys in place
    // within their parent.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      FDesign.push_back({w, w->geometry()});
    }
  }
  // Taken before any scaling, as the base for the height left for pages.
  FDesignTabsHeight = pgNumAlfa->tabBar()->sizeHint().height();
  // Where the session covers the screen, the keyboard covers it too.
  platform::HideTaskBarFor(this);
}

void TDlgOnScreenKeys::resizeEvent(QResizeEvent* event) {
  TDlgBaseCE::resizeEvent(event);
  ScaleKeys();
}

void TDlgOnScreenKeys::ScaleKeys() {
  // The head strip and the tabs at least a finger's size; the keys and the
  // input panel grow with the form, same scale both ways, as far as the
  // room below the tabs allows.
  const int target = DialogTouchTarget(this);
  const int top = ScaleHeadStrip(target);
  QTabBar* tabs = pgNumAlfa->tabBar();
  FitTabs(tabs, target, DialogFontScale(target), width());
  // Without a touch target the tabs keep their designed height.
  const int tabsHeight = target > 0 ? tabs->sizeHint().height() : FDesignTabsHeight;
  const int pagesHeight = kDesignKeysHeight - kDesignPanelHeight - FDesignTabsHeight;
  // The factor never drops below 1. For example, a form twice the design width whose room below
  // the tabs is 1.5 times the designed height gets k = 1.5 both ways.
  const double k = std::max(
      1.0, std::min(width() / double(kDesignWidth),
                    (height() - top - tabsHeight) / double(kDesignKeysHeight - FDesignTabsHeight)));
  auto scaled = [k](int v) { return int(std::lround(v * k)); };
  // Every designed font first: a key takes the size of its page's font.
  for (const TDesign& d : FDesign) platform::ScaleFont(d.widget, 1.0);
  for (const TDesign& d : FDesign) {
    const QRect& r = d.rect;
    if (d.widget == pgNumAlfa) {
      // Its height is the real tab bar plus the scaled pages, so taller tabs do not squeeze the
      // keys.
      d.widget->setGeometry(0, top, scaled(r.width()), tabsHeight + scaled(pagesHeight));
    } else if (d.widget == FPanel) {
      // Placed directly below the scaled pages; its designed y is ignored.
      d.widget->setGeometry(0, top + tabsHeight + scaled(pagesHeight), scaled(r.width()),
                            scaled(r.height()));
    } else {
      d.widget->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
    }
    // A caption grown with its key must still fit inside it.
    const bool key = qobject_cast<QPushButton*>(d.widget) != nullptr;
    // Only push buttons get a bound: 80% of the key's width and its height less 6.
    platform::ScaleFont(d.widget, k, key ? d.widget->width() * 4 / 5 : 0,
                        key ? d.widget->height() - 6 : 0);
  }
}

QPushButton* TDlgOnScreenKeys::AddKey(QWidget* page, const char* name, const QString& caption,
                                      int x, int y, int w, int h) {
  auto* b = new QPushButton(caption, page);
  b->setObjectName(name);
  b->setGeometry(x, y, w, h);
  // Taps must not take the focus from the input line, and Enter in the line
  // must not press a key.
  b->setFocusPolicy(Qt::NoFocus);
  b->setAutoDefault(false);
  QFont bold = b->font();
  bold.setBold(true);
  b->setFont(bold);
  return b;
}

void TDlgOnScreenKeys::ClearInput() {
  edInput->clear();
}

void TDlgOnScreenKeys::SetInputMode(uint8_t mode) {
  if (mode == FInputMode) return;
  FInputMode = mode;
  edInput->setEchoMode(mode == 1 ? QLineEdit::Password : QLineEdit::Normal);
}

QString TDlgOnScreenKeys::InputText() const {
  return edInput->text();
}

void TDlgOnScreenKeys::BarcodeReceived(const TBarcodeClass& /*barcode*/) {}

void TDlgOnScreenKeys::showEvent(QShowEvent* event) {
  TDlgBaseCE::showEvent(event);
  FormShow();
}

void TDlgOnScreenKeys::FormShow() {
  pgNumAlfa->setCurrentIndex(LastKeyboardPage);
  edInput->setFocus();
}

void TDlgOnScreenKeys::btNum1Click(QPushButton* sender) {
  // Always appends at the end, wherever the cursor stands.
  edInput->setText(edInput->text() + sender->text());
}

void TDlgOnScreenKeys::btBackClick() {
  QString text = edInput->text();
  if (text.isEmpty()) return;
  // Removes the last UTF-16 unit of the text.
  text.chop(1);
  edInput->setText(text);
}

void TDlgOnScreenKeys::btPasswdClick() {
  // Toggles from the echo now shown, whether "pwd" or SetInputMode set it; FInputMode is left as
  // it is.
  if (edInput->echoMode() == QLineEdit::Password) {
    edInput->setEchoMode(QLineEdit::Normal);
    SetButtonColor(btPasswd, FDefaultButtonColor);
  } else {
    edInput->setEchoMode(QLineEdit::Password);
    SetButtonColor(btPasswd, kPasswordColor);
  }
}

void TDlgOnScreenKeys::btNumOKClick() {
  done(QDialog::Accepted);
}

void TDlgOnScreenKeys::btCancelClick() {
  done(QDialog::Rejected);
}

void TDlgOnScreenKeys::sbCloseAppClick() {
  done(QDialog::Rejected);
}

void TDlgOnScreenKeys::pgNumAlfaChange(int index) {
  // Remembered for every keyboard of the run, not just this one.
  LastKeyboardPage = index;
}
