// TDlgBaseCE: the form the terminal's main form and most of its dialogs are
// built on. It gives them the handheld look (a blue title strip with the
// product caption and a close button over a white body) and the barcode
// wedge: a scanner that types its codes framed by delimiter characters is
// read here, and the derived form gets each complete code through
// BarcodeReceived.
//
// Key preview: the form sees every key pressed in it before the focused
// control does (an event filter on the form and on every widget inside it,
// also those added later). For each key press, in this order:
//   1. FormKeyPress on the key's character: the wedge, then "ESCAPE" to the
//      log for Escape. A character the wedge takes goes no further.
//   2. FormKeyMapped on the key itself (keys without a virtual-key code
//      too): a derived form that maps keys to actions of its own takes them
//      here.
//   3. FormKeyDown on the key's virtual-key code (see platform/qt/vkeys.h);
//      a derived form sets the code to 0 to keep the key from the controls.
//   4. The focused control and, as Qt propagates keys, its parents.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

#include "device/barcode/barcodeclass.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QPixmap;
class QTimer;
class QToolButton;

// The cross of the head strip's close button, at SIDE pixels.
QPixmap CloseGlyph(int side = 14);

// The parts of a head strip, for the base form and the forms that draw
// their own: the blue strip, its white bold caption and the close button
// with its cross (named panHead, lbMasterCaption and sbCloseApp), children
// of FORM and of the strip, not yet placed: each form arranges them.
struct THeadStrip {
  QFrame* strip;
  QLabel* caption;
  QToolButton* close;
};
THeadStrip MakeHeadStrip(QWidget* form, const QString& caption);

// Places a form of the design size: on a handheld it covers the screen; on a
// desktop it keeps the designed size in the middle of the screen (maximised
// it would stretch a 240-pixel layout over a monitor).
void PlaceDesignForm(QWidget* form);

class TDlgBaseCE : public QDialog {
 public:
  // Delimiters that open and close a code: STX, ETX and "|", interchangeable.
  static constexpr char kSTX = 2;
  static constexpr char kETX = 3;
  static constexpr char kBar = '|';
  // Time from the opening to the closing delimiter before a code is dropped.
  static constexpr int kBarcodeTimeoutMs = 2000;
  // Designed size of the forms; a screen up to this wide is a handheld's.
  static constexpr int kDesignWidth = 240;
  static constexpr int kDesignHeight = 320;
  static constexpr int kHandheldMaxWidth = 480;

  // Message-file block of the forms built on this one.
  static constexpr uint16_t kMsgForm = 100;

  // DESIGNCAPTION: the derived form's caption as designed (the default of
  // its caption from the message file).
  explicit TDlgBaseCE(QWidget* owner = nullptr, const QString& designCaption = "DlgBaseCE");
  ~TDlgBaseCE() override;

  // The form's key-press handler for one character of the code page. Sets
  // KEY to 0 when it consumed it.
  void FormKeyPress(QObject* sender, char& key);
  // The character a key press types, as one byte of the code page; -1 when
  // it types none (or more than one).
  static int KeyCharacterOf(const QKeyEvent& event);

 protected:
  // A complete code, classified. Runs on the UI thread from within the key
  // handling; BARCODE is reused for the next code, so copy what you need.
  virtual void BarcodeReceived(const TBarcodeClass& barcode) = 0;
  // Every key with a virtual-key code, after the wedge and the Escape line.
  // Set VIRTUALKEY to 0 to consume the key.
  virtual void FormKeyDown(int& virtualKey);
  // Every key the wedge did not take, before FormKeyDown. Return true to
  // consume the key.
  virtual bool FormKeyMapped(const QKeyEvent& event);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The title strip for touch targets of TARGET pixels (touchsize.h): as
  // high as the close button, which is a target, with the caption grown to
  // match; as designed for TARGET 0. Returns the strip's height.
  int ScaleHeadStrip(int target);

  QFrame* panHead = nullptr;
  QToolButton* sbCloseApp = nullptr;
  QLabel* lbMasterCaption = nullptr;

  QTimer* FBarcodeTimer = nullptr;
  bool FCollecting = false;
  std::string FBarcodeBuffer;
  TBarcodeClass FBarcode;

 private:
  void FBarcodeTimerTimer();
  // The wedge: true when it took the character.
  bool BarcodeWedge(char key);
  void WatchKeys(QObject* object);
  bool PreviewKey(QWidget* receiver, QKeyEvent* event);

  // Qt hands a key that a widget ignores on to its parents, through the
  // filter again; the key press seen last and where, to preview it once.
  const QEvent* FPreviewedEvent = nullptr;
  QPointer<QWidget> FPreviewedAt;
  bool FHeadScaled = false;  // the title strip left its design once
};
