// How the host prints what a terminal says: one line per message, decoded,
// every byte that is not printable ASCII escaped, long texts cut short.
#pragma once

#include <string>
#include <string_view>

#include "core/protocol/protocol.h"

namespace host {

// Printable ASCII stays; backslash and the quote become \\ and \"; every
// other byte becomes \xNN. At most maxBytes of text are shown, then
// "... (N bytes)".
std::string Escape(std::string_view text, size_t maxBytes = 512);

// "F4" for key name "4", "Clear or Escape" for "C", "Up" for "U", ...; empty
// for a name the terminal never sends.
std::string KeyMeaning(std::string_view keyName);

// One message line (LF removed) as the log shows it, without the peer prefix.
// passwordExpected hides the text of an input line (its length is shown),
// because the screen in front of the operator asked for a password.
std::string DescribeLine(std::string_view line, std::string_view key, bool passwordExpected);

// True when a batch the host sends switches the terminal to password entry
// ("I PWD..."): the terminal starts every batch in normal mode, so the last
// batch alone decides.
bool AsksForPassword(std::string_view batch);

// Makes operator-supplied text safe to put into a command line: control
// bytes (an LF would end the line and start a command of its own) become
// "?", and the text is cut to maxChars.
std::string ScreenSafe(std::string_view text, size_t maxChars);

}  // namespace host
