/*
 * Shows a modal message dialog: a read-only memo in a large bold font sits above a raised panel
 * that holds OK and Cancel. The constructor lays these out at design size below the head strip,
 * and every resize runs ScaleForScreen to lay them out again for the real screen. OK ends the
 * dialog as accepted and Cancel as rejected. SetMessage and SetButtons do nothing when the value
 * has not changed, and scanned barcodes are ignored.
 */
#include "dialogs/usermessage.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "platform/qt/qtext.h"
#include "platform/widgets/taskbar.h"
#include "setup/forms/touchsize.h"
#include "texts/exceptionlog.h"

// The design layout stacks a 146 px memo directly under the head strip and a 56 px panel under the
// memo, with each button 16 px in from its edge of the panel.
TDlgUserMessage::TDlgUserMessage(QWidget* owner) : TDlgBaseCE(owner) {
  setObjectName("DlgUserMessage");
  const int top = panHead->height();

  mMessage = new QPlainTextEdit(this);
  mMessage->setObjectName("mMessage");
  mMessage->setReadOnly(true);
  QFont big = mMessage->font();
  big.setBold(true);
  big.setPixelSize(16);
  mMessage->setFont(big);
  mMessage->setGeometry(0, top, kDesignWidth, 146);

  panOK = new QFrame(this);
  panOK->setObjectName("panOK");
  panOK->setFrameShape(QFrame::Panel);
  panOK->setFrameShadow(QFrame::Raised);
  QPalette green = panOK->palette();
  green.setColor(QPalette::Window, QColor(4, 247, 114));
  panOK->setPalette(green);
  panOK->setAutoFillBackground(true);
  panOK->setGeometry(0, top + 146, kDesignWidth, 56);

  btOK = new QPushButton("OK", panOK);
  btOK->setObjectName("btOK");
  btOK->setGeometry(16, 12, 90, 32);
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, Reported([this] { btOKClick(); }));

  btCancel = new QPushButton("Cancel", panOK);
  btCancel->setObjectName("btCancel");
  btCancel->setGeometry(kDesignWidth - 16 - 90, 12, 90, 32);
  connect(btCancel, &QPushButton::clicked, this, Reported([this] { btCancelClick(); }));
  // Where the session covers a screen wider than the design, so does the
  // message.
  CoverWideScreen(this);
}

void TDlgUserMessage::resizeEvent(QResizeEvent* event) {
  TDlgBaseCE::resizeEvent(event);
  ScaleForScreen();
}

// The layout is rebuilt from the design sizes on each call, so repeated resizes do not compound.
void TDlgUserMessage::ScaleForScreen() {
  const int target = DialogTouchTarget(this);
  // Until a positive touch target has been seen, the design layout stays. Once scaled, a later
  // non-positive target still relayouts, so the widths keep following the form.
  if (target <= 0 && !FScaled) return;
  FScaled = true;
  // The memo and the panel below it as designed, grown across with the
  // form and down with the texts; the buttons at least a finger's size.
  constexpr int kMemo = 146, kPanel = 56, kMargin = 16, kButtonWidth = 90, kButtonHeight = 32;
  const double fonts = DialogFontScale(target);
  const double across = std::max(1.0, width() / double(kDesignWidth));
  const int top = ScaleHeadStrip(target);
  // The panel grows by as much as the button does. With a target of 48, buttonH is 48 and panelH
  // is max(56, 48 + 24) = 72, which leaves 12 px above and below the button.
  const int buttonH = std::max(kButtonHeight, target);
  const int panelH = std::max(kPanel, buttonH + kPanel - kButtonHeight);
  // The memo takes the font-scaled height, capped to the room between the head and the panel but
  // never under 146. With fonts 1.5, height 400, top 30 and panelH 72, that gives min(219, 298) =
  // 219. When the room is under 146, the max wins and 146 is kept.
  const int memoH =
      std::max(kMemo, std::min(int(std::lround(kMemo * fonts)), height() - top - panelH));
  mMessage->setGeometry(0, top, width(), memoH);
  platform::ScaleFont(mMessage, fonts);
  panOK->setGeometry(0, top + memoH, width(), panelH);
  const int margin = int(std::lround(kMargin * across));
  const int buttonW = int(std::lround(kButtonWidth * across));
  btOK->setGeometry(margin, (panelH - buttonH) / 2, buttonW, buttonH);
  btCancel->setGeometry(width() - margin - buttonW, (panelH - buttonH) / 2, buttonW, buttonH);
  // Each button's font is scaled with the button's size, less 12 px across and 6 px down, passed
  // as the bounds.
  for (QPushButton* b : {btOK, btCancel}) {
    platform::ScaleFont(b, fonts, b->width() - 12, b->height() - 6);
  }
}

void TDlgUserMessage::SetMessage(const std::string& text) {
  // An unchanged text leaves the memo as it is, so the reader's place in a long message is kept.
  if (text == FMessage) return;
  FMessage = text;
  QString shown = platform::ToQString(text);
  // CR LF must become LF before lone CRs are replaced, or each CR LF would give two line breaks.
  shown.replace("\r\n", "\n");
  shown.replace('\r', '\n');
  mMessage->setPlainText(shown);
}

void TDlgUserMessage::SetButtons(uint8_t buttons) {
  if (buttons == FButtons) return;
  FButtons = buttons;
  // A value other than the three constants hides both buttons, and then neither click handler can
  // end the dialog.
  btCancel->setVisible(buttons == kBoth || buttons == kCancelOnly);
  btOK->setVisible(buttons == kBoth || buttons == kOKOnly);
}

// The empty body is what drops barcodes scanned while this dialog is in front.
void TDlgUserMessage::BarcodeReceived(const TBarcodeClass& /*barcode*/) {}

void TDlgUserMessage::btOKClick() {
  done(QDialog::Accepted);
}

void TDlgUserMessage::btCancelClick() {
  done(QDialog::Rejected);
}
