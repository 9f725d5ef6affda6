/*
 * Turns raw terminal lines into log text and inspects outgoing batches. DescribeLine classifies a
 * line with the protocol library's DescribeMessage, which descrambles with the key, and builds one
 * sentence per kind. The password flag it takes is the one AsksForPassword computed for the batch
 * last sent.
 */
#include "messagelog.h"

#include "core/protocol/keynames.h"

namespace host {

std::string Escape(std::string_view text, size_t maxBytes) {
  return protocol::EscapeText(text, maxBytes);
}

std::string KeyMeaning(std::string_view name) {
  return protocol::KeyMeaning(name);
}

std::string DescribeLine(std::string_view line, std::string_view key, bool passwordExpected) {
  using Kind = protocol::TMessageInfo::Kind;
  protocol::TMessageInfo info = protocol::DescribeMessage(line, key);
  auto quoted = [](std::string_view s) { return "\"" + Escape(s) + "\""; };
  switch (info.kind) {
    case Kind::Identification:
      if (info.malformed) {
        return "identification (malformed, expected KCE(ID#PROGRAM#VERSION, VERSION in digits, "
               "no closing parenthesis)): " +
               quoted(info.text);
      }
      return "identification: scanner " + quoted(info.scannerId) + ", program " +
             quoted(info.programFileName) + ", version " + quoted(info.versionNumber);
    case Kind::Key: {
      std::string meaning = KeyMeaning(info.text);
      return "key " + Escape(info.text) +
             (meaning.empty() ? " (not a key name the terminal sends)" : " (" + meaning + ")");
    }
    case Kind::InputLine:
      // A malformed input has no decoded text, so the raw line is shown instead.
      if (info.malformed) return "input line (not hexadecimal, cannot descramble): " + quoted(line);
      if (passwordExpected) {
        // Only the length is logged: a six-character password gives "6 characters (not shown)".
        return "input line: password entry, " + std::to_string(info.text.size()) +
               " characters (not shown)";
      }
      return "input line: " + quoted(info.text);
    case Kind::Barcode:
      if (info.malformed) return "barcode (not hexadecimal, cannot descramble): " + quoted(line);
      return "barcode: " + quoted(info.text);
    case Kind::Signature:
      return "signature: " + std::to_string(info.text.size()) + " characters of signature text";
    case Kind::Cancel:
      return "cancel";
    case Kind::Unknown:
      break;
  }
  // Reached for Kind::Unknown and for any kind the switch does not list.
  return "unknown line: " + quoted(line);
}

bool AsksForPassword(std::string_view batch) {
  // The last "I" that names a mode wins, as on the terminal.
  bool asks = false;
  size_t pos = 0;
  while (pos < batch.size()) {
    size_t end = batch.find('\n', pos);
    if (end == std::string_view::npos) end = batch.size();
    std::string_view line = batch.substr(pos, end - pos);
    if (line.size() >= 5 && line[0] == 'I') {
      std::string_view mode = line.substr(2, 3);
      if (mode == "PWD") asks = true;
      if (mode == "NUM") asks = false;
    }
    pos = end + 1;
  }
  return asks;
}

std::string ScreenSafe(std::string_view text, size_t maxChars) {
  // maxChars counts bytes. Bytes 128 and above are kept; only bytes below 32 and 127 become "?".
  std::string out(text.substr(0, maxChars));
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = '?';
  }
  return out;
}

}  // namespace host
