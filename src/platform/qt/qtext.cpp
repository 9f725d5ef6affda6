/*
 * Converts text between the terminal's 8-bit code page and QString, going through UTF-16 in both
 * directions.
 */
#include "platform/qt/qtext.h"

#include "platform/codepage.h"

namespace platform {

QString ToQString(std::string_view ansi) {
  return QString::fromStdU16String(AnsiToUtf16(ansi));
}

std::string FromQString(const QString& text) {
  return Utf16ToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

}  // namespace platform
