// The message manager applied to widgets: captions and hints of forms and
// controls from the message file (see MsgBase.h), and form classes for
// MsgCreate.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "texts/MsgBase.h"

namespace texts {

// The form's caption from (FORM, LINE, 0, "F"), its current caption being
// the default; then its "Tag" property becomes FORM.
void ApplyFormCaption(uint16_t form, uint16_t line, QWidget* widget);
// The control's text (property "text", else "title") from (FORM, LINE, 0,
// "B") and its hint (tool tip) from (FORM, LINE, 1, "B"), the current ones
// being the defaults. A hint that is not empty switches the hint display
// on (property "ShowHint").
void ApplyButtonText(uint16_t form, uint16_t line, QWidget* control);
// As ApplyButtonText with kind "L".
void ApplyLabelText(uint16_t form, uint16_t line, QWidget* control);

// Logs a failure of showing or freeing a form during MsgCreate.
void LogMsgCreateFormError(const std::string& name, const std::exception& e);

// A form class for MsgCreate: created without owner, shown and freed, so
// that it asks for all its texts. A failure of showing or freeing is logged
// and MsgCreate goes on.
template <class T>
TMsgClass MsgFormClassOf(std::string name) {
  TMsgClass cls;
  cls.Name = name;
  cls.ImplementsMessageTexts = std::is_base_of_v<IMessageTexts, T>;
  if constexpr (std::is_base_of_v<IMessageTexts, T>) {
    cls.Instantiate = [name] {
      auto form = std::make_unique<T>(nullptr);
      try {
        form->show();
        form.reset();
      } catch (const std::exception& e) {
        LogMsgCreateFormError(name, e);
      }
    };
  }
  return cls;
}

}  // namespace texts
