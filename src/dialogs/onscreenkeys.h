// TDlgOnScreenKeys: a modal keyboard of large touch buttons for devices whose
// keypad is awkward for text. The main form owns one for the whole run: it
// calls ClearInput, shows it modally and on OK takes InputText() as its input
// line. A numeric and an alphabetic page; the page last chosen by the
// operator is shown first next time (for every keyboard of the run). The
// typed text can be hidden behind "*" ("pwd", or the main form's password
// mode). Barcodes scanned while it is in front are dropped.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "setup/forms/BaseWinCe.h"

class QLineEdit;
class QPushButton;
class QTabWidget;

// Index of the keyboard page the operator chose last; shared by all keyboards.
extern int LastKeyboardPage;

class TDlgOnScreenKeys : public TDlgBaseCE {
 public:
  static constexpr const char* kCaption = "Marbeck keyboard";
  // Height of the key pages and the input panel below the head strip, as
  // designed for a 240-pixel-wide screen.
  static constexpr int kDesignKeysHeight = 266;
  // Height of the input panel at the bottom, as designed.
  static constexpr int kDesignPanelHeight = 48;

  explicit TDlgOnScreenKeys(QWidget* owner = nullptr);

  // Empties the typed line.
  void ClearInput();
  // The main form's input mode changed: 1 (password) hides the text behind
  // "*", any other mode shows it. The same mode again changes nothing, so an
  // echo the operator chose with "pwd" stays.
  void SetInputMode(uint8_t mode);
  QString InputText() const;

  QTabWidget* pgNumAlfa = nullptr;
  QLineEdit* edInput = nullptr;
  QPushButton* btBack = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btPasswd = nullptr;
  QPushButton* btNumOK = nullptr;
  QPushButton* btAlfaOK = nullptr;

 protected:
  void BarcodeReceived(const TBarcodeClass& barcode) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // On a wider screen the keys grow with the form, same scale both ways,
  // from their design places and fonts; the head strip and the tabs to a
  // finger's size.
  void ScaleKeys();
  struct TDesign {
    QWidget* widget;
    QRect rect;
  };
  std::vector<TDesign> FDesign;
  QWidget* FPanel = nullptr;  // the input panel
  int FDesignTabsHeight = 0;  // the tab bar's height as designed
  QPushButton* AddKey(QWidget* page, const char* name, const QString& caption, int x, int y, int w,
                      int h);
  void FormShow();
  void btNum1Click(QPushButton* sender);
  void btBackClick();
  void btPasswdClick();
  void btNumOKClick();
  void btCancelClick();
  void sbCloseAppClick();
  void pgNumAlfaChange(int index);

  uint8_t FInputMode = 0;
  QColor FDefaultButtonColor;
};
