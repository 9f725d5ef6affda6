// Reads host batches the way the terminal executes them and reports what is
// almost certainly a mistake of the host: colours with lower-case hex digits,
// numbers that do not convert, text past the last column or row, bytes that
// are no Windows-1252 text, host buttons over drawn text, clearing after
// drawing or before choosing a background. The terminal itself accepts all
// of it silently; host developers run this through "vorlickctl lint".
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol/protocol.h"
#include "core/screen/formlayout.h"
#include "core/screen/screen.h"

namespace screen {

struct TFinding {
  size_t event = 0;  // receive event, from 1
  size_t line = 0;   // line of that event, from 1
  std::string message;
  size_t repeats = 0;  // later findings of the same kind, not listed
};

// A host button as the form keeps it.
struct TCheckedButton {
  int32_t number = 0;
  std::string caption;
  TRect bounds;  // form pixels
  size_t event = 0, line = 0;
};

class TStreamChecker {
 public:
  // Height in picture pixels of a text line in a font (the band its cells fill).
  using TTextHeight = std::function<int32_t(const TFontState&)>;

  // The batches run on screen (its picture and factor place everything),
  // shown in the display area of form.
  TStreamChecker(const TScreen& screen, const TFormLayout& form, TTextHeight textHeight);
  ~TStreamChecker();

  // One receive event's complete lines.
  void Batch(size_t event, const std::vector<std::string>& lines);
  // The same for an event whose lines come in parts: BeginBatch, BatchPart
  // for each part, EndBatch.
  void BeginBatch(size_t event);
  void BatchPart(const std::vector<std::string>& lines);
  void EndBatch();
  // The stream ended with bytes after the last LF of event: never run.
  // dropped: more than the terminal keeps of a line without its end.
  // bytes: the line's length where rest is only its start (0: rest is all).
  void UnfinishedLine(size_t event, size_t line, std::string_view rest, bool dropped = false,
                      size_t bytes = 0);
  // A line of event (its number LINE, BYTES long, HEAD its start) longer
  // than the terminal keeps: it drops the line whole. Between the parts of
  // an event, or after it.
  void OverlongLine(size_t event, size_t line, std::string_view head, size_t bytes);

  // The terminal keeps this many host buttons, dropping the oldest.
  static constexpr size_t kMaxButtons = 256;
  // Text checked against later buttons: the newest this many pieces (older
  // text is mostly drawn over by then).
  static constexpr size_t kMaxTexts = 1024;

  const std::vector<TFinding>& Findings() const { return findings_; }
  const std::vector<TCheckedButton>& Buttons() const { return buttons_; }

 private:
  struct TText {
    std::string text;
    TRect bounds;  // form pixels, clipped to the display
    size_t event = 0, line = 0;
  };
  struct TBatchState;
  // One command line, and the commands with more to check than a colour.
  // FreeText and CellText: true when they drew.
  void Line(std::string_view line, TBatchState& st);
  TPoint Point(protocol::TParamReader& in) const;
  bool FreeText(protocol::TParamReader& in, const TBatchState& st);
  bool CellText(protocol::TParamReader& in, const TBatchState& st);
  void HostButton(protocol::TParamReader& in);
  void Clear(TBatchState& st);
  // A message given before is counted there instead of listed again; of a
  // KIND that a stream can give for every pair of lines (text under a
  // button), the first kListedPerKind are listed and the rest counted.
  static constexpr size_t kListedPerKind = 20;
  void Warn(std::string message, const std::string& kind = {});
  // True when KIND has been listed as often as it is: the finding is counted.
  bool CountedOnly(const std::string& kind);
  void CheckColour(std::string_view text);
  void CheckCharacters(std::string_view what, std::string_view text);
  void AddText(std::string_view text, TRect picture);
  void AddButton(TCheckedButton button);
  int32_t PictureWidth() const { return TScreen::kBaseWidth * screen_.PictureFactor(); }
  int32_t PictureHeight() const { return TScreen::kBaseHeight * screen_.PictureFactor(); }

  const TScreen& screen_;
  TFormLayout form_;
  TTextHeight textHeight_;
  std::vector<TFinding> findings_;
  std::vector<TCheckedButton> buttons_;
  std::deque<TText> texts_;                           // text on the picture now, newest last
  std::unordered_map<std::string, size_t> messages_;  // -> index in findings_
  std::unordered_map<std::string, std::pair<size_t, size_t>> kinds_;  // -> listed, last index
  bool buttonsTrimmed_ = false;
  size_t event_ = 0, line_ = 0;
  // The batch being checked in parts: its state, its lines so far, and
  // where a number did not convert (0: nowhere), which stops the batch.
  std::unique_ptr<TBatchState> batch_;
  size_t batchLines_ = 0;
  size_t stoppedAt_ = 0;
  std::string stoppedWhy_;
};

// Text for a message: printable ASCII as it is, other bytes as \xNN.
std::string EscapeForMessage(std::string_view text, size_t maxBytes = 60);

}  // namespace screen
