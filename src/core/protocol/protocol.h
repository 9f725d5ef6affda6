// The line protocol between terminal and host: framing, text encoding, the
// scrambler, command-line parameters and the messages the terminal sends.
// No Qt here: the host simulator, the replay tool and the tests use it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

using TColor = uint32_t;  // red + 256 * green + 65536 * blue

// ---- Scrambling of free text ---------------------------------------------

// Rotates b right by n mod 8 bits (truncating modulo, so -11 gives -3; a
// negative amount rotates left).
uint8_t RotateByte(uint8_t b, int32_t n);
// Scrambles (encode true) or unscrambles (encode false) text with key; the
// result has the same length.
std::string ScrambleText(std::string_view text, std::string_view key, bool encode);
// Upper-case hexadecimal, two digits per byte.
std::string TextToHex(std::string_view text);
// Inverse of TextToHex; nullopt for an odd length or a non-hex character
// (either case is accepted).
std::optional<std::string> HexToText(std::string_view hex);

// ---- Receiving ---------------------------------------------------------------

// Turns the bytes of receive events into command lines. Text after the last
// LF of an event is kept and completed by the next event (a host may split a
// line across two writes). A line longer than kMaxCarry is dropped whole, up
// to its LF, with one log line: no piece of it ever runs as a line.
class TReceiveDecoder {
 public:
  static constexpr size_t kMaxCarry = 1024 * 1024;

  // One receive event: all bytes the connection had. Returns its complete
  // lines, in order, LF removed and CR kept.
  std::vector<std::string> Decode(std::string_view bytes);
  // The same for an event's text (DecodeEventText or TEventTextDecoder):
  // an event read in parts gives, part by part, the lines Decode gives for
  // the whole.
  std::vector<std::string> DecodeText(std::string_view text);
  // Forgets a partial line (a new connection starts clean).
  void Reset() {
    carry_.clear();
    skipping_ = false;
  }
  size_t Pending() const { return carry_.size(); }
  // The partial line kept for the next event.
  std::string_view PendingText() const { return carry_; }

 private:
  // Drops the line in hand; the rest up to its LF is skipped.
  void DropOverlong();

  std::string carry_;
  bool skipping_ = false;  // inside an overlong line, until its LF
};

// An event's bytes as text of the code page: UTF-16 LE when two or more of
// its first six bytes are zero (an odd last byte is dropped), else the bytes.
std::string DecodeEventText(std::string_view bytes);

// DecodeEventText for an event given in parts (a stream file read piece by
// piece): the parts' texts put together are DecodeEventText of the whole.
// The first six bytes decide, so up to six are held back until they are
// there; an odd byte or a first half of a surrogate pair waits for the next
// part.
class TEventTextDecoder {
 public:
  std::string Next(std::string_view part);
  // The event is complete: what was held back (an odd last byte is dropped).
  std::string Finish();

 private:
  std::string Convert(std::string_view bytes, bool last);

  bool decided_ = false;
  bool wide_ = false;
  std::string held_;  // undecided bytes, or an odd byte / a high surrogate
};

// ---- Command lines -----------------------------------------------------------

struct TCommandLine {
  char Code = ' ';          // first character; a blank line has code ' '
  std::string_view Params;  // from the third character on
};
TCommandLine SplitCommandLine(std::string_view line);

// Reads a parameter text token by token: tokens end at single spaces, two
// spaces give an empty token, the rest of the line is the text parameter.
class TParamReader {
 public:
  explicit TParamReader(std::string_view params) : text_(params) {}
  std::string_view NextToken();
  // The number of the next token (digits and "-" kept); raises EConvertError.
  int32_t NextNumber();
  // Everything not yet read, spaces included.
  std::string_view Rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A number token: only "-" and "0".."9" are kept; none gives 0; what is kept
// must be a valid signed 32-bit integer, otherwise EConvertError.
int32_t NumberFromToken(std::string_view token);
// "0xRRGGBB"-style colour: characters 3-8 are three hex pairs; only 0-9 and
// A-F count (anything else is 0); a pair cut short by the end of the text
// keeps its one digit (as the whole value for red and green, as the high
// digit for blue).
TColor ColorFromHex(std::string_view text);

// ---- Messages of the terminal -------------------------------------------------
// Each builder returns the complete message including its closing LF.

std::string IdentificationMessage(std::string_view scannerId, std::string_view programFileName,
                                  int32_t versionNumber);
// Key message for a virtual-key code, or nullopt for keys the host does not
// get. F5 sends "C" (like Escape) when f5IsEscape is set.
std::optional<std::string> KeyMessage(int virtualKey, bool f5IsEscape);
std::string InputLineMessage(std::string_view line, std::string_view key);
// code is what BarcodeForHost produced (with its optional classification).
std::string BarcodeMessage(std::string_view code, std::string_view key);
std::string SignatureMessage(std::string_view signatureText);
std::string CancelMessage();

// Virtual-key codes the terminal maps to key messages.
enum VirtualKey : int {
  VK_CLEAR = 12,
  VK_ESCAPE = 27,
  VK_LEFT = 37,
  VK_UP = 38,
  VK_RIGHT = 39,
  VK_DOWN = 40,
  VK_F1 = 112,
  VK_F5 = 116,
  VK_F12 = 123,
};

// What a message from the terminal says, for host-side tools.
struct TMessageInfo {
  enum class Kind { Identification, Key, InputLine, Barcode, Signature, Cancel, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;  // key name, descrambled text, signature text, or the raw line
  // Identification fields.
  std::string scannerId, programFileName, versionNumber;
  // Hex part not decodable; an identification without its three fields or
  // whose version is not a decimal number.
  bool malformed = false;
};
// One line as the terminal sends it (LF, if any, removed by the caller).
// The identification is "KCE(" ID "#" PROGRAM "#" VERSION, VERSION in
// decimal digits; the terminal sends no closing parenthesis.
TMessageInfo DescribeMessage(std::string_view line, std::string_view key);
const char* KindName(TMessageInfo::Kind kind);

// Text for a person to read: printable ASCII stays, backslash and the quote
// become \\ and \", every other byte becomes \xNN. At most maxBytes of the
// text are shown, then "... (N bytes)".
std::string EscapeText(std::string_view text, size_t maxBytes = SIZE_MAX);

}  // namespace protocol
