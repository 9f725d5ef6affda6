/*
 * Handles the text between terminal and host. Typed lines and barcodes are scrambled by rotating
 * bits and sent as hex. Received event bytes are decoded as 8-bit text or UTF-16 LE, chosen from
 * their first six bytes, and then split into host lines. Outgoing messages are built and
 * described. Received data goes through DecodeEventText or TEventTextDecoder into
 * TReceiveDecoder::DecodeText, which carries an unfinished line from one call to the next.
 * DescribeMessage undoes the encoding of S and B messages with HexToText and ScrambleText using
 * the same key.
 */
#include "core/protocol/protocol.h"

#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/loghook.h"

namespace protocol {

// ---- Scrambling ------------------------------------------------------------

uint8_t RotateByte(uint8_t b, int32_t n) {
  int32_t m = n % 8;  // C++ truncates, keeping the sign of n
  if (m >= 0) {
    // A positive amount rotates right, so 0x01 by 1 becomes 0x80. For m = 0 the mask gives a shift
    // of 0, and b is returned unchanged.
    return static_cast<uint8_t>((b >> m) | (b << ((8 - m) & 7)));
  }
  m = -m;
  // A negative amount rotates left by 1 to 7, so 0x80 by -1 becomes 0x01.
  return static_cast<uint8_t>((b << m) | (b >> (8 - m)));
}

std::string ScrambleText(std::string_view text, std::string_view key, bool encode) {
  int64_t sum = 0;
  for (unsigned char c : key) sum += c;
  std::string out(text);
  size_t j = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Positions count from 1: odd positions rotate by +n when encoding.
    int64_t c = key.empty() ? static_cast<int64_t>(i + 1) : static_cast<unsigned char>(key[j]);
    // Only n mod 8 matters; reduce in 64 bits so no text length can overflow.
    int32_t n = static_cast<int32_t>((sum + c) % 8);
    // Even indexes are odd 1-based positions.
    bool odd = (i % 2) == 0;
    // Decoding flips every sign used in encoding, so decoding with the same key restores the text.
    // For example, with key "A" (65), n = (65 + 65) % 8 = 2, so the first byte is rotated right by
    // 2 and the second left by 2. With an empty key the sum is 0 and n is the position mod 8, so
    // position 8 stays unchanged.
    int32_t amount = (odd == encode) ? n : -n;
    out[i] = static_cast<char>(RotateByte(static_cast<uint8_t>(out[i]), amount));
    // j cycles through the key bytes in step with the text.
    if (!key.empty() && ++j >= key.size()) j = 0;
  }
  return out;
}

std::string TextToHex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

// Accepts either case of hex digit; an odd length or any non-hex character gives nullopt, and an
// empty input gives an empty string.
std::optional<std::string> HexToText(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// ---- Receiving ---------------------------------------------------------------

namespace {

// Two or more zero bytes among the first six: the event is UTF-16 LE.
bool LooksWide(std::string_view bytes) {
  int zeros = 0;
  // ASCII text in UTF-16 LE puts a zero after every letter, so "ABC" gives three zeros among six
  // bytes. An input shorter than six bytes is judged on what it has, so "A\0" counts as 8-bit.
  for (size_t i = 0; i < bytes.size() && i < 6; ++i) zeros += bytes[i] == '\0';
  return zeros >= 2;
}

// The whole 16-bit units of BYTES, low byte first; an odd last byte is left.
std::u16string Utf16Units(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  // Stopping at i + 1 drops an odd last byte instead of reading past the end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return wide;
}

}  // namespace

std::string DecodeEventText(std::string_view bytes) {
  if (!LooksWide(bytes)) return std::string(bytes);
  return platform::Utf16ToAnsi(Utf16Units(bytes));
}

std::string TEventTextDecoder::Next(std::string_view part) {
  if (!decided_) {
    held_.append(part);
    // Holds the parts back until six bytes exist, so that the decision is made by the same test as
    // DecodeEventText; until then each call returns empty.
    if (held_.size() < 6) return {};
    std::string bytes = std::move(held_);
    // held_ must be empty before Convert, which puts held_ in front of its input; otherwise the
    // first bytes would appear twice.
    held_.clear();
    decided_ = true;
    wide_ = LooksWide(bytes);
    return Convert(bytes, false);
  }
  return Convert(part, false);
}

std::string TEventTextDecoder::Finish() {
  std::string text;
  if (!decided_) {
    // An event of fewer than six bytes in all is decided only here.
    text = DecodeEventText(held_);
  } else if (wide_) {
    // A flush with last set: a held high surrogate is converted on its own and a lone odd byte is
    // dropped by Utf16Units.
    text = Convert({}, true);
  }
  held_.clear();
  // The reset lets the same decoder start the next event.
  decided_ = false;
  wide_ = false;
  return text;
}

std::string TEventTextDecoder::Convert(std::string_view bytes, bool last) {
  if (!wide_) return std::string(bytes);
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(bytes);
    held_.clear();
    bytes = joined;
  }
  std::u16string wide = Utf16Units(bytes);
  if (!last) {
    // A pair's first half waits for its second, an odd byte for its partner.
    const size_t whole = wide.size() * 2;
    // A high surrogate from D800 to DBFF is held back because its low half may come in the next
    // part.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
      held_.assign(bytes.substr(whole - 2, 2));
      wide.pop_back();
    }
    // The odd byte comes after the held surrogate bytes. For example, with 5 bytes ending in a
    // high surrogate, whole is 4 and held_ becomes bytes 2, 3 and 4.
    if (whole < bytes.size()) held_.push_back(bytes[whole]);
  }
  return platform::Utf16ToAnsi(wide);
}

