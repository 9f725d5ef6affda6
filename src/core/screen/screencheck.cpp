/*
 * Checks a host command stream against how the terminal would run it and records findings without
 * drawing anything. Batch, or BeginBatch, BatchPart and EndBatch, feeds each line to Line, which
 * reads its parameters as the terminal does and hands text, buttons, clears and colours to the
 * specific checks. Conversion errors are caught per line, stop the rest of the batch and are
 * reported once at EndBatch. Text rectangles (in form pixels) and host buttons persist across
 * batches so that overlaps between them can be found. Every report goes through Warn, which folds
 * repeated messages into counts on the finding already listed.
 */
#include "core/screen/screencheck.h"

#include <algorithm>
#include <cstdio>

#include "core/protocol/delivery.h"
#include "core/protocol/protocol.h"
#include "platform/codepage.h"

namespace screen {

using protocol::ColorFromHex;
using protocol::SplitCommandLine;
using protocol::TParamReader;

namespace {

// Cell grid of the picture: 30 cells of kCellWidth 8 fill kBaseWidth 240, and 18 whole rows of
// kCellHeight 9 fit in kBaseHeight 170.
constexpr int32_t kColumns = 30;
constexpr int32_t kRows = 18;

// Two upper-case hex digits; the buffer holds them plus the terminating NUL.
std::string Hex2(unsigned char c) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", c);
  return buf;
}

// Writes the low byte first, then the middle, then the high one, so the value 0x0000FF prints as
// "0xFF0000".
std::string ColourText(TColor c) {
  return "0x" + Hex2(c & 0xFF) + Hex2((c >> 8) & 0xFF) + Hex2((c >> 16) & 0xFF);
}

// Rectangles are half-open: one ending at Right 10 and another starting at Left 10 only touch and
// do not intersect.
bool Intersects(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// May give an empty rectangle (Left past Right) when r lies wholly outside; callers test it with
// Empty.
TRect Clip(const TRect& r, const TRect& to) {
  return {std::max(r.Left, to.Left), std::max(r.Top, to.Top), std::min(r.Right, to.Right),
          std::min(r.Bottom, to.Bottom)};
}

bool Empty(const TRect& r) {
  return r.Left >= r.Right || r.Top >= r.Bottom;
}

// Length up to the last character that is not a space.
size_t InkLength(std::string_view text) {
  // For example "ab  " gives 2, and a text of spaces only gives 0, which callers treat as drawing
  // nothing visible.
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? 0 : end + 1;
}

std::string Place(size_t event, size_t line) {
  return "event " + std::to_string(event) + ", line " + std::to_string(line);
}

// Continuation bytes a UTF-8 lead byte announces; 0 for no lead byte.
int Utf8Followers(unsigned char c) {
  // 0xC0, 0xC1 and bytes from 0xF5 up return 0 because they never start a valid sequence.
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if (c >= 0xE0 && c <= 0xEF) return 2;
  if (c >= 0xF0 && c <= 0xF4) return 3;
  return 0;
}

}  // namespace

std::string EscapeForMessage(std::string_view text, size_t maxBytes) {
  // The cut is by bytes and "..." marks it, so a 100-byte text with the default 60 shows its first
  // 60 bytes escaped, then "...".
  const bool cut = text.size() > maxBytes;
  return protocol::EscapeText(cut ? text.substr(0, maxBytes) : text) + (cut ? "..." : "");
}

// Per-batch state, made fresh by BeginBatch and dropped by EndBatch.
struct TStreamChecker::TBatchState {
  TFontState font;
  size_t firstDrawing = 0;  // line of the first drawing command, 0: none yet
  bool background = false;  // "H" seen
};

TStreamChecker::TStreamChecker(const TScreen& screen, const TFormLayout& form,
                               TTextHeight textHeight)
    : screen_(screen), form_(form), textHeight_(std::move(textHeight)) {}

TStreamChecker::~TStreamChecker() = default;

void TStreamChecker::Warn(std::string message, const std::string& kind) {
  // The same message again, or one kind past its first few, is counted on
  // the one listed before.
  if (auto same = messages_.find(message); same != messages_.end()) {
    ++findings_[same->second].repeats;
    return;
  }
  // Only messages with a kind are limited per kind; the stored pair is the number listed so far
  // and the index of the newest one listed, which later overflow counts go to.
  if (!kind.empty()) {
    if (CountedOnly(kind)) return;
    auto& [listed, last] = kinds_[kind];
    ++listed;
    last = findings_.size();
  }
  messages_.emplace(message, findings_.size());
  findings_.push_back({event_, line_, std::move(message)});
}

bool TStreamChecker::CountedOnly(const std::string& kind) {
  auto found = kinds_.find(kind);
  // With kListedPerKind 20, the 21st finding of a kind and every one after it only add to the
  // repeats of the 20th.
  if (found == kinds_.end() || found->second.first < kListedPerKind) return false;
  ++findings_[found->second.second].repeats;
  return true;
}

void TStreamChecker::UnfinishedLine(size_t event, size_t line, std::string_view rest, bool dropped,
                                    size_t bytes) {
  event_ = event;
  line_ = line;
  if (dropped) {
    // When bytes is 0, rest is the whole unfinished line, so its own size is the length reported.
    Warn("the stream ends inside a line of " + std::to_string(bytes > 0 ? bytes : rest.size()) +
         " bytes (\"" + EscapeForMessage(rest) +
         "\" has no LF after it), longer than the terminal keeps of a line without its end: "
         "it drops it");
    return;
  }
  Warn("the stream ends inside a line (\"" + EscapeForMessage(rest) +
       "\" has no LF after it): the terminal waits for the rest and does not run it");
}

void TStreamChecker::OverlongLine(size_t event, size_t line, std::string_view head, size_t bytes) {
  event_ = event;
  line_ = line;
  Warn("a line of " + std::to_string(bytes) + " bytes (\"" + EscapeForMessage(head) +
           "\" ...) is longer than the terminal keeps of a line (" +
           std::to_string(protocol::TReceiveDecoder::kMaxCarry) +
           " bytes): it drops the line whole, up to its LF",
       "overlong line");
}

void TStreamChecker::Batch(size_t event, const std::vector<std::string>& lines) {
  // A whole event is checked as a single part, so it follows exactly the same path as a stream
  // read in pieces.
  BeginBatch(event);
  BatchPart(lines);
  EndBatch();
}

void TStreamChecker::BeginBatch(size_t event) {
  event_ = event;
  batch_ = std::make_unique<TBatchState>();
  // The start font size scales with the picture factor, like the font sizes that S sets below,
  // because text heights are measured in picture pixels.
  batch_->font.Size = 10 * screen_.PictureFactor();
  batchLines_ = 0;
  stoppedAt_ = 0;
  stoppedWhy_.clear();
}

void TStreamChecker::BatchPart(const std::vector<std::string>& lines) {
  if (!batch_) return;
  for (const std::string& line : lines) {
    // Lines are still counted after a stop so that EndBatch can name the range the terminal skips.
    ++batchLines_;
    if (stoppedAt_ != 0) continue;
    line_ = batchLines_;
    try {
      Line(line, *batch_);
    } catch (const std::exception& e) {
      // Only the first failure is kept; later lines of the batch are neither checked nor allowed
      // to overwrite it.
      stoppedAt_ = batchLines_;
      stoppedWhy_ = e.what();
    }
  }
}

void TStreamChecker::EndBatch() {
  if (!batch_) return;
  batch_.reset();
  if (stoppedAt_ == 0) return;
  line_ = stoppedAt_;
  std::string rest = stoppedAt_ < batchLines_
                         ? " and skips lines " + std::to_string(stoppedAt_ + 1) + " to " +
                               std::to_string(batchLines_)
                         : "";
  Warn("a number does not convert (" + stoppedWhy_ + "): the terminal stops this batch here" +
       rest + "; numbers keep only digits and minus signs, and what is kept must be an integer");
  stoppedAt_ = 0;
}

void TStreamChecker::CheckColour(std::string_view text) {
  // Skips the first two characters without checking them and looks at up to six after them; a text
  // shorter than two characters leaves no digits and is reported as short.
  std::string_view digits = text.substr(std::min<size_t>(2, text.size()), 6);
  bool lower = false, other = false;
  for (char c : digits) {
    if (c >= 'a' && c <= 'f')
      lower = true;
    else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      other = true;
  }
  std::string shown = "colour \"" + EscapeForMessage(text) + "\"";
  std::string reads = " (reads as " + ColourText(ColorFromHex(text)) + ")";
  // Only one problem is reported per colour, in this order: for "0x12ab" the lower-case digits are
  // reported, and for "0x12" the missing digits.
  if (lower) {
    Warn(shown + " has lower-case hex digits, which count as 0" + reads +
         ": write 0x and six capital digits RRGGBB");
  } else if (digits.size() < 6) {
    Warn(shown + " is shorter than 0xRRGGBB; missing digits count as 0" + reads);
  } else if (other) {
    Warn(shown + " has characters that are not hex digits, which count as 0" + reads +
         ": write 0x and six capital digits RRGGBB");
  }
}

void TStreamChecker::CheckCharacters(std::string_view what, std::string_view text) {
  std::string shown = what.empty() ? "" : std::string(what) + " ";
  shown += "\"" + EscapeForMessage(text) + "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // A lead byte counts only when all its continuation bytes lie inside the text and are in
    // 0x80..0xBF; otherwise the byte falls through to the single-byte checks.
    if (int n = Utf8Followers(c); n > 0 && i + static_cast<size_t>(n) < text.size()) {
      bool utf8 = true;
      for (int k = 1; k <= n; ++k) {
        auto f = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        utf8 = utf8 && f >= 0x80 && f <= 0xBF;
      }
      if (utf8) {
        std::string_view seq = text.substr(i, static_cast<size_t>(n) + 1);
        std::string bytes;
        for (unsigned char b : seq) bytes += (bytes.empty() ? "" : " ") + Hex2(b);
        Warn(shown + " holds UTF-8 (\"" + std::string(seq) + "\" as the bytes " + bytes +
             "), which the terminal shows as \"" + platform::AnsiToUtf8(seq) +
             "\": send text in Windows-1252");
        return;
      }
    }
    // Each check returns after reporting, so one text gives at most one character finding, the
    // first one found.
    if (c < 32 || c == 127) {
      Warn(shown + " holds the control character \\x" + Hex2(c) +
           ", which the terminal draws as a character" +
           (c == '\r' ? " (a CR of a CRLF line end: send LF alone)" : ""));
      return;
    }
    // These are the five byte values that Windows-1252 leaves undefined.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
      Warn(shown + " holds the byte \\x" + Hex2(c) + ", which is no character of Windows-1252");
      return;
    }
  }
}

