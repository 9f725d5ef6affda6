#include "setup/forms/BaseWinCe.h"

#include <QChildEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/qt/qtext.h"
#include "platform/qt/vkeys.h"
#include "platform/widgets/taskbar.h"
#include "texts/exceptionlog.h"
#include "texts/forms/MsgForms.h"
#include "texts/log.h"

namespace {

constexpr int kHeadHeight = 22;

// The character a key press types, as one byte of the code page; -1 when it
// types none (or more than one: such a key goes to the controls unseen). Keys whose text a platform
// may leave empty get their control character.
int KeyCharacter(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty()) {
    switch (event.key()) {
      case Qt::Key_Escape:
        return 27;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        return 13;
      case Qt::Key_Backspace:
        return 8;
      case Qt::Key_Tab:
        return 9;
      default:
        return -1;
    }
  }
  const std::string ansi = platform::FromQString(text);
  if (ansi.size() != 1) return -1;
  return static_cast<unsigned char>(ansi[0]);
}

}  // namespace

QPixmap CloseGlyph(int side) {
  QPixmap glyph(side, side);
  glyph.fill(Qt::transparent);
  QPainter painter(&glyph);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 14-pixel grid, scaled to the side asked for.
  painter.scale(side / 14.0, side / 14.0);
  painter.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(3, 3), QPointF(11, 11));
  painter.drawLine(QPointF(11, 3), QPointF(3, 11));
  return glyph;
}

THeadStrip MakeHeadStrip(QWidget* form, const QString& text) {
  auto* strip = new QFrame(form);
  strip->setObjectName("panHead");
  QPalette blue = strip->palette();
  blue.setColor(QPalette::Window, Qt::blue);
  strip->setPalette(blue);
  strip->setAutoFillBackground(true);

  auto* caption = new QLabel(text, strip);
  caption->setObjectName("lbMasterCaption");
  QFont captionFont = caption->font();
  captionFont.setBold(true);
  captionFont.setPixelSize(13);
  caption->setFont(captionFont);
  QPalette white = caption->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  caption->setPalette(white);

  auto* close = new QToolButton(strip);
  close->setObjectName("sbCloseApp");
  close->setFixedSize(23, 20);
  close->setIcon(CloseGlyph());
  close->setIconSize(QSize(14, 14));
  close->setFocusPolicy(Qt::NoFocus);
  return {strip, caption, close};
}