std::vector<std::string> TReceiveDecoder::Decode(std::string_view bytes) {
  if (bytes.empty()) return {};
  return DecodeText(DecodeEventText(bytes));
}

std::vector<std::string> TReceiveDecoder::DecodeText(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    // After an overlong line, everything up to this LF belongs to it and is discarded; splitting
    // then goes on as normal.
    if (skipping_) {
      skipping_ = false;
    } else if (carry_.size() + (lf - start) > kMaxCarry) {
      DropOverlong();
      skipping_ = false;
    } else if (carry_.empty()) {
      // Without a carry the line is copied straight out of the text.
      lines.emplace_back(text, start, lf - start);
    } else {
      carry_.append(text, start, lf - start);
      lines.push_back(std::move(carry_));
      carry_.clear();
    }
    start = lf + 1;
  }
  // Only LF splits lines, so a CR stays at the end of its line. While skipping, a tail without an
  // LF is discarded.
  if (start < text.size() && !skipping_) {
    if (carry_.size() + (text.size() - start) > kMaxCarry) {
      // DropOverlong sets skipping_, so the rest of this line is dropped when it arrives.
      DropOverlong();
    } else {
      carry_.append(text, start, std::string::npos);
    }
  }
  return lines;
}

void TReceiveDecoder::DropOverlong() {
  platform::LogLine(0, "Host line longer than " + std::to_string(kMaxCarry) +
                           " bytes: dropped up to its line end");
  carry_.clear();
  // Frees the carry's memory as well as its contents.
  carry_.shrink_to_fit();
  skipping_ = true;
}

// ---- Command lines -----------------------------------------------------------

TCommandLine SplitCommandLine(std::string_view line) {
  TCommandLine cmd;
  if (line.empty()) return cmd;
  cmd.Code = line[0];
  // The character at index 1 is skipped without being checked; "A" or "AB" gives empty parameters.
  cmd.Params = line.size() > 2 ? line.substr(2) : std::string_view();
  return cmd;
}

std::string_view TParamReader::NextToken() {
  // At the end it returns an empty token. Two spaces in a row also give an empty token.
  if (pos_ >= text_.size()) return {};
  size_t space = text_.find(' ', pos_);
  std::string_view token;
  if (space == std::string_view::npos) {
    token = text_.substr(pos_);
    pos_ = text_.size();
  } else {
    token = text_.substr(pos_, space - pos_);
    pos_ = space + 1;
  }
  return token;
}

int32_t TParamReader::NextNumber() {
  return NumberFromToken(NextToken());
}

int32_t NumberFromToken(std::string_view token) {
  return platform::DigitsValue(token);
}

TColor ColorFromHex(std::string_view text) {
  auto digit = [&](size_t i) -> uint32_t {
    char c = text[i];
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
  };
  // A pair at offset i: both digits, one digit (cut short), or nothing.
  auto pair = [&](size_t i, bool shortIsHigh) -> uint32_t {
    // Only upper-case hex digits count; anything else reads as 0.
    if (text.size() >= i + 2) return digit(i) * 16 + digit(i + 1);
    if (text.size() == i + 1) return shortIsHigh ? digit(i) * 16 : digit(i);
    return 0;
  };
  // The first two characters are skipped. Blue goes in the high byte: "xxFF8000" gives red 0xFF,
  // green 0x80, blue 0 and so 0x0080FF. A one-digit blue "xx11223" gives blue 0x30, while a
  // one-digit red "xx1" gives red 1.
  uint32_t red = pair(2, false), green = pair(4, false), blue = pair(6, true);
  return red + 256 * green + 65536 * blue;
}

// ---- Messages ------------------------------------------------------------------

std::string IdentificationMessage(std::string_view scannerId, std::string_view programFileName,
                                  int32_t versionNumber) {
  std::string msg = "KCE(";
  // The fields must not contain '#', because DescribeMessage splits at the first two.
  msg += scannerId;
  msg += '#';
  msg += programFileName;
  msg += '#';
  msg += std::to_string(versionNumber);
  msg += '\n';
  return msg;
}