void TStreamChecker::AddText(std::string_view text, TRect picture) {
  // Only the part on the picture is kept; text wholly outside it is not recorded and so never
  // meets a button.
  const TRect whole{0, 0, PictureWidth(), PictureHeight()};
  TRect visible = Clip(picture, whole);
  if (Empty(visible)) return;
  TText item{std::string(text), form_.PictureToForm(visible, PictureWidth(), PictureHeight()),
             event_, line_};
  for (const auto& b : buttons_) {
    // Checked before the message is built, so once the kind has passed its listed ones each
    // overlap only adds a count.
    if (Intersects(item.bounds, b.bounds) && !CountedOnly("under")) {
      Warn("text \"" + EscapeForMessage(text) + "\" lies under host button " +
               std::to_string(b.number) + " \"" + EscapeForMessage(b.caption) + "\" (" +
               Place(b.event, b.line) + "): the button hides it",
           "under");
    }
  }
  // Oldest text goes first, which keeps the deque at kMaxTexts entries.
  if (texts_.size() >= kMaxTexts) texts_.pop_front();
  texts_.push_back(std::move(item));
}

void TStreamChecker::AddButton(TCheckedButton button) {
  for (const auto& b : buttons_) {
    // The same button again is kept once.
    if (b.number == button.number && b.caption == button.caption && b.bounds == button.bounds) {
      return;
    }
  }
  const TRect& r = button.bounds;
  std::string name = "host button " + std::to_string(button.number) + " \"" +
                     EscapeForMessage(button.caption) + "\"";
  // Only the first of these two problems is reported, because a rectangle with no area is not
  // tested against the form edges.
  if (r.Left >= r.Right || r.Top >= r.Bottom) {
    Warn(name + " has no area (its second corner must lie right of and below the first)");
  } else if (r.Left < 0 || r.Top < 0 || r.Right > form_.width || r.Bottom > form_.height) {
    Warn(name + " at form pixels " + std::to_string(r.Left) + "," + std::to_string(r.Top) + " to " +
         std::to_string(r.Right) + "," + std::to_string(r.Bottom) + " reaches outside the form (" +
         std::to_string(form_.width) + " x " + std::to_string(form_.height) + ")");
  }
  for (const auto& t : texts_) {
    if (Intersects(t.bounds, r) && !CountedOnly("covers")) {
      Warn(name + " covers the text \"" + EscapeForMessage(t.text) + "\" (" +
               Place(t.event, t.line) + "): buttons sit on the form, over the picture",
           "covers");
    }
  }
  // The trimming warning is given once per checker, not once per dropped button.
  if (buttons_.size() >= kMaxButtons) {
    if (!buttonsTrimmed_) {
      buttonsTrimmed_ = true;
      Warn("more than " + std::to_string(kMaxButtons) +
           " host buttons: the terminal removes the oldest from now on");
    }
    buttons_.erase(buttons_.begin());
  }
  buttons_.push_back(std::move(button));
}

