// TDlgBarcodeInput: the operator types a code the scanner cannot read. A
// plain dialog without the barcode wedge: a scan while it is in front types
// its delimiters and characters into the edit box like any keyboard.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TDlgBarcodeInput : public QDialog {
 public:
  explicit TDlgBarcodeInput(QWidget* owner = nullptr);

  // The typed code (code page bytes) without leading and trailing characters
  // of code 32 or less.
  std::string GetBarcode() const;

 protected:
  QLabel* labBarcode = nullptr;
  QLineEdit* edBarcode = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btOK = nullptr;
};