namespace {

// The key table: the keys the host gets, by name. F1 to F12 follow it as
// "1" to "12".
// The keys other than F1 to F12 that go to the host; what each name means
// is in keynames.h.
struct TKeyCode {
  int virtualKey;
  const char* name;
};
constexpr TKeyCode kKeyNames[] = {
    {VK_CLEAR, "C"}, {VK_ESCAPE, "C"}, {VK_LEFT, "L"},
    {VK_UP, "U"},    {VK_RIGHT, "R"},  {VK_DOWN, "D"},
};

}  // namespace

std::optional<std::string> KeyMessage(int virtualKey, bool f5IsEscape) {
  // The Windows codes for F1 to F12 are consecutive, so VK_F3 gives "K#3"; F5 gives "K#C" when
  // f5IsEscape is set.
  if (virtualKey >= VK_F1 && virtualKey <= VK_F12) {
    bool escape = virtualKey == VK_F5 && f5IsEscape;
    return "K#" + (escape ? std::string("C") : std::to_string(virtualKey - VK_F1 + 1)) + "\n";
  }
  for (const TKeyCode& k : kKeyNames) {
    if (k.virtualKey == virtualKey) return "K#" + std::string(k.name) + "\n";
  }
  return std::nullopt;
}

std::string EscapeText(std::string_view text, size_t maxBytes) {
  std::string out;
  // At most maxBytes input bytes are shown. A backslash or quote is escaped, and any byte outside
  // printable ASCII becomes \xHH, so "a\n" becomes a\x0A.
  size_t shown = text.size() < maxBytes ? text.size() : maxBytes;
  out.reserve(shown + 16);
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // A suffix gives the full length when the text was cut short.
  if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

namespace {

// HEAD, BODY and the line end, built in one allocation.
std::string Framed(char head, std::string_view body) {
  std::string message;
  message.reserve(body.size() + 2);
  message += head;
  message.append(body);
  message += '\n';
  return message;
}

}  // namespace

std::string InputLineMessage(std::string_view line, std::string_view key) {
  // Each scrambled byte becomes two hex digits, so a line of n bytes gives a message of 2n + 2
  // bytes.
  return Framed('S', TextToHex(ScrambleText(line, key, true)));
}

std::string BarcodeMessage(std::string_view code, std::string_view key) {
  return Framed('B', TextToHex(ScrambleText(code, key, true)));
}

std::string SignatureMessage(std::string_view signatureText) {
  return Framed('X', signatureText);
}

std::string CancelMessage() {
  return "K#C\n";
}

const char* KindName(TMessageInfo::Kind kind) {
  // Names every kind; any other value also ends as "unknown".
  switch (kind) {
    case TMessageInfo::Kind::Identification:
      return "identification";
    case TMessageInfo::Kind::Key:
      return "key";
    case TMessageInfo::Kind::InputLine:
      return "input line";
    case TMessageInfo::Kind::Barcode:
      return "barcode";
    case TMessageInfo::Kind::Signature:
      return "signature";
    case TMessageInfo::Kind::Cancel:
      return "cancel";
    case TMessageInfo::Kind::Unknown:
      break;
  }
  return "unknown";
}

TMessageInfo DescribeMessage(std::string_view line, std::string_view key) {
  TMessageInfo info;
  // Only one trailing LF is removed.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  info.text = std::string(line);
  if (line.rfind("KCE(", 0) == 0) {
    info.kind = TMessageInfo::Kind::Identification;
    std::string_view rest = line.substr(4);
    size_t a = rest.find('#');
    // The second '#' is searched for after the first; with fewer than two the message is marked
    // malformed.
    size_t b = a == std::string_view::npos ? a : rest.find('#', a + 1);
    if (b == std::string_view::npos) {
      info.malformed = true;
      return info;
    }
    info.scannerId = rest.substr(0, a);
    info.programFileName = rest.substr(a + 1, b - a - 1);
    info.versionNumber = rest.substr(b + 1);
    // The version must be a non-empty run of decimal digits.
    info.malformed = info.versionNumber.empty() ||
                     info.versionNumber.find_first_not_of("0123456789") != std::string::npos;
    return info;
  }
  if (line.rfind("K#", 0) == 0) {
    info.kind = TMessageInfo::Kind::Key;
    // The text is the key name after "K#", such as "12", which KeyMeaning can explain.
    info.text = std::string(line.substr(2));
    return info;
  }
  if (line.empty()) return info;
  auto unscramble = [&](TMessageInfo::Kind kind) {
    info.kind = kind;
    // Hex that cannot be read marks the message malformed and leaves the text as the whole line.
    auto raw = HexToText(line.substr(1));
    if (!raw) {
      info.malformed = true;
      return;
    }
    // This is correct only when the same key was used for encoding.
    info.text = ScrambleText(*raw, key, false);
  };
  switch (line[0]) {
    case 'S':
      unscramble(TMessageInfo::Kind::InputLine);
      break;
    case 'B':
      unscramble(TMessageInfo::Kind::Barcode);
      break;
    case 'X':
      info.kind = TMessageInfo::Kind::Signature;
      info.text = std::string(line.substr(1));
      break;
    // Other first letters keep the default kind and the whole line as the text.
    default:
      break;
  }
  return info;
}

}  // namespace protocol
