// Edit boxes of the terminal's forms. TEditCheck is the common base of our
// edit controls; TEditLong holds a whole number, shown right-aligned and
// optionally filled to a minimum width, and reads back whatever the operator
// typed by keeping only the sign and the digits.
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <string>

namespace controls {

class TEditCheck : public QLineEdit {
  Q_OBJECT

 public:
  explicit TEditCheck(QWidget* parent = nullptr, const QString& name = {});
};

class TEditLong : public TEditCheck {
  Q_OBJECT
  Q_PROPERTY(int Wert READ Wert WRITE SetWert)
  Q_PROPERTY(int Laenge READ Laenge WRITE SetLaenge)

 public:
  explicit TEditLong(QWidget* parent = nullptr, const QString& name = {});

  // The number in the text (digits and "-" only; empty reads 0). Raises
  // platform::EConvertError when what is kept is no valid 32-bit number;
  // the text is never changed by reading.
  int32_t Wert();
  void SetWert(int32_t value);

  int32_t Laenge() const { return FLaenge; }
  void SetLaenge(int32_t width);

  // The focus handling, public so a form can run it for a box that gains or
  // loses the focus without a focus event. CMExit raises EConvertError for a
  // changed text that is no valid number; the text then stays as typed.
  void CMEnter();
  void CMExit();

  // V in decimal, at least W characters; a fill of "0" goes between the sign
  // and the digits, any other fill in front.
  static std::string FormatNumber(int32_t value, int32_t width, char fill);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int32_t FWert = 0;
  int32_t FLaenge = 0;
  bool FHasValue = false;
  QString FTextOnEnter;
};

}  // namespace controls