// The point a command's next two numbers give (host units to picture pixels).
TPoint TStreamChecker::Point(TParamReader& in) const {
  // Each NextNumber may throw when a number does not convert, which BatchPart turns into a stop.
  int32_t x = in.NextNumber();
  int32_t y = in.NextNumber();
  return screen_.CellToPixel(x, y);
}

void TStreamChecker::Line(std::string_view line, TBatchState& st) {
  // The parameters are read even for commands with nothing else to check, so that numbers which do
  // not convert stop the batch just as the terminal would.
  auto cmd = SplitCommandLine(line);
  TParamReader in(cmd.Params);
  auto drawing = [&] {
    if (st.firstDrawing == 0) st.firstDrawing = line_;
  };
  switch (cmd.Code) {
    case ' ':
      // Only a non-empty line is reported here; an empty one passes silently.
      if (!line.empty()) Warn("the line starts with a space: no command, the terminal ignores it");
      break;
    case '1':
      if (FreeText(in, st)) drawing();
      break;
    case '2':
    case '5':
      // Two points and one number; 3 reads two numbers after its points and 4 reads three points.
      Point(in);
      Point(in);
      in.NextNumber();
      drawing();
      break;
    case '3':
      Point(in);
      Point(in);
      in.NextNumber();
      in.NextNumber();
      drawing();
      break;
    case '4':
      Point(in);
      Point(in);
      Point(in);
      drawing();
      break;
    case '6':
      HostButton(in);
      break;
    case '7':
    case 'A':
    case 'U':
    case 'X':
      break;
    case protocol::delivery::kCode:
      // Acknowledged delivery: the connection's, never drawn. A terminal
      // without it ignores the line.
      if (!protocol::delivery::ParseHostLine(line)) {
        Warn("\"" + EscapeForMessage(line.substr(0, 40)) +
             "\" is no acknowledged-delivery line (Y HELLO, SESSION, RESUMED, REFUSED or ACK as "
             "docs/host-protocol.md gives them): the terminal ignores it");
      }
      break;
    case '8':
      Point(in);
      CheckColour(in.NextToken());
      drawing();
      break;
    case 'B':
      in.NextNumber();
      break;
    case 'C':
      Clear(st);
      break;
    case 'F':
      CheckColour(cmd.Params);
      break;
    case 'H':
      CheckColour(cmd.Params);
      st.background = true;
      break;
    case 'I': {
      // Compares the first three characters only, so "PWDX" still counts as PWD.
      std::string_view mode = cmd.Params.substr(0, 3);
      if (mode != "PWD" && mode != "NUM") {
        Warn("I \"" + EscapeForMessage(cmd.Params) +
             "\" changes nothing: only PWD and NUM (capitals) select an input mode");
      }
      break;
    }
    case 'P':
      if (CellText(in, st)) drawing();
      break;
    case 'S':
      // Keeps the font that the heights of later text in this batch are measured with: parameter 0
      // gives size 10 times the factor, any other number 11 times it.
      st.font.Size =
          (protocol::NumberFromToken(cmd.Params) == 0 ? 10 : 11) * screen_.PictureFactor();
      st.font.Bold = true;
      st.font.AntiAlias = true;
      break;
    default:
      Warn("unknown command \"" + EscapeForMessage(std::string(1, cmd.Code)) +
           "\": the terminal ignores the line (command codes are digits and capital letters)");
      break;
  }
}

