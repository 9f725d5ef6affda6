// The terminal's 8-bit code page (Windows-1252) and its conversions. Inside the
// program text is bytes of this code page; Unicode appears only at the Qt and
// OS boundary and when the host sends UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-16 to the code page. Characters the code page lacks become "?"; a
// surrogate pair counts as one character.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// One byte of the code page as a UTF-16 code unit.
char16_t AnsiCharToUtf16(unsigned char c);

}  // namespace platform
