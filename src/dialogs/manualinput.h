// TDlgBarcodeInput: the operator types a code the scanner cannot read. A
// plain dialog without the barcode wedge: a scan while it is in front types
// its delimiters and characters into the edit box like any keyboard.
#pragma once

#include <QDialog>
#include <QSize>
#include <string>

#include "setup/forms/touchsize.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TDlgBarcodeInput : public QDialog {
 public:
  explicit TDlgBarcodeInput(QWidget* owner = nullptr);

  // The typed code (code page bytes) without leading and trailing characters
  // of code 32 or less.
  std::string GetBarcode() const;

  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

  QLabel* labBarcode = nullptr;
  QLineEdit* edBarcode = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btOK = nullptr;

 private:
  static constexpr QSize kDesignSize{224, 127};
  // How much the designed controls grow on a wide screen.
  double Scale() const;
  // Centres the dialog over its owner's client area, on the screen.
  void PlaceOverOwner();
  int FTarget = 0;  // least size of a control in pixels, 0 as designed
  TDesignPlaces FDesign;
};