bool TStreamChecker::FreeText(TParamReader& in, const TBatchState& st) {
  TPoint p = Point(in);
  std::string_view text = in.Rest();
  // An empty text does not count as drawing, but a text of spaces only does, even though it
  // records no rectangle.
  if (text.empty()) return false;
  CheckCharacters("text", text);
  const size_t ink = InkLength(text);
  if (ink == 0) return true;
  // The point is taken as the text's lower left: at factor 1 and size 10, a point converting to
  // pixel (20,30) gives top-left (15,20), and 3 inked characters reach right 15 + 3*8 = 39.
  TPoint topLeft{p.X - 5, p.Y - st.font.Size};
  int64_t right =
      topLeft.X + static_cast<int64_t>(ink) * TScreen::kCellWidth * screen_.PictureFactor();
  int64_t bottom = topLeft.Y + textHeight_(st.font);
  if (topLeft.X < 0 || topLeft.Y < 0 || right > PictureWidth() || bottom > PictureHeight()) {
    Warn("text \"" + EscapeForMessage(text) + "\" at picture pixel " + std::to_string(topLeft.X) +
         "," + std::to_string(topLeft.Y) + " runs past the edge of the picture (" +
         std::to_string(PictureWidth()) + " x " + std::to_string(PictureHeight()) +
         "): the rest is not shown");
  }
  AddText(text, {topLeft.X, topLeft.Y, static_cast<int32_t>(std::min<int64_t>(right, INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(bottom, INT32_MAX))});
  return true;
}

bool TStreamChecker::CellText(TParamReader& in, const TBatchState& st) {
  // The first token is skipped; column and row count from 1.
  in.NextToken();
  int32_t col = in.NextNumber();
  int32_t row = in.NextNumber();
  std::string_view text = in.Rest();
  if (text.empty()) return false;
  CheckCharacters("text", text);
  size_t ink = InkLength(text);
  if (ink == 0) return true;
  // Column 28 with 5 inked characters gives last column 32, past column 30.
  int64_t last = int64_t{col} + static_cast<int64_t>(ink) - 1;
  std::string shown = "text \"" + EscapeForMessage(text) + "\"";
  if (col < 1) {
    Warn(shown + " starts at column " + std::to_string(col) +
         ", left of column 1: columns count from 1");
  } else if (last > kColumns) {
    Warn(shown + " at column " + std::to_string(col) + " runs to column " + std::to_string(last) +
         ", past column " + std::to_string(kColumns) + ": the rest is not shown");
  }
  if (row < 1 || row > kRows) {
    Warn(shown + " is in row " + std::to_string(row) + ", outside rows 1 to " +
         std::to_string(kRows) + ": it is cut or not shown");
  }
  const int32_t f = screen_.PictureFactor();
  const int64_t cw = TScreen::kCellWidth * f, ch = TScreen::kCellHeight * f;
  int64_t left = (int64_t{col} - 1) * cw, top = (int64_t{row} - 1) * ch;
  // 64-bit positions are narrowed within half the int32 range, so a wild column or row gives a
  // far-off rectangle that Clip discards rather than a wrapped value.
  auto clamp = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  AddText(text, {clamp(left), clamp(top), clamp(left + static_cast<int64_t>(ink) * cw),
                 clamp(top + textHeight_(st.font))});
  return true;
}

void TStreamChecker::HostButton(TParamReader& in) {
  TPoint a = Point(in), b = Point(in);
  int32_t number = in.NextNumber();
  std::string_view caption = in.NextToken();
  std::string_view rest = in.Rest();
  CheckCharacters("button caption", caption);
  // The caption is a single token; anything after it means the host put a space inside the
  // caption.
  if (!rest.empty()) {
    Warn("button caption \"" + EscapeForMessage(std::string(caption) + " " + std::string(rest)) +
         "\" holds a space: the caption ends there and shows as \"" + EscapeForMessage(caption) +
         "\"");
  }
  // The corners are converted to form pixels with the picture factor, so buttons and texts are
  // compared in the same units.
  AddButton({number, std::string(caption),
             form_.HostButtonToForm({a.X, a.Y, b.X, b.Y}, screen_.PictureFactor()), event_, line_});
}

void TStreamChecker::Clear(TBatchState& st) {
  if (st.firstDrawing != 0) {
    Warn("C clears the picture after line " + std::to_string(st.firstDrawing) +
         " of this batch drew on it: that drawing is lost; clear first");
  }
  // Background counts as chosen only after H in this batch, or after an earlier C, which sets it.
  if (!st.background) {
    Warn(
        "C clears with the batch's start background, which is grey until the terminal "
        "shows itself connected (the first screen after a connect usually arrives before "
        "that): send H with the colour first");
  }
  // Text drawn before the clear is gone, so later buttons are no longer tested against it.
  texts_.clear();
  st.firstDrawing = 0;
  st.background = true;  // said once per batch
}

}  // namespace screen
