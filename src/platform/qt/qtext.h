// Text at the Qt boundary: the terminal's 8-bit code page on one side, Qt's
// UTF-16 strings on the other. Every widget and Qt call converts here.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Text of the code page as a QString.
QString ToQString(std::string_view ansi);
// A QString in the code page; characters it lacks become "?".
std::string FromQString(const QString& text);

}  // namespace platform
