/*
 * Runs the host's command lines on a canvas made by the factory at the base size times the picture
 * factor, and hands what is not drawing (beeps, host buttons, input mode, updates, signature
 * capture, messages) to the effects object. A batch runs whole through ReceiveBatch or RunBatch,
 * or event by event between BeginBatch, RunBatchPart and EndBatch; either way it gets its own
 * colours and font from StartBatchState, while pen width, anti-aliasing and input mode belong to
 * the screen. The effects can stop a batch before any line and are told BatchEnded when it stops,
 * also when a line throws.
 */
#include "core/screen/screen.h"

#include <algorithm>
#include <utility>

namespace screen {

using protocol::ColorFromHex;
using protocol::NumberFromToken;
using protocol::SplitCommandLine;
using protocol::TParamReader;

// Colours and font of one execution of ProcessCommands. Each execution has
// its own, so a batch interrupted by "X" goes on with the state it had.
struct TScreen::TDrawState {
  TColor FG = clBlack;
  TColor BG = clWhite;
  TColor Brush = clWhite;
  TColor PenColor = clBlack;
  TFontState Font;
};

TScreen::TScreen(TCanvasFactory factory, TScreenEffects& effects)
    : FFactory(std::move(factory)), FEffects(effects) {
  CreateScreenBitmap(kBaseWidth);
}

TScreen::~TScreen() = default;

void TScreen::CreateScreenBitmap(int32_t displayClientWidth) {
  // Wider than 260 client pixels the picture is made four times as large each way.
  FPictureFactor = displayClientWidth > 260 ? 4 : 1;
  FScreenBitmap.reset();
  FNewBatch = true;
  FScreenBitmap = FFactory(kBaseWidth * FPictureFactor, kBaseHeight * FPictureFactor);
  FScreenBitmap->FillRect({0, 0, FScreenBitmap->Width(), FScreenBitmap->Height()}, clWhite);
  // A new picture starts with the default pen and font quality.
  FPenWidth = 1;
  FAntiAlias = false;
}

TPoint TScreen::CellToPixel(int32_t x, int32_t y) const {
  // 64 bits: host values near the 32-bit limits must not overflow. The
  // results fit 32 bits (|x| * 960 * 4 / 24000 < 2^31).
  int64_t w = FScreenBitmap->Width(), h = FScreenBitmap->Height();
  // The factor enters twice: the canvas size already holds it and it multiplies once more. Width
  // 240 at factor 1 maps x = 12000 to 120; width 960 at factor 4 maps it to 1920.
  return {static_cast<int32_t>(w * x * FPictureFactor / 24000),
          static_cast<int32_t>(h * y * FPictureFactor / 32000)};
}

int32_t TScreen::Scaled(int32_t v) const {
  int64_t s = int64_t{v} * FPictureFactor;
  return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

void TScreen::SetInputMode(uint8_t mode) {
  if (mode == FInputMode) return;
  FInputMode = mode;
  FEffects.InputModeChanged(mode);
}

void TScreen::ReceiveBatch(const std::vector<std::string>& lines) {
  // The lines are kept as the last batch; ProcessCommands works on its own copy, so a last batch
  // replaced during the run does not disturb it.
  FLastBatch = lines;
  FNewBatch = true;
  if (!FLastBatch.empty()) ProcessCommands(FLastBatch);
}

void TScreen::RunBatch(std::vector<std::string> lines) {
  FLastBatch.clear();
  FNewBatch = true;
  if (!lines.empty()) ProcessCommands(std::move(lines));
}

std::unique_ptr<TScreen::TDrawState> TScreen::StartBatchState() {
  auto st = std::make_unique<TDrawState>();
  // Grey while the LED shows no network or no connection, white otherwise; brush starts at the
  // background, pen at the foreground.
  st->BG = (FLedColor == kLedNoNetwork || FLedColor == kLedNoConnection) ? clGray : clWhite;
  st->Brush = st->BG;
  st->PenColor = st->FG;
  st->Font.Size = 10 * FPictureFactor;
  st->Font.AntiAlias = FAntiAlias;
  SetInputMode(0);
  return st;
}

void TScreen::ProcessCommands(std::vector<std::string> lines) {
  // Runs only after a start was flagged (ReceiveBatch, RunBatch, BeginBatch or a new picture) and
  // clears the flag, so a repeated call without one does nothing.
  if (!FNewBatch) return;
  FNewBatch = false;
  std::unique_ptr<TDrawState> st = StartBatchState();
  try {
    for (const std::string& line : lines) {
      if (FEffects.StopBatch()) break;
      Execute(line, *st);
    }
  } catch (...) {
    FEffects.BatchEnded();
    throw;
  }
  FEffects.BatchEnded();
}

void TScreen::BeginBatch() {
  FLastBatch.clear();
  FNewBatch = true;
  FPartState.reset();
  FPartsBegun = true;
  FPartsEnded = false;
}

void TScreen::RunBatchPart(const std::vector<std::string>& lines) {
  // Parts are ignored before BeginBatch, after the batch has stopped, and when empty.
  if (!FPartsBegun || FPartsEnded || lines.empty()) return;
  // As RunBatch: an event without lines starts no batch.
  if (!FPartState) {
    FNewBatch = false;
    FPartState = StartBatchState();
  }
  try {
    for (const std::string& line : lines) {
      if (FEffects.StopBatch()) {
        // Later parts are ignored until the next BeginBatch; BatchEnded waits for EndBatch.
        FPartsEnded = true;
        break;
      }
      Execute(line, *FPartState);
    }
  } catch (...) {
    FPartsEnded = true;
    EndBatch();
    throw;
  }
}

void TScreen::EndBatch() {
  // Reported only when a part actually started the batch.
  if (FPartState) FEffects.BatchEnded();
  FPartState.reset();
  FPartsBegun = false;
}

void TScreen::Execute(std::string_view line, TDrawState& st) {
  auto cmd = SplitCommandLine(line);
  TParamReader in(cmd.Params);
  auto point = [&] {
    int32_t x = in.NextNumber();
    int32_t y = in.NextNumber();
    return CellToPixel(x, y);
  };
  auto pen = [&](int32_t width) { return TPenState{st.PenColor, width}; };
  // Copied on every line because "S", also in a batch run during an "X" dialog, sets it for the
  // screen, and a new picture clears it.
  st.Font.AntiAlias = FAntiAlias;

  switch (cmd.Code) {
    case '1': {
      TPoint p = point();
      std::string_view text = in.Rest();
      if (text.empty()) break;
      FScreenBitmap->Text({p.X - 5, p.Y - st.Font.Size}, text, st.Font, st.Brush,
                          kCellWidth * FPictureFactor);
      break;
    }
    case '2': {
      TPoint a = point(), b = point();
      // Taken unscaled; afterwards the screen's width returns to the picture factor, which is what
      // "4" draws with.
      FPenWidth = in.NextNumber();
      FScreenBitmap->Line(a, b, pen(FPenWidth));
      FPenWidth = FPictureFactor;
      break;
    }
    case '3': {
      TPoint a = point(), b = point();
      int32_t w = in.NextNumber();
      int32_t r = in.NextNumber();
      FPenWidth = Scaled(w);
      FScreenBitmap->Rectangle(a, b, Scaled(r), pen(FPenWidth), st.Brush);
      FPenWidth = FPictureFactor;
      break;
    }
    case '4': {
      TPoint a = point(), b = point(), c = point();
      // Triangles take the last width: the picture factor after any "2", "3" or "5", 1 on a new
      // picture.
      FScreenBitmap->Triangle(a, b, c, pen(FPenWidth), st.Brush);
      break;
    }
    case '5': {
      TPoint a = point(), b = point();
      FPenWidth = in.NextNumber();
      FScreenBitmap->Ellipse(a, b, pen(FPenWidth), st.Brush);
      FPenWidth = FPictureFactor;
      break;
    }
    case '6': {
      TPoint a = point(), b = point();
      int32_t number = in.NextNumber();
      std::string_view caption = in.NextToken();
      int64_t w = int64_t{b.X} - a.X, h = int64_t{b.Y} - a.Y;
      FEffects.HostButton(number,
                          {a.X, a.Y, static_cast<int32_t>(a.X + w), static_cast<int32_t>(a.Y + h)},
                          caption);
      break;
    }
    case '8': {
      TPoint p = point();
      FScreenBitmap->SetPixel(p, ColorFromHex(in.NextToken()));
      break;
    }
    case 'B':
      FEffects.Beep(in.NextNumber());
      break;
    case 'C':
      FScreenBitmap->FillRect({0, 0, FScreenBitmap->Width(), FScreenBitmap->Height()}, st.Brush);
      break;
    case 'F':
      st.FG = ColorFromHex(cmd.Params);
      st.PenColor = st.FG;
      st.Font.Color = st.FG;
      break;
    case 'H':
      st.BG = ColorFromHex(cmd.Params);
      st.Brush = st.BG;
      break;
    case 'I': {
      std::string_view mode = cmd.Params.substr(0, 3);
      if (mode == "PWD")
        SetInputMode(1);
      else if (mode == "NUM")
        SetInputMode(2);
      break;
    }
    case 'P': {
      bool inverse = in.NextToken() == "I";
      int32_t col = in.NextNumber();
      int32_t row = in.NextNumber();
      std::string_view text = in.Rest();
      if (text.empty()) break;
      if (inverse) {
        st.PenColor = st.FG;
        st.Font.Color = st.BG;
        st.Brush = st.FG;
      } else {
        st.PenColor = st.BG;
        st.Font.Color = st.FG;
        st.Brush = st.BG;
      }
      // Columns and rows count from 1: column 3, row 2 lands 2 cells across and 1 down. Clamping
      // to half the 32-bit range leaves room for the offsets Text adds.
      int64_t cw = int64_t{kCellWidth} * FPictureFactor, ch = int64_t{kCellHeight} * FPictureFactor;
      auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
      };
      FScreenBitmap->Text({clamp32((int64_t{col} - 1) * cw), clamp32((int64_t{row} - 1) * ch)},
                          text, st.Font, st.Brush, static_cast<int32_t>(cw));
      st.PenColor = st.FG;
      st.Brush = st.BG;
      break;
    }
    case 'S': {
      // On for the screen, not just this batch, until a new picture is made; a parameter of 0 or
      // none gives 10 points, any other 11, times the factor.
      FAntiAlias = true;
      st.Font.AntiAlias = true;
      st.Font.Size = (NumberFromToken(cmd.Params) == 0 ? 10 : 11) * FPictureFactor;
      st.Font.Name = "Courier New";
      st.Font.Bold = true;
      break;
    }
    case 'U':
      FEffects.UpdateCommand(cmd.Params);
      break;
    case 'X': {
      // The dialog may run other batches, replace the picture or the last
      // batch; this one goes on over its own copy and the current picture.
      std::string signature = FEffects.CaptureSignature();
      // An empty signature is sent as a cancel.
      FEffects.QueueMessage(signature.empty() ? protocol::CancelMessage()
                                              : protocol::SignatureMessage(signature));
      break;
    }
    default:  // "7", "A" and unknown codes do nothing
      break;
  }
}

}  // namespace screen
