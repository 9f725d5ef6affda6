// The screen picture as a QImage (RGB32, 96 dpi), painted with QPainter.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/screen/screen.h"

namespace screen {

// Wire colours are red + 256 * green + 65536 * blue.
QColor ToQColor(TColor color);

class TImageCanvas : public TCanvas {
 public:
  TImageCanvas(int32_t width, int32_t height);
  ~TImageCanvas() override;

  int32_t Width() const override { return image_.width(); }
  int32_t Height() const override { return image_.height(); }
  void FillRect(const TRect& r, TColor color) override;
  void Line(TPoint a, TPoint b, const TPenState& pen) override;
  void Rectangle(TPoint a, TPoint b, int32_t radius, const TPenState& pen, TColor brush) override;
  void Triangle(TPoint a, TPoint b, TPoint c, const TPenState& pen, TColor brush) override;
  void Ellipse(TPoint a, TPoint b, const TPenState& pen, TColor brush) override;
  void Text(TPoint topLeft, std::string_view text, const TFontState& font, TColor brush,
            int32_t cellWidth) override;
  void SetPixel(TPoint p, TColor color) override;

  // Height in pixels of the band a line of text fills in this font.
  int32_t TextHeight(const TFontState& font);

  // The finished picture (ends any painting in progress).
  const QImage& Image();

  static TCanvasFactory Factory();

  // Text in fonts without anti-aliasing is written from per-glyph pixel runs
  // that Qt drew once, instead of Qt's own one-bit glyph blit, which is slow
  // on large glyphs. The pixels are the same either way; off is for
  // comparing the two.
  void SetGlyphRuns(bool on) { glyphRuns_ = on; }

 private:
  QPainter& Painter();
  void SetPen(const TPenState& pen);
  // True when the rectangle spanned by the points, grown by the pen, can
  // touch the picture at all.
  bool Visible(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t grow) const;
  // The pixels one glyph sets, relative to its pen position: rows of
  // [x0, x1) at dy. Usable only when drawing it sets pixels to the pen
  // colour or leaves them, nothing in between.
  struct TGlyphPixels {
    struct TRun {
      int dy, x0, x1;
    };
    bool usable = false;
    std::vector<TRun> runs;
  };
  struct TFontEntry {
    QRawFont raw;
    std::unordered_map<quint32, TGlyphPixels> glyphs;
  };
  TFontEntry& Font(const TFontState& font);
  const TGlyphPixels& GlyphPixels(TFontEntry& entry, quint32 glyph);

  QImage image_;
  std::unique_ptr<QPainter> painter_;
  std::map<std::tuple<std::string, int32_t, bool, bool>, TFontEntry> fonts_;
  bool glyphRuns_ = true;
};

}  // namespace screen
