#include "dialogs/manualinput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/qt/qtext.h"
#include "setup/forms/touchsize.h"

TDlgBarcodeInput::TDlgBarcodeInput(QWidget* owner) : QDialog(owner) {
  setObjectName("DlgBarcodeInput");
  setWindowTitle("Manual barcode input");
  setFixedSize(kDesignSize);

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
  // Centred over its owner (the main form) when it is shown.

  // Over a main form wider than the design the controls grow to a finger's
  // size, and the dialog covers the screen where the session does.
  FTarget = TouchTargetOver(owner);
  if (FTarget > 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{labBarcode, edBarcode, btCancel, btOK}) {
      FDesign.Add(w);
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const double k = Scale();
    resize(int(std::lround(kDesignSize.width() * k)), int(std::lround(kDesignSize.height() * k)));
    CoverWideScreen(this);
  }
}

double TDlgBarcodeInput::Scale() const {
  // The edit box, the smallest target, as large as the touch size, as far
  // as the screen's width allows.
  constexpr int kSmallestTarget = 28;
  const QScreen* s = screen();
  const double room =
      s != nullptr ? double(s->availableGeometry().width()) / kDesignSize.width() : 1;
  return std::max(1.0, std::min(double(FTarget) / kSmallestTarget, room));
}

void TDlgBarcodeInput::setVisible(bool visible) {
  if (visible && !isVisible() && !windowState().testFlag(Qt::WindowFullScreen)) PlaceOverOwner();
  QDialog::setVisible(visible);
}

void TDlgBarcodeInput::PlaceOverOwner() {
  // Qt's own placement allows for a title bar it guesses (40 pixels) also
  // where no window manager draws one, and puts the dialog too high and to
  // the left. The owner's own frame tells what a window gets here: none
  // without a window manager.
  const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  if (owner == nullptr || !owner->isVisible()) return;
  const QPoint frame = owner->geometry().topLeft() - owner->frameGeometry().topLeft();
  QPoint at = owner->geometry().topLeft() +
              QPoint((owner->width() - width()) / 2, (owner->height() - height()) / 2) - frame;
  if (const QScreen* s = owner->screen()) {
    const QRect room = s->availableGeometry();
    at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - width())));
    at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - height())));
  }
  move(at);
}

void TDlgBarcodeInput::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (FTarget <= 0) return;
  // The designed controls, grown, in the middle of the dialog.
  const double k = Scale();
  FDesign.Apply(k, k, FTarget, k);
  const QPoint offset((width() - int(std::lround(kDesignSize.width() * k))) / 2,
                      (height() - int(std::lround(kDesignSize.height() * k))) / 2);
  for (QWidget* w : std::initializer_list<QWidget*>{labBarcode, edBarcode, btCancel, btOK}) {
    w->move(w->pos() + QPoint(std::max(0, offset.x()), std::max(0, offset.y())));
  }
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
