#include "dialogs/usermessage.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/qt/qtext.h"
#include "texts/exceptionlog.h"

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
}

void TDlgUserMessage::SetMessage(const std::string& text) {
  if (text == FMessage) return;
  FMessage = text;
  QString shown = platform::ToQString(text);
  shown.replace("\r\n", "\n");
  shown.replace('\r', '\n');
  mMessage->setPlainText(shown);
}

void TDlgUserMessage::SetButtons(uint8_t buttons) {
  if (buttons == FButtons) return;
  FButtons = buttons;
  btCancel->setVisible(buttons == kBoth || buttons == kCancelOnly);
  btOK->setVisible(buttons == kBoth || buttons == kOKOnly);
}

void TDlgUserMessage::BarcodeReceived(const TBarcodeClass& /*barcode*/) {}

void TDlgUserMessage::btOKClick() {
  done(QDialog::Accepted);
}

void TDlgUserMessage::btCancelClick() {
  done(QDialog::Rejected);
}
