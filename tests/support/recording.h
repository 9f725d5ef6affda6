// Test doubles for the screen: a canvas that writes each drawing call as a
// line, and effects that record what the interpreter asked for.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/screen/screen.h"

namespace testing_screen {

// Uppercase hex with no prefix or zero padding, so 255 prints as FF.
inline std::string Hex(screen::TColor c) {
  std::ostringstream s;
  s << std::hex << std::uppercase << c;
  return s.str();
}

// Draws nothing. Each call appends one text line to a shared log, so a test can compare the order
// and arguments of drawing calls.
class TRecordingCanvas : public screen::TCanvas {
 public:
  // LOG is held by reference and must outlive the canvas. W and H are only reported back by Width
  // and Height.
  TRecordingCanvas(int32_t w, int32_t h, std::vector<std::string>& log) : w_(w), h_(h), log_(log) {}
  int32_t Width() const override { return w_; }
  int32_t Height() const override { return h_; }
  void FillRect(const screen::TRect& r, screen::TColor c) override {
    // Left 0, Top 0, Right 10, Bottom 5 with colour 255 logs "fill 0,0 10,5 FF".
    Add("fill " + Pt(r.Left, r.Top) + " " + Pt(r.Right, r.Bottom) + " " + Hex(c));
  }
  void Line(screen::TPoint a, screen::TPoint b, const screen::TPenState& p) override {
    Add("line " + Pt(a) + " " + Pt(b) + Pen(p));
  }
  void Rectangle(screen::TPoint a, screen::TPoint b, int32_t radius, const screen::TPenState& p,
                 screen::TColor brush) override {
    Add("rect " + Pt(a) + " " + Pt(b) + " r" + std::to_string(radius) + Pen(p) + " brush " +
        Hex(brush));
  }
  void Triangle(screen::TPoint a, screen::TPoint b, screen::TPoint c, const screen::TPenState& p,
                screen::TColor brush) override {
    Add("triangle " + Pt(a) + " " + Pt(b) + " " + Pt(c) + Pen(p) + " brush " + Hex(brush));
  }
  void Ellipse(screen::TPoint a, screen::TPoint b, const screen::TPenState& p,
               screen::TColor brush) override {
    Add("ellipse " + Pt(a) + " " + Pt(b) + Pen(p) + " brush " + Hex(brush));
  }
  void Text(screen::TPoint at, std::string_view text, const screen::TFontState& f,
            screen::TColor brush, int32_t cell) override {
    // The text goes in single quotes. " bold" and " aa" appear only when those flags are set.
    Add("text " + Pt(at) + " '" + std::string(text) + "' " + f.Name + " " + std::to_string(f.Size) +
        (f.Bold ? " bold" : "") + (f.AntiAlias ? " aa" : "") + " font " + Hex(f.Color) + " brush " +
        Hex(brush) + " cell " + std::to_string(cell));
  }
  void SetPixel(screen::TPoint p, screen::TColor c) override {
    Add("pixel " + Pt(p) + " " + Hex(c));
  }

 private:
  static std::string Pt(int32_t x, int32_t y) {
    return std::to_string(x) + "," + std::to_string(y);
  }
  static std::string Pt(screen::TPoint p) { return Pt(p.X, p.Y); }
  // Starts with a space so it can follow the last point directly.
  static std::string Pen(const screen::TPenState& p) {
    return " pen " + Hex(p.Color) + " w" + std::to_string(p.Width);
  }
  void Add(std::string s) { log_.push_back(std::move(s)); }
  int32_t w_, h_;
  std::vector<std::string>& log_;
};

// Appends each request to calls in call order, except QueueMessage, whose messages go to queued so
// they are checked separately.
class TRecordingEffects : public screen::TScreenEffects {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> queued;
  std::function<std::string()> onSignature;  // what the signature dialog does

  void InputModeChanged(uint8_t mode) override {
    calls.push_back("inputmode " + std::to_string(mode));
  }
  void HostButton(int32_t n, const screen::TRect& b, std::string_view caption) override {
    calls.push_back("button " + std::to_string(n) + " " + std::to_string(b.Left) + "," +
                    std::to_string(b.Top) + "," + std::to_string(b.Right) + "," +
                    std::to_string(b.Bottom) + " " + std::string(caption));
  }
  void Beep(int32_t m) override { calls.push_back("beep " + std::to_string(m)); }
  void UpdateCommand(std::string_view p) override { calls.push_back("update " + std::string(p)); }
  std::string CaptureSignature() override {
    calls.push_back("signature");
    // Without onSignature it returns an empty string; the call is logged either way.
    return onSignature ? onSignature() : std::string();
  }
  void QueueMessage(std::string m) override { queued.push_back(std::move(m)); }
};

// Canvases for a screen under test that all write into TRACE.
inline screen::TCanvasFactory RecordingCanvases(std::vector<std::string>& trace) {
  // TRACE is captured by reference, so every canvas the factory makes appends to the same vector
  // in drawing order, and TRACE must outlive them all.
  return [&trace](int32_t w, int32_t h) { return std::make_unique<TRecordingCanvas>(w, h, trace); };
}

}  // namespace testing_screen
