/*
 * A signature pad dialog built in code: a head strip, a signing area and a button panel. The
 * signing area (TSignatureArea) only paints FPicture and forwards stylus events to the dialog's
 * handlers, which draw line segments into that image. Every movement restarts a single-shot timer
 * whose expiry rejects the dialog. Each show starts a blank picture that follows the area's size
 * until the first stroke. OnDialogState receives 0 at the end of construction and 1 in the
 * destructor.
 */
#include "dialogs/signature.h"

#include <QBuffer>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/widgets/taskbar.h"
#include "setup/forms/BaseWinCe.h"
#include "texts/exceptionlog.h"
#include "texts/forms/MsgForms.h"

int SignatureMsgForm = 102;

namespace {

// Registers during static initialisation; the comma operator yields true so the call can
// initialise a constant.
[[maybe_unused]] const bool g_registered =
    (texts::RegisterMsgClass(texts::MsgFormClassOf<TDlgSignature>("TDlgSignature")), true);

// The signing area: shows the picture and passes the stylus on.
class TSignatureArea : public QWidget {
 public:
  TSignatureArea(TDlgSignature* form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("imSignature");
    // paintEvent fills its whole rectangle itself, so no background is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Movements without the stylus pressed restart the time-out too.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // If the area has grown since the picture was made, the part outside it stays white.
    p.drawImage(0, 0, form_->Picture());
  }
  void mousePressEvent(QMouseEvent* e) override {
    form_->imSignatureMouseDown(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    form_->imSignatureMouseMove(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override { form_->imSignatureMouseUp(); }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    form_->imSignatureResize();
  }

 private:
  // The form owns this widget as its child, so the pointer stays valid for the area's life.
  TDlgSignature* form_;
};

}  // namespace

TDlgSignature::TDlgSignature(QWidget* owner, TDialogStateEvent onDialogState)
    : QDialog(owner), OnDialogState(std::move(onDialogState)) {
  setObjectName("DlgSignature");
  setWindowTitle("Signature input");
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const THeadStrip head = MakeHeadStrip(this, "Signature");
  panHead = head.strip;
  lbMasterCaption = head.caption;
  sbCloseApp = head.close;
  panHead->setFixedHeight(22);
  auto* headRow = new QHBoxLayout(panHead);
  headRow->setContentsMargins(5, 1, 1, 1);
  headRow->setSpacing(0);
  headRow->addWidget(lbMasterCaption);
  headRow->addStretch(1);
  headRow->addWidget(sbCloseApp);
  // Closing from the head strip is the same as Cancel.
  connect(sbCloseApp, &QToolButton::clicked, this, Reported([this] { sbCloseAppClick(); }));
  column->addWidget(panHead);

  // Stretch 1 gives the area all height left by the head and the buttons.
  imSignature = new TSignatureArea(this, this);
  column->addWidget(imSignature, 1);

  panButtons = new QFrame(this);
  panButtons->setObjectName("panButtons");
  panButtons->setFixedHeight(49);
  QPalette face = panButtons->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  panButtons->setPalette(face);
  panButtons->setAutoFillBackground(true);
  btCancel = new QPushButton("Cancel", panButtons);
  btCancel->setObjectName("btCancel");
  btCancel->setAutoDefault(false);
  btCancel->setGeometry(5, 8, 100, 33);
  connect(btCancel, &QPushButton::clicked, this, Reported([this] { btCancelClick(); }));
  btOK = new QPushButton("OK", panButtons);
  btOK->setObjectName("btOK");
  btOK->setDefault(true);
  btOK->setGeometry(125, 8, 100, 33);
  connect(btOK, &QPushButton::clicked, this, Reported([this] { done(QDialog::Accepted); }));
  column->addWidget(panButtons);
  // Lets panButtonsResize follow every width the layout gives the panel.
  panButtons->installEventFilter(this);

  tmrTimeOut = new QTimer(this);
  tmrTimeOut->setObjectName("tmrTimeOut");
  tmrTimeOut->setSingleShot(true);
  tmrTimeOut->setInterval(kTimeOutMs);
  connect(tmrTimeOut, &QTimer::timeout, this, Reported([this] { tmrTimeOutTimer(); }));

  // Replaced by a 2-pixel round pen on each show.
  FPen = QPen(Qt::black, 1);
  FormCreate();
}

// Called on every destruction, however the dialog ended.
TDlgSignature::~TDlgSignature() {
  // FormDestroy
  if (OnDialogState) OnDialogState(this, 1);
}

void TDlgSignature::FormCreate() {
  PlaceDesignForm(this);
  // Maximised: where the session covers the screen, the pad covers it too.
  platform::HideTaskBarFor(this);
  ApplyMessageTexts();
  // Sent last, after placement and texts are done.
  if (OnDialogState) OnDialogState(this, 0);
}

void TDlgSignature::ApplyMessageTexts() {
  // The block number is cut to 16 bits.
  const auto form = static_cast<uint16_t>(SignatureMsgForm);
  texts::DMMsg().AddHeader(form, 1, u"Signatur");
  texts::ApplyFormCaption(form, 2, this);
  texts::ApplyButtonText(form, 3, btOK);
  texts::ApplyButtonText(form, 4, btCancel);
  texts::ApplyLabelText(form, 5, lbMasterCaption);
}

void TDlgSignature::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ScaleForScreen();
}

void TDlgSignature::ScaleForScreen() {
  constexpr int kButtonHeight = 33;
  // Below the design width the target is 0, so buttons stay 33 pixels and k = 1. A target of 48
  // gives k ≈ 1.45, a 50-pixel head and a 64-pixel panel.
  const int target = width() > TDlgBaseCE::kDesignWidth ? platform::TouchTargetPixels(this) : 0;
  const int button = std::max(kButtonHeight, target);
  const double k = double(button) / kButtonHeight;
  panHead->setFixedHeight(std::max(22, target + 2));
  sbCloseApp->setFixedSize(std::max(23, target), std::max(20, target));
  platform::ScaleFont(lbMasterCaption, k);
  panButtons->setFixedHeight(button + 16);
  for (QPushButton* b : {btCancel, btOK}) b->resize(b->width(), button);
  panButtonsResize();
}

void TDlgSignature::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

bool TDlgSignature::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panButtons && event->type() == QEvent::Resize) panButtonsResize();
  return QDialog::eventFilter(watched, event);
}