void PlaceDesignForm(QWidget* form) {
  constexpr int kWidth = TDlgBaseCE::kDesignWidth, kHeight = TDlgBaseCE::kDesignHeight;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desk = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
  if (desk.width() <= TDlgBaseCE::kHandheldMaxWidth) {
    form->setGeometry(desk.left(), desk.top(), desk.width(), kHeight);
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
  } else {
    form->resize(kWidth, kHeight);
    form->move(desk.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

TDlgBaseCE::TDlgBaseCE(QWidget* owner, const QString& designCaption) : QDialog(owner) {
  setObjectName("DlgBaseCE");
  // The derived form's designed caption is the default of the one caption
  // that the message file holds for all of them; the tag becomes 100.
  setWindowTitle(designCaption);
  texts::DMMsg().AddHeader(kMsgForm, 1, u"Base form");
  texts::ApplyFormCaption(kMsgForm, 2, this);

  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  const THeadStrip head = MakeHeadStrip(this, "Marbeck Vorlick");
  panHead = head.strip;
  lbMasterCaption = head.caption;
  sbCloseApp = head.close;
  panHead->setGeometry(0, 0, kDesignWidth, kHeadHeight);

  // The close button keeps to the right edge of the strip; derived forms may
  // put more buttons into the same row (insertWidget before the stretch's end).
  auto* headRow = new QHBoxLayout(panHead);
  headRow->setContentsMargins(0, 1, 1, 1);
  headRow->setSpacing(0);
  headRow->addStretch(1);
  headRow->addWidget(sbCloseApp);

  lbMasterCaption->move(5, 3);
  lbMasterCaption->adjustSize();

  PlaceDesignForm(this);

  FBarcodeTimer = new QTimer(this);
  FBarcodeTimer->setObjectName("FBarcodeTimer");
  FBarcodeTimer->setSingleShot(true);
  FBarcodeTimer->setInterval(kBarcodeTimeoutMs);
  connect(FBarcodeTimer, &QTimer::timeout, this, Reported([this] { FBarcodeTimerTimer(); }));

  WatchKeys(this);
}

TDlgBaseCE::~TDlgBaseCE() = default;

void TDlgBaseCE::FormKeyPress(QObject* /*sender*/, char& key) {
  if (BarcodeWedge(key)) {
    key = 0;
    return;
  }
  if (key == 27) texts::Log("ESCAPE", 0);
}

void TDlgBaseCE::FormKeyDown(int& /*virtualKey*/) {}

bool TDlgBaseCE::FormKeyMapped(const QKeyEvent& /*event*/) {
  return false;
}

int TDlgBaseCE::KeyCharacterOf(const QKeyEvent& event) {
  return KeyCharacter(event);
}

bool TDlgBaseCE::BarcodeWedge(char key) {
  const auto k = static_cast<unsigned char>(key);
  if (FCollecting && k >= 32 && key != kBar) {
    FBarcodeBuffer += key;
    return true;
  }
  if (key != kSTX && key != kETX && key != kBar) return false;
  if (!FCollecting) {
    FCollecting = true;
    FBarcodeTimer->start();
    return true;
  }
  FBarcodeTimer->stop();
  FCollecting = false;
  // The buffer is emptied before the receiver runs: a receiver that opens a
  // dialog runs an event loop in which the next code may already arrive.
  FBarcode.SetCode(std::exchange(FBarcodeBuffer, std::string()));
  RunReported([this] { BarcodeReceived(FBarcode); });
  return true;
}

void TDlgBaseCE::FBarcodeTimerTimer() {
  FBarcodeTimer->stop();
  FCollecting = false;
  FBarcodeBuffer.clear();
}

void TDlgBaseCE::WatchKeys(QObject* object) {
  if (!object->isWidgetType()) return;
  auto* widget = static_cast<QWidget*>(object);
  // Another window (a dialog owned by this form) previews its own keys.
  if (widget != this && widget->isWindow()) return;
  widget->removeEventFilter(this);
  widget->installEventFilter(this);
  for (QObject* child : widget->children()) WatchKeys(child);
}

bool TDlgBaseCE::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      WatchKeys(static_cast<QChildEvent*>(event)->child());
      break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      if (watched->isWidgetType()) {
        auto* receiver = static_cast<QWidget*>(watched);
        if (receiver->window() != this) break;
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress) return PreviewKey(receiver, key);
        // A character the wedge will take must not fire a shortcut first.
        const int c = KeyCharacter(*key);
        const bool taken = c >= 0 && ((FCollecting && c >= 32) || c == kSTX || c == kETX ||
                                      c == static_cast<unsigned char>(kBar));
        if (taken) {
          event->accept();
          return true;
        }
      }
      break;
    case QEvent::KeyRelease:
      FPreviewedEvent = nullptr;
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

bool TDlgBaseCE::PreviewKey(QWidget* receiver, QKeyEvent* event) {
  if (event == FPreviewedEvent && FPreviewedAt != nullptr &&
      receiver == FPreviewedAt->parentWidget()) {
    // The same key on its way up from a child that ignored it.
    FPreviewedAt = receiver;
    return false;
  }
  FPreviewedEvent = event;
  FPreviewedAt = receiver;

  const int c = KeyCharacter(*event);
  if (c > 0) {
    char key = static_cast<char>(c);
    FormKeyPress(receiver, key);
    if (key == 0) return true;
  }
  bool mapped = false;
  if (!RunReported([&] { mapped = FormKeyMapped(*event); })) return true;
  if (mapped) return true;
  int virtualKey = platform::VirtualKeyOf(*event);
  if (virtualKey != 0) {
    // A key whose handler fails is consumed: it was meant for the host.
    if (!RunReported([&] { FormKeyDown(virtualKey); })) return true;
    if (virtualKey == 0) return true;
  }
  return false;
}

int TDlgBaseCE::ScaleHeadStrip(int target) {
  if (target <= 0 && !FHeadScaled) return panHead->height();
  FHeadScaled = true;
  constexpr int kCloseWidth = 23, kCloseHeight = 20, kGlyph = 14;
  const QSize close(std::max(kCloseWidth, target), std::max(kCloseHeight, target));
  // The strip's layout keeps a pixel above and below the button.
  const int height = std::max(kHeadHeight, close.height() + 2);
  panHead->setGeometry(0, panHead->y(), width(), height);
  sbCloseApp->setFixedSize(close);
  const double scale = double(close.height()) / kCloseHeight;
  const int glyph = static_cast<int>(std::lround(kGlyph * scale));
  if (sbCloseApp->iconSize().width() != glyph) {
    sbCloseApp->setIcon(CloseGlyph(glyph));
    sbCloseApp->setIconSize(QSize(glyph, glyph));
  }
  // The caption as large as the strip allows, left of the close button.
  platform::ScaleFont(lbMasterCaption, scale, width() - close.width() - 10, height - 2);
  lbMasterCaption->adjustSize();
  lbMasterCaption->move(5, target > 0 ? (height - lbMasterCaption->height()) / 2 : 3);
  return height;
}

void TDlgBaseCE::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The title strip is aligned to the top.
  panHead->setGeometry(0, panHead->y(), width(), panHead->height());
}
