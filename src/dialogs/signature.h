// TDlgSignature: the operator, or a customer, signs on the touch screen with
// the stylus. The main form creates it when the host asks for a signature,
// shows it modally and after OK takes GetSignature(): the whole signing area
// as an uncompressed Windows bitmap file (24 bits per pixel), in Base64. A
// signature not confirmed within two minutes of the last stylus movement is
// abandoned as if Cancel had been pressed.
//
// OnDialogState tells the owner 0 when the dialog has been created and 1
// when it is destroyed (the main form holds off idle disconnection between
// the two).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPen>
#include <functional>
#include <string>

#include "texts/MsgBase.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// Message-file block the next signature dialog takes its texts from.
extern int SignatureMsgForm;

class TDlgSignature : public QDialog, public texts::IMessageTexts {
 public:
  using TDialogStateEvent = std::function<void(QObject* sender, int state)>;
  static constexpr int kTimeOutMs = 120000;

  explicit TDlgSignature(QWidget* owner = nullptr, TDialogStateEvent onDialogState = {});
  ~TDlgSignature() override;

  // Base64 (standard alphabet, padded, no line breaks) of the bitmap file of
  // the signing area.
  std::string GetSignature() const;
  // The signing area as drawn so far.
  const QImage& Picture() const { return FPicture; }

  // Applies the texts of block SignatureMsgForm.
  void ApplyMessageTexts() override;

  TDialogStateEvent OnDialogState;

  QFrame* panHead = nullptr;
  QToolButton* sbCloseApp = nullptr;
  QLabel* lbMasterCaption = nullptr;
  QWidget* imSignature = nullptr;
  QFrame* panButtons = nullptr;
  QPushButton* btCancel = nullptr;
  QPushButton* btOK = nullptr;
  QTimer* tmrTimeOut = nullptr;

  // Stylus handlers, positions in imSignature's coordinates (public for the
  // picture widget).
  void imSignatureMouseDown(const QPoint& at);
  void imSignatureMouseMove(const QPoint& at);
  void imSignatureMouseUp();
  void imSignatureResize();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Wider than designed (a wide screen covered whole): the head and the
  // buttons grow to a finger's size, their texts with them.
  void ScaleForScreen();
  void FormCreate();
  void FormShow();
  void ClearPicture();
  void btCancelClick();
  void sbCloseAppClick();
  void tmrTimeOutTimer();
  void panButtonsResize();

  bool FDrawing = false;
  int32_t FLastX = 0;
  int32_t FLastY = 0;
  bool FDrawn = false;  // a line has been drawn since the picture was made
  QImage FPicture;
  QPen FPen;
};
