#include "controls/editors/Editors.h"

#include <QFocusEvent>

#include "platform/convert.h"
#include "platform/qt/qtext.h"

namespace controls {

namespace {

int32_t DigitsOf(const QString& text) {
  return platform::DigitsValue(platform::FromQString(text));
}

}  // namespace

TEditCheck::TEditCheck(QWidget* parent, const QString& name) : QLineEdit(parent) {
  if (!name.isEmpty()) setObjectName(name);
}

TEditLong::TEditLong(QWidget* parent, const QString& name) : TEditCheck(parent, name) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

std::string TEditLong::FormatNumber(int32_t value, int32_t width, char fill) {
  std::string digits = std::to_string(value);
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (digits.size() >= w) return digits;
  const size_t pad = w - digits.size();
  if (fill == ' ') return std::string(pad, ' ') + digits;
  // Zeros go after the sign: "-0042", never "00-42", which would not read back.
  const size_t sign = digits[0] == '-' ? 1 : 0;
  return digits.substr(0, sign) + std::string(pad, fill) + digits.substr(sign);
}

int32_t TEditLong::Wert() {
  FWert = DigitsOf(text());
  return FWert;
}

void TEditLong::SetWert(int32_t value) {
  FWert = value;
  FHasValue = value != 0;
  setText(QString::fromStdString(FormatNumber(FWert, FLaenge, '0')));
  FTextOnEnter = text();
}

void TEditLong::SetLaenge(int32_t width) {
  FLaenge = width;
  if (FHasValue) setText(QString::fromStdString(FormatNumber(FWert, FLaenge, '0')));
}

void TEditLong::CMEnter() {
  FTextOnEnter = text();
}

void TEditLong::CMExit() {
  if (text() == FTextOnEnter) return;
  FWert = DigitsOf(text());
  setText(QString::fromStdString(FormatNumber(FWert, FLaenge, ' ')));
  FHasValue = true;
}

namespace {

// Only the focus moving from control to control within the form enters or
// leaves the box: not another window taking the focus and giving it back,
// nor the box's own context menu opening and closing.
bool MovesWithinTheForm(const QFocusEvent& event) {
  return event.reason() != Qt::ActiveWindowFocusReason && event.reason() != Qt::PopupFocusReason;
}

}  // namespace

void TEditLong::focusInEvent(QFocusEvent* event) {
  if (MovesWithinTheForm(*event)) CMEnter();
  TEditCheck::focusInEvent(event);
}

void TEditLong::focusOutEvent(QFocusEvent* event) {
  if (!MovesWithinTheForm(*event)) {
    TEditCheck::focusOutEvent(event);
    return;
  }
  // The box loses the focus even when the text is no number; the error then
  // goes on to the application's handler.
  try {
    CMExit();
  } catch (...) {
    TEditCheck::focusOutEvent(event);
    throw;
  }
  TEditCheck::focusOutEvent(event);
}

}  // namespace controls
