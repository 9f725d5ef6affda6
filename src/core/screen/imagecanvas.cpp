/*
 * Implements the drawing surface as an RGB32 QImage. Fills and shapes go through one QPainter that
 * is made on first use and ended by Image() or SetPixel; each shape first checks whether it can
 * touch the picture at all, then sets its pen afresh. Text is laid out in fixed cells, one
 * character per cell, in fonts cached by name, size, weight and anti-aliasing. For fonts without
 * anti-aliasing each glyph is tested once for whether Qt draws it with pure pen pixels; such
 * glyphs are written straight into the image's memory as pixel runs, and the rest go to Qt in one
 * glyph run.
 */
#include "core/screen/imagecanvas.h"

#include <QFont>
#include <QGlyphRun>
#include <algorithm>
#include <cmath>

#include "platform/codepage.h"

namespace screen {

namespace {
// 96 dpi, so 10 points are 13.33 pixels as on the device.
constexpr int kDotsPerMeter = 3780;
constexpr double kPixelsPerPoint = 96.0 / 72.0;

// The corners may come in either order: a = (10, 5), b = (2, 8) gives the QRect from (2, 5) to (9,
// 7), 8 by 3 pixels.
QRect Normalized(TPoint a, TPoint b) {
  // Device rectangles exclude the right and bottom edge.
  int l = std::min(a.X, b.X), r = std::max(a.X, b.X);
  int t = std::min(a.Y, b.Y), bo = std::max(a.Y, b.Y);
  return QRect(QPoint(l, t), QPoint(r - 1, bo - 1));
}
}  // namespace

// The low byte is red: 0x804020 gives red 0x20, green 0x40, blue 0x80; bits above 23 are ignored.
QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TImageCanvas::TImageCanvas(int32_t width, int32_t height)
    : image_(width, height, QImage::Format_RGB32) {
  image_.setDotsPerMeterX(kDotsPerMeter);
  image_.setDotsPerMeterY(kDotsPerMeter);
  image_.fill(Qt::white);
}

TImageCanvas::~TImageCanvas() = default;

TCanvasFactory TImageCanvas::Factory() {
  return [](int32_t w, int32_t h) { return std::make_unique<TImageCanvas>(w, h); };
}

// The painter lives until Image() or SetPixel drops it, and a new one starts with default pen and
// brush, so each drawing method sets what it needs itself.
QPainter& TImageCanvas::Painter() {
  if (!painter_) painter_ = std::make_unique<QPainter>(&image_);
  return *painter_;
}

// Ending the painter puts everything drawn so far into image_; a later drawing call starts a new
// painter on the same image, which the returned reference then shows as well.
const QImage& TImageCanvas::Image() {
  painter_.reset();
  return image_;
}

// 64 bits, so host values near the 32-bit limits cannot overflow. Example: x from -20 to -3 with
// grow 2 gives x2 + grow = -1, not visible; with grow 3 it reaches 0 and counts.
bool TImageCanvas::Visible(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t grow) const {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  return x2 + grow >= 0 && y2 + grow >= 0 && x1 - grow < image_.width() &&
         y1 - grow < image_.height();
}

void TImageCanvas::SetPen(const TPenState& pen) {
  QPainter& p = Painter();
  // The widest pen that can matter: one that covers the whole picture from
  // anywhere on it. Wider only costs time.
  int limit = 2 * (image_.width() + image_.height());
  // Widths of 1 or less, negative ones included, become 0; on a 960 x 680 picture the limit is 2 *
  // (960 + 680) = 3280.
  int width = pen.Width <= 1 ? 0 : std::min(pen.Width, limit);
  QPen qpen(ToQColor(pen.Color));
  qpen.setWidth(width);  // 0: one pixel, like the device's thinnest pen
  qpen.setCapStyle(Qt::RoundCap);
  qpen.setJoinStyle(Qt::RoundJoin);
  p.setPen(qpen);
  p.setRenderHint(QPainter::Antialiasing, false);
}

// The right and bottom edge are excluded, and the rectangle is clipped to the image, so a host
// rectangle far off the picture fills only what lies on it.
void TImageCanvas::FillRect(const TRect& r, TColor color) {
  QRect rect = QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)).normalized();
  Painter().fillRect(rect.intersected(image_.rect()), ToQColor(color));
}

void TImageCanvas::Line(TPoint a, TPoint b, const TPenState& pen) {
  if (!Visible(a.X, a.Y, b.X, b.Y, pen.Width)) return;
  SetPen(pen);
  Painter().drawLine(QPoint(a.X, a.Y), QPoint(b.X, b.Y));
}

void TImageCanvas::Rectangle(TPoint a, TPoint b, int32_t radius, const TPenState& pen,
                             TColor brush) {
  if (!Visible(a.X, a.Y, b.X, b.Y, pen.Width)) return;
  SetPen(pen);
  QPainter& p = Painter();
  p.setBrush(ToQColor(brush));
  QRect rect = Normalized(a, b);
  // Radius 0 gives square corners; otherwise the absolute radius is used, at most the longer side:
  // 10 x 4 with radius -50 gets 10.
  if (radius == 0) {
    p.drawRect(rect);
  } else {
    double r = std::min<double>(std::abs(static_cast<double>(radius)),
                                std::max(rect.width(), rect.height()));
    p.drawRoundedRect(rect, r, r);
  }
}

