// TDlgUserMessage: a message of a few lines in a large bold font with OK,
// Cancel or both; shown modally by the main form, e.g. to say that the
// scanner is not configured before the setup opens. Barcodes scanned while
// it is in front are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "setup/forms/BaseWinCe.h"

class QPlainTextEdit;
class QPushButton;

class TDlgUserMessage : public TDlgBaseCE {
 public:
  // Values of SetButtons.
  static constexpr uint8_t kBoth = 0;
  static constexpr uint8_t kCancelOnly = 1;
  static constexpr uint8_t kOKOnly = 2;

  explicit TDlgUserMessage(QWidget* owner = nullptr);

  // TEXT (code page bytes; CR LF, CR or LF start a new line) becomes the
  // memo's whole text, unless it is the message already set.
  void SetMessage(const std::string& text);
  // kBoth, kCancelOnly, kOKOnly; any other value shows neither button.
  void SetButtons(uint8_t buttons);

 protected:
  void BarcodeReceived(const TBarcodeClass& barcode) override;
  void resizeEvent(QResizeEvent* event) override;

  QPlainTextEdit* mMessage = nullptr;
  QFrame* panOK = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btCancel = nullptr;

 private:
  void btOKClick();
  void btCancelClick();
  // On a screen wider than the design: the message and its buttons grown
  // to a finger's size (touchsize.h).
  void ScaleForScreen();

  uint8_t FButtons = kBoth;
  bool FScaled = false;
  std::string FMessage;
};
