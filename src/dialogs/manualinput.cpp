#include "dialogs/manualinput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/qtext.h"

TDlgBarcodeInput::TDlgBarcodeInput(QWidget* owner) : QDialog(owner) {
  setObjectName("DlgBarcodeInput");
  setWindowTitle("Manual barcode input");
  setFixedSize(224, 127);

  labBarcode = new QLabel("Barcode", this);
  labBarcode->setObjectName("labBarcode");
  labBarcode->setGeometry(15, 10, 194, 18);

  edBarcode = new QLineEdit(this);
  edBarcode->setObjectName("edBarcode");
  QFont bold = edBarcode->font();
  bold.setBold(true);
  edBarcode->setFont(bold);
  edBarcode->setGeometry(15, 32, 194, 28);

  btCancel = new QPushButton("Cancel", this);
  btCancel->setObjectName("btCancel");
  btCancel->setAutoDefault(false);
  btCancel->setGeometry(15, 80, 90, 32);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  btOK = new QPushButton("OK", this);
  btOK->setObjectName("btOK");
  btOK->setDefault(true);
  btOK->setGeometry(119, 80, 90, 32);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);

  edBarcode->setFocus();
  // Qt centres a dialog over its owner (the main form) when it is shown.
}

std::string TDlgBarcodeInput::GetBarcode() const {
  const QString text = edBarcode->text();
  std::string code = platform::FromQString(text);
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  size_t end = code.size();
  while (begin < end && blank(code[begin])) ++begin;
  while (end > begin && blank(code[end - 1])) --end;
  return code.substr(begin, end - begin);
}