void TImageCanvas::Triangle(TPoint a, TPoint b, TPoint c, const TPenState& pen, TColor brush) {
  int64_t minX = std::min({a.X, b.X, c.X}), maxX = std::max({a.X, b.X, c.X});
  int64_t minY = std::min({a.Y, b.Y, c.Y}), maxY = std::max({a.Y, b.Y, c.Y});
  if (!Visible(minX, minY, maxX, maxY, pen.Width)) return;
  SetPen(pen);
  QPainter& p = Painter();
  p.setBrush(ToQColor(brush));
  const QPoint pts[3] = {QPoint(a.X, a.Y), QPoint(b.X, b.Y), QPoint(c.X, c.Y)};
  p.drawPolygon(pts, 3);
}

void TImageCanvas::Ellipse(TPoint a, TPoint b, const TPenState& pen, TColor brush) {
  if (!Visible(a.X, a.Y, b.X, b.Y, pen.Width)) return;
  SetPen(pen);
  QPainter& p = Painter();
  p.setBrush(ToQColor(brush));
  p.drawEllipse(Normalized(a, b));
}

void TImageCanvas::SetPixel(TPoint p, TColor color) {
  if (p.X < 0 || p.Y < 0 || p.X >= image_.width() || p.Y >= image_.height()) return;
  painter_.reset();  // direct pixel access must not race a painter
  image_.setPixel(p.X, p.Y, ToQColor(color).rgb());
}

// Entries stay for the canvas's lifetime; std::map nodes do not move, so a returned reference
// stays valid while more fonts are added.
TImageCanvas::TFontEntry& TImageCanvas::Font(const TFontState& font) {
  auto key = std::make_tuple(font.Name, font.Size, font.Bold, font.AntiAlias);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  QFont qfont(QString::fromStdString(font.Name));
  qfont.setStyleHint(QFont::TypeWriter);
  qfont.setFixedPitch(true);
  qfont.setBold(font.Bold);
  qfont.setStyleStrategy(font.AntiAlias ? QFont::PreferAntialias : QFont::NoAntialias);
  // The size in pixels is set on the raw font itself, so the picture looks
  // the same whatever the screen's resolution.
  double pixels = std::clamp(font.Size, 1, 2000) * kPixelsPerPoint;
  // Size is clamped to 1..2000 points; 11 points give 14.67 pixels, which the QFont gets rounded
  // to 15 and the raw font exactly.
  qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  QRawFont raw = QRawFont::fromFont(qfont);
  raw.setPixelSize(pixels);
  return fonts_.emplace(key, TFontEntry{raw, {}}).first->second;
}

const TImageCanvas::TGlyphPixels& TImageCanvas::GlyphPixels(TFontEntry& entry, quint32 glyph) {
  // A glyph is tested only once: later calls return the cached result, usable or not, so a glyph
  // that failed stays on Qt's path without being drawn again.
  auto [it, fresh] = entry.glyphs.try_emplace(glyph);
  TGlyphPixels& out = it->second;
  if (!fresh) return out;
  // Qt draws the glyph twice, with swapped colours, on a scratch image with
  // a free margin; the pixels that took the pen colour both times are the
  // glyph's. Any other change (blending) or ink on the margin keeps the
  // glyph on Qt's path.
  QRectF box = entry.raw.boundingRect(glyph);
  constexpr int kMargin = 4;
  constexpr double kLimit = 4096;
  if (std::abs(box.left()) > kLimit || std::abs(box.right()) > kLimit ||
      std::abs(box.top()) > kLimit || std::abs(box.bottom()) > kLimit) {
    return out;
  }
  // Example: a box from x = -0.5 to 7.2 gives left = -1 - 4 = -5 and width = 8 + 4 + 5 = 17, four
  // free pixels on each side.
  int left = static_cast<int>(std::floor(box.left())) - kMargin;
  int top = static_cast<int>(std::floor(box.top())) - kMargin;
  int width = static_cast<int>(std::ceil(box.right())) + kMargin - left;
  int height = static_cast<int>(std::ceil(box.bottom())) + kMargin - top;
  QGlyphRun run;
  run.setRawFont(entry.raw);
  run.setGlyphIndexes({glyph});
  // The pen position sits at (-left, -top) in the scratch image, so scratch pixel (x, y) lies at
  // offset (x + left, y + top) from it; glyph runs are placed at the baseline, so dy counts from
  // the baseline.
  run.setPositions({QPointF(-left, -top)});
  auto draw = [&](QRgb background, QRgb pen) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    p.setPen(QColor(pen));
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.drawGlyphRun(QPointF(0, 0), run);
    return img;
  };
  const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
  QImage onWhite = draw(white, black), onBlack = draw(black, white);
  std::vector<TGlyphPixels::TRun> runs;
  for (int y = 0; y < height; ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(onWhite.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(onBlack.constScanLine(y));
    int start = -1;
    // x goes one past the row's end so that a run still open at the last column is closed there.
    for (int x = 0; x <= width; ++x) {
      bool ink = false;
      if (x < width) {
        bool inkA = a[x] == black, inkB = b[x] == white;
        // A pixel inked only once, or not plain background both times, was blended, and the glyph
        // stays unusable.
        if (inkA != inkB || (!inkA && (a[x] != white || b[x] != black))) return out;
        ink = inkA;
        bool margin = x < kMargin || y < kMargin || x >= width - kMargin || y >= height - kMargin;
        if (ink && margin) return out;
      }
      if (ink && start < 0) start = x;
      if (!ink && start >= 0) {
        runs.push_back({y + top, start + left, x + left});
        start = -1;
      }
    }
  }
  out.runs = std::move(runs);
  out.usable = true;
  return out;
}

