#include "setup/forms/touchsize.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/widgets/taskbar.h"
#include "setup/forms/BaseWinCe.h"

namespace {

// 7 mm at the design's 96 dots per inch.
constexpr double kDesignTouchPixels = 7.0 * 96 / 25.4;

// Properties that keep a control's design.
constexpr const char* kDesignMinimum = "DesignMinimumSize";
constexpr const char* kDesignMaximum = "DesignMaximumSize";
constexpr const char* kDesignStyle = "DesignStyleSheet";
constexpr const char* kFitted = "TouchFitted";

bool InTabBar(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (qobject_cast<const QTabBar*>(p) != nullptr) return true;
  }
  return false;
}

// A control a finger hits on its own (not a part of a composite control).
bool IsTouchTarget(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (qobject_cast<const QComboBox*>(parent) != nullptr ||
      qobject_cast<const QAbstractSpinBox*>(parent) != nullptr) {
    return false;
  }
  return qobject_cast<const QAbstractButton*>(w) != nullptr ||
         qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QComboBox*>(w) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// W at least TARGET pixels both ways, or its designed least and most size
// at TARGET 0.
void FitSize(QWidget* w, int target) {
  if (!w->property(kDesignMinimum).isValid()) {
    w->setProperty(kDesignMinimum, w->minimumSize());
    w->setProperty(kDesignMaximum, w->maximumSize());
  }
  QSize least = w->property(kDesignMinimum).toSize();
  QSize most = w->property(kDesignMaximum).toSize();
  if (target > 0) {
    least = least.expandedTo(QSize(target, target));
    most = most.expandedTo(least);
  }
  w->setMinimumSize(least);
  w->setMaximumSize(most);
}

// The room for a push button's caption: its width less the frame and the
// margins of the usual styles, its height less the frame.
QSize CaptionRoom(const QWidget* w) {
  return {w->width() - 12, w->height() - 4};
}

}  // namespace

int DialogTouchTarget(const QWidget* dialog) {
  if (dialog == nullptr || dialog->width() <= TDlgBaseCE::kDesignWidth) return 0;
  return platform::TouchTargetPixels(dialog);
}

int TouchTargetOver(const QWidget* form) {
  if (form == nullptr) return 0;
  return DialogTouchTarget(form->window());
}

double DialogFontScale(int target) {
  return std::max(1.0, target / kDesignTouchPixels);
}

void CoverWideScreen(QWidget* dialog) {
  const QScreen* screen = dialog->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || screen->geometry().width() <= TDlgBaseCE::kDesignWidth) return;
  if (dialog->property("CoversScreen").toBool()) return;
  dialog->setProperty("CoversScreen", true);
  platform::HideTaskBarFor(dialog);
}

namespace {

// A check box's or radio button's mark grown with its text, or as designed
// at SCALE 1.
void FitIndicator(QWidget* w, double scale) {
  const char* kind = qobject_cast<QCheckBox*>(w) != nullptr      ? "QCheckBox"
                     : qobject_cast<QRadioButton*>(w) != nullptr ? "QRadioButton"
                                                                 : nullptr;
  if (kind == nullptr) return;
  if (!w->property(kDesignStyle).isValid()) w->setProperty(kDesignStyle, w->styleSheet());
  QString style = w->property(kDesignStyle).toString();
  if (scale > 1.0) {
    const int side = static_cast<int>(
        std::lround(w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) * scale));
    style += QString(" %1::indicator { width: %2px; height: %2px; }").arg(kind).arg(side);
  }
  if (w->styleSheet() != style) w->setStyleSheet(style);
}

}  // namespace

void FitControls(QWidget* root, int target, double fontScale) {
  if (target <= 0 && !root->property(kFitted).toBool()) return;
  root->setProperty(kFitted, true);
  const QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // Every designed font before any grows: a control without a font of its
  // own takes its parent's.
  platform::ScaleFont(root, 1.0);
  for (QWidget* w : widgets) platform::ScaleFont(w, 1.0);
  platform::ScaleFont(root, fontScale);
  for (QWidget* w : widgets) {
    if (qobject_cast<QTabBar*>(w) != nullptr || InTabBar(w)) continue;
    platform::ScaleFont(w, fontScale);
    FitIndicator(w, target > 0 ? fontScale : 1.0);
    if (IsTouchTarget(w)) FitSize(w, target);
  }
}

void FitTabs(QTabBar* bar, int target, double fontScale, int width) {
  if (target <= 0 && !bar->property(kFitted).toBool()) return;
  bar->setProperty(kFitted, true);
  if (!bar->property(kDesignStyle).isValid()) bar->setProperty(kDesignStyle, bar->styleSheet());
  QString style = bar->property(kDesignStyle).toString();
  if (target > 0) {
    style += QString(" QTabBar::tab { min-height: %1px; min-width: %1px; }").arg(target);
  }
  if (bar->styleSheet() != style) bar->setStyleSheet(style);
  // As large as the density asks, smaller until the tabs fit across.
  for (double scale = fontScale;; scale = std::max(1.0, scale - 0.05)) {
    platform::ScaleFont(bar, scale);
    if (scale <= 1.0 || bar->sizeHint().width() <= width) break;
  }
}

void FitTextFont(QWidget* w, const QString& text, double scale, const QSize& room) {
  platform::ScaleFont(w, scale);
  const int design = QFontInfo(w->property("DesignFont").value<QFont>()).pixelSize();
  QFont f = w->font();
  int pixels = QFontInfo(f).pixelSize();
  auto fits = [&] {
    const QSize needed = QFontMetrics(f).boundingRect(QRect(0, 0, 100000, 100000), 0, text).size();
    return needed.width() <= room.width() && needed.height() <= room.height();
  };
  while (pixels > design && !fits()) f.setPixelSize(--pixels);
  w->setFont(f);
}

void TDesignPlaces::Add(QWidget* w) {
  FPlaces.push_back({w, w->geometry()});
}

void TDesignPlaces::Apply(double kx, double ky, int target, double fontScale) const {
  for (const TPlace& p : FPlaces) {
    QWidget* w = p.widget;
    const QRect& r = p.rect;
    QRect placed(int(std::lround(r.x() * kx)), int(std::lround(r.y() * ky)),
                 int(std::lround(r.width() * kx)), int(std::lround(r.height() * ky)));
    if (IsTouchTarget(w)) placed.setSize(placed.size().expandedTo(QSize(target, target)));
    w->setGeometry(placed);
    if (qobject_cast<QPushButton*>(w) != nullptr) {
      const QSize room = CaptionRoom(w);
      platform::ScaleFont(w, fontScale, room.width(), room.height());
    } else {
      platform::ScaleFont(w, fontScale);
    }
    // A label as large as its text, at least.
    if (qobject_cast<QLabel*>(w) != nullptr) w->resize(w->size().expandedTo(w->sizeHint()));
  }
}