void TDlgSignature::FormShow() {
  // Every show begins with a blank picture, the drawing pen and a full two minutes.
  ClearPicture();
  FPen = QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  tmrTimeOut->setInterval(kTimeOutMs);
  tmrTimeOut->start();
}

void TDlgSignature::ClearPicture() {
  // White with a black frame, drawn with the canvas's initial pen and brush.
  FPicture = QImage(imSignature->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  FPicture.fill(Qt::white);
  QPainter p(&FPicture);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  // Width and height minus 1 keep the one-pixel frame inside the image.
  p.drawRect(0, 0, FPicture.width() - 1, FPicture.height() - 1);
  FDrawn = false;
  imSignature->update();
}

void TDlgSignature::imSignatureResize() {
  // The window system may still size the dialog after it is shown; the
  // picture follows the area until the first line is drawn.
  if (!FDrawn && isVisible() && FPicture.size() != imSignature->size()) ClearPicture();
}

void TDlgSignature::imSignatureMouseDown(const QPoint& at) {
  FDrawing = true;
  FLastX = at.x();
  FLastY = at.y();
}

void TDlgSignature::imSignatureMouseMove(const QPoint& at) {
  // Restarts the time-out on every movement, pressed or not.
  tmrTimeOut->stop();
  tmrTimeOut->start();
  if (!FDrawing) return;
  QPainter p(&FPicture);
  p.setPen(FPen);
  // Draws from the last point, so a tap without movement leaves no mark.
  p.drawLine(FLastX, FLastY, at.x(), at.y());
  FLastX = at.x();
  FLastY = at.y();
  FDrawn = true;
  imSignature->update();
}

void TDlgSignature::imSignatureMouseUp() {
  FDrawing = false;
}

void TDlgSignature::tmrTimeOutTimer() {
  done(QDialog::Rejected);
}

void TDlgSignature::btCancelClick() {
  done(QDialog::Rejected);
}

void TDlgSignature::sbCloseAppClick() {
  done(QDialog::Rejected);
}

void TDlgSignature::panButtonsResize() {
  const int w = panButtons->width();
  // With a 240-pixel panel both buttons become 110 wide, and OK moves to x = 125.
  btCancel->resize(w / 2 - 10, btCancel->height());
  btOK->resize(btCancel->width(), btOK->height());
  btOK->move(w / 2 + 5, btOK->y());
  // The captions fit the buttons' new width.
  const double k = double(btOK->height()) / 33;
  for (QPushButton* b : {btCancel, btOK}) platform::ScaleFont(b, k, b->width() - 8, b->height());
}

std::string TDlgSignature::GetSignature() const {
  // 24 bits per pixel: every bitmap reader takes it, and the file holds no
  // palette or colour masks.
  QByteArray file;
  QBuffer buffer(&file);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "BMP");
  writer.write(FPicture.convertToFormat(QImage::Format_RGB888));
  // The whole bitmap file, headers included, is Base64 encoded.
  return file.toBase64().toStdString();
}
