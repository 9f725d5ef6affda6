// The host-drawn screen: an off-screen picture that the host's command lines
// paint on, and the interpreter that executes them. The interpreter knows
// nothing of forms: drawing goes to a TCanvas, everything else to
// TScreenEffects. That lets a recorded host stream be replayed into an
// in-memory picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/protocol.h"

namespace screen {

using protocol::TColor;

inline constexpr TColor clBlack = 0;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;

// Indicator colours of the connection (the picture's start background
// depends on them).
inline constexpr TColor kLedNoNetwork = 0;
inline constexpr TColor kLedNoConnection = 255;
inline constexpr TColor kLedConnecting = 65535;
inline constexpr TColor kLedConnected = 32768;
inline constexpr TColor kLedIdle = 16777215;

struct TPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};

struct TPenState {
  TColor Color = clBlack;
  int32_t Width = 1;  // pixels; 0 or less draws one pixel wide
};
struct TFontState {
  std::string Name = "Courier New";
  int32_t Size = 10;  // points at 96 dpi
  TColor Color = clWhite;
  bool Bold = false;
  bool AntiAlias = false;
};

// A drawing surface of fixed size. Every call is clipped to the surface; any
// coordinates are allowed. Rectangles and ellipses take two corner points in
// any order and exclude the right and bottom edge, as the device draws them.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual void FillRect(const TRect& r, TColor color) = 0;
  virtual void Line(TPoint a, TPoint b, const TPenState& pen) = 0;
  // radius 0 draws square corners.
  virtual void Rectangle(TPoint a, TPoint b, int32_t radius, const TPenState& pen,
                         TColor brush) = 0;
  virtual void Triangle(TPoint a, TPoint b, TPoint c, const TPenState& pen, TColor brush) = 0;
  virtual void Ellipse(TPoint a, TPoint b, const TPenState& pen, TColor brush) = 0;
  // Text of the code page: character i occupies the cell starting at
  // topLeft.X + i * cellWidth, drawn in the font colour on the brush colour.
  virtual void Text(TPoint topLeft, std::string_view text, const TFontState& font, TColor brush,
                    int32_t cellWidth) = 0;
  virtual void SetPixel(TPoint p, TColor color) = 0;
};

using TCanvasFactory = std::function<std::unique_ptr<TCanvas>(int32_t width, int32_t height)>;

// Effects of host commands beyond drawing. Each does nothing here: the main
// form, the replay tool and tests override what they need. Calls arrive on
// the thread that runs the batch, in command order.
class TScreenEffects {
 public:
  virtual ~TScreenEffects() = default;
  // The input mode changed (0 normal, 1 password, 2 numeric): empty the input
  // line, set its echo, tell the on-screen keyboard.
  virtual void InputModeChanged(uint8_t) {}
  // "6": a push button on the form at bounds (form pixels) with the host's
  // number and caption.
  virtual void HostButton(int32_t, const TRect&, std::string_view) {}
  // "B": start the signal pattern; must not wait for it.
  virtual void Beep(int32_t) {}
  // "U": the parameter text "server;user;password" for the update configuration.
  virtual void UpdateCommand(std::string_view) {}
  // "X": run the signature capture modally; the signature text, or empty when
  // it was cancelled. Other batches may run (re-entrantly) while it is open.
  virtual std::string CaptureSignature() { return {}; }
  // Queue a complete message (with its LF) for the host.
  virtual void QueueMessage(std::string) {}
  // The batch's commands have run (also when one ended it with an error):
  // work that only its last command of a kind can matter for is done here,
  // once per batch.
  virtual void BatchEnded() {}
  // Asked before each command: true leaves the rest of the batch unrun (the
  // program is ending).
  virtual bool StopBatch() { return false; }
};

class TScreen {
 public:
  static constexpr int32_t kBaseWidth = 240;
  static constexpr int32_t kBaseHeight = 170;
  static constexpr int32_t kCellWidth = 8;
  static constexpr int32_t kCellHeight = 9;

  TScreen(TCanvasFactory factory, TScreenEffects& effects);
  ~TScreen();

  // Makes a new white picture sized for a display area of the given client
  // width (factor 4 above 260 pixels, else 1) and sets FNewBatch.
  void CreateScreenBitmap(int32_t displayClientWidth);
  TCanvas& Picture() { return *FScreenBitmap; }
  int32_t PictureFactor() const { return FPictureFactor; }

  // One receive event's lines: becomes the last batch and runs.
  void ReceiveBatch(const std::vector<std::string>& lines);
  // Runs lines when FNewBatch is set, and clears it. Works on its own copy,
  // so a batch that runs while this one waits in "X" cannot pull lines away.
  // A number that does not convert raises EConvertError and ends the batch.
  void ProcessCommands(std::vector<std::string> lines);
  // Paints the last batch again (after a new picture).
  void RepaintLastBatch() { ProcessCommands(FLastBatch); }
  // Runs one receive event's lines without keeping them as the last batch,
  // so without a second copy: for tools that read streams far larger than a
  // terminal's batches and never repaint.
  void RunBatch(std::vector<std::string> lines);
  // RunBatch for an event whose lines come in parts (a stream file read
  // piece by piece): BeginBatch, RunBatchPart for each part, EndBatch draw
  // what RunBatch of all the lines at once draws. A number that does not
  // convert raises EConvertError from RunBatchPart and ends the batch: the
  // parts after it are not run.
  void BeginBatch();
  void RunBatchPart(const std::vector<std::string>& lines);
  void EndBatch();

  TPoint CellToPixel(int32_t x, int32_t y) const;

  void SetLedColor(TColor color) { FLedColor = color; }
  TColor LedColor() const { return FLedColor; }
  uint8_t InputMode() const { return FInputMode; }
  void SetInputMode(uint8_t mode);
  const std::vector<std::string>& LastBatch() const { return FLastBatch; }
  bool NewBatch() const { return FNewBatch; }

 private:
  struct TDrawState;
  // The state a batch starts with; the input mode goes back to 0.
  std::unique_ptr<TDrawState> StartBatchState();
  void Execute(std::string_view line, TDrawState& st);
  // Pen widths and radii scaled by the factor, kept within what any drawing
  // on this picture can show.
  int32_t Scaled(int32_t v) const;

  TCanvasFactory FFactory;
  TScreenEffects& FEffects;
  std::unique_ptr<TCanvas> FScreenBitmap;
  std::vector<std::string> FLastBatch;
  bool FNewBatch = false;
  // A batch given in parts: its state once its first line came; ended
  // when the batch is over (or stopped by an error or the program's end).
  std::unique_ptr<TDrawState> FPartState;
  bool FPartsBegun = false;
  bool FPartsEnded = false;
  TColor FLedColor = kLedNoNetwork;  // no colour shown yet
  uint8_t FInputMode = 0;
  int32_t FPictureFactor = 1;
  // Picture-level state that outlives a batch.
  int32_t FPenWidth = 1;
  bool FAntiAlias = false;
};

}  // namespace screen