int32_t TImageCanvas::TextHeight(const TFontState& font) {
  const QRawFont& raw = Font(font).raw;
  // Each part is rounded up on its own: ascent 10.6 and descent 2.3 give 11 + 3 = 14.
  return static_cast<int32_t>(std::ceil(raw.ascent()) + std::ceil(raw.descent()));
}

void TImageCanvas::Text(TPoint topLeft, std::string_view text, const TFontState& font, TColor brush,
                        int32_t cellWidth) {
  if (text.empty() || cellWidth <= 0) return;
  TFontEntry& entry = Font(font);
  const QRawFont& raw = entry.raw;
  int height = TextHeight(font);
  // Only the characters whose cells can touch the picture.
  int64_t x0 = topLeft.X;
  if (topLeft.Y + height <= 0 || topLeft.Y >= image_.height()) return;
  // Example: x0 = -25 with cells of 8 gives first = 3, the cell from -1 to 7 being the first to
  // reach column 0; x0 = 200 on a 240-wide image gives last = (40 + 7) / 8 = 5.
  int64_t first = x0 >= 0 ? 0 : (-x0) / cellWidth;
  int64_t last = std::min<int64_t>(static_cast<int64_t>(text.size()),
                                   (image_.width() - x0 + cellWidth - 1) / cellWidth);
  if (first >= last) return;
  std::string_view shown =
      text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first));
  int64_t left = x0 + first * cellWidth;

  QPainter& p = Painter();
  p.fillRect(
      QRect(static_cast<int>(left), topLeft.Y, static_cast<int>(shown.size()) * cellWidth, height),
      ToQColor(brush));

  QString qtext;
  qtext.reserve(static_cast<qsizetype>(shown.size()));
  // Each byte becomes one UTF-16 unit through the code page, so glyph i is taken as the glyph of
  // cell i.
  for (unsigned char c : shown) qtext.append(QChar(platform::AnsiCharToUtf16(c)));
  QList<quint32> glyphs = raw.glyphIndexesForString(qtext);
  int baseline = topLeft.Y + static_cast<int>(std::ceil(raw.ascent()));
  QList<quint32> qtGlyphs;
  QList<QPointF> qtPositions;
  bool runs = glyphRuns_ && !font.AntiAlias;
  // The painter has drawn everything so far into the image's own memory
  // (nobody else holds it while the painter is active), so the glyphs
  // written here land in order.
  uchar* bits = runs ? image_.bits() : nullptr;
  const qsizetype stride = image_.bytesPerLine();
  const int w = image_.width(), h = image_.height();
  const QRgb ink = ToQColor(font.Color).rgb();
  for (qsizetype i = 0; i < glyphs.size(); ++i) {
    int64_t x = left + i * cellWidth;
    const TGlyphPixels* pixels = runs ? &GlyphPixels(entry, glyphs[i]) : nullptr;
    // Glyphs without usable runs are collected at their cell's baseline position and drawn by Qt
    // in one run after the loop.
    if (pixels == nullptr || !pixels->usable) {
      qtGlyphs.append(glyphs[i]);
      qtPositions.append(QPointF(static_cast<double>(x), baseline));
      continue;
    }
    for (const auto& r : pixels->runs) {
      int64_t y = int64_t{baseline} + r.dy;
      if (y < 0 || y >= h) continue;
      // Each run is clipped to the image's rows and columns in 64 bits, so cells far off the
      // picture write nothing.
      int64_t from = std::max<int64_t>(0, x + r.x0), to = std::min<int64_t>(w, x + r.x1);
      if (from >= to) continue;
      auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
      std::fill(line + from, line + to, ink);
    }
  }
  if (qtGlyphs.isEmpty()) return;
  QGlyphRun run;
  run.setRawFont(raw);
  run.setGlyphIndexes(qtGlyphs);
  run.setPositions(qtPositions);
  p.setPen(ToQColor(font.Color));
  p.setRenderHint(QPainter::TextAntialiasing, font.AntiAlias);
  p.drawGlyphRun(QPointF(0, 0), run);
}

}  // namespace screen
