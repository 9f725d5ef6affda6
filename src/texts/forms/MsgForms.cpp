/*
 * Applies message-file texts to Qt widgets: each function asks DMMsg() for a text by form, line
 * and sub-index, passes the widget's current text as the default, and writes the answer back. Form
 * captions use kind F; controls use kind B or L, with sub-index 0 for the text and 1 for the tool
 * tip.
 */
#include "texts/forms/MsgForms.h"

#include <QVariant>

#include "texts/log.h"

namespace texts {

namespace {

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}
std::u16string U(const QString& text) {
  return text.toStdU16String();
}

// Picks "text" when the widget's class declares it, else "title", for both reading the default and
// writing the answer.
const char* TextProperty(const QWidget* control) {
  return control->metaObject()->indexOfProperty("text") >= 0 ? "text" : "title";
}

void ApplyControlText(uint16_t form, uint16_t line, QWidget* control, char kind) {
  if (control == nullptr) return;
  const char* property = TextProperty(control);
  auto& msg = DMMsg();
  control->setProperty(
      property, Q(msg.GetText(form, line, 0, kind, U(control->property(property).toString()))));
  const std::u16string hint = msg.GetText(form, line, 1, kind, U(control->toolTip()));
  control->setToolTip(Q(hint));
  // An empty hint leaves "ShowHint" as it was, so a hint display switched on earlier is not
  // switched off here.
  if (!hint.empty()) control->setProperty("ShowHint", true);
}

}  // namespace

void ApplyFormCaption(uint16_t form, uint16_t line, QWidget* widget) {
  if (widget == nullptr) return;
  widget->setWindowTitle(Q(DMMsg().GetText(form, line, 0, 'F', U(widget->windowTitle()))));
  widget->setProperty("Tag", static_cast<int>(form));
}

void ApplyButtonText(uint16_t form, uint16_t line, QWidget* control) {
  ApplyControlText(form, line, control, 'B');
}

void ApplyLabelText(uint16_t form, uint16_t line, QWidget* control) {
  ApplyControlText(form, line, control, 'L');
}

void LogMsgCreateFormError(const std::string& name, const std::exception& e) {
  Log("MsgCreate, FormShow: " + name + ", Msg:" + e.what(), 0);
}

}  // namespace texts
