// One full-screen host batch through our path (decode, interpret, paint)
// beside the same drawing done with direct QPainter calls, at factor 1 and 4:
// with each row as one glyph run (the glyph-run floor) and with one drawText
// call per character cell (the drawText floor); and the scrambler's
// throughput.
#include <benchmark/benchmark.h>

#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <cmath>

#include "core/protocol/protocol.h"
#include "core/screen/imagecanvas.h"
#include "core/screen/screen.h"

namespace {

// Pads "Row N " to 30 characters with letters that shift with the row, so each row differs. For
// row 1, "Row 1 " has 6 characters and the next one is 'A' + (6 + 1) % 26, which is 'H'.
std::string RowText(int row) {
  std::string s = "Row " + std::to_string(row) + " ";
  while (s.size() < 30) s += static_cast<char>('A' + (s.size() + row) % 26);
  return s;
}

// Every third row goes out as "P I" and the others as "P N". DirectQPainter and DrawTextPerCell
// copy this by filling rows where row % 3 == 0 in black with white text.
std::string FullScreenBatch() {
  std::string b = "C\nF 0x000000\nH 0xFFFFFF\n";
  for (int row = 1; row <= 18; ++row) {
    b += std::string("P ") + (row % 3 == 0 ? "I" : "N") + " 1 " + std::to_string(row) + " " +
         RowText(row) + "\n";
  }
  // Two lines, two rectangles and two ellipses. DirectShapes draws the same coordinates so that
  // both paths produce comparable pixels.
  b += "2 0 16000 24000 16000 1\n2 12000 0 12000 32000 2\n";
  b += "3 1000 1000 11000 9000 1 0\n3 13000 1000 23000 9000 1 2\n";
  b += "5 2000 20000 10000 30000 1\n5 14000 20000 22000 30000 2\n";
  return b;
}

void OurPath(benchmark::State& state) {
  // The range argument is the scale factor. The bitmap width of 240 or 960 matches FloorImage's
  // 240 * f, so OurPath paints as many pixels as the direct benchmarks.
  const int factor = static_cast<int>(state.range(0));
  const std::string bytes = FullScreenBatch();
  screen::TScreenEffects effects;
  screen::TScreen scr(screen::TImageCanvas::Factory(), effects);
  scr.SetLedColor(screen::kLedConnected);
  scr.CreateScreenBitmap(factor == 4 ? 960 : 240);
  protocol::TReceiveDecoder decoder;
  // The cast holds only because the screen was built with TImageCanvas::Factory.
  auto& canvas = static_cast<screen::TImageCanvas&>(scr.Picture());
  // The decoder and screen outlive the loop, so each iteration measures only decoding and painting
  // the same bytes again.
  for (auto _ : state) {
    scr.ReceiveBatch(decoder.Decode(bytes));
    benchmark::DoNotOptimize(canvas.Image().constBits());
  }
}

// The shapes of FullScreenBatch drawn with QPainter directly.
void DirectShapes(QPainter& p, const QImage& image, int f) {
  // Multiplies before dividing, so integer division truncates only once. At f = 1 the width is
  // 240, and x = 12000 gives 240 * 12000 / 24000 = 120.
  auto px = [&](int x) { return image.width() * x * f / 24000; };
  auto py = [&](int y) { return image.height() * y * f / 32000; };
  p.setBrush(Qt::white);
  p.setPen(QPen(Qt::black, 0));
  p.drawLine(px(0), py(16000), px(24000), py(16000));
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(px(12000), py(0), px(12000), py(32000));
  // In Qt a pen width of 0 is a cosmetic one-pixel pen, so at factor 1 the outline stays one pixel
  // wide.
  p.setPen(QPen(Qt::black, f == 1 ? 0 : f, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // A QRect built from two points includes its bottom-right corner, so subtracting 1 stops the
  // rectangle at the pixel before the end coordinate.
  p.drawRect(QRect(QPoint(px(1000), py(1000)), QPoint(px(11000) - 1, py(9000) - 1)));
  p.drawRoundedRect(QRect(QPoint(px(13000), py(1000)), QPoint(px(23000) - 1, py(9000) - 1)), 2 * f,
                    2 * f);
  p.setPen(QPen(Qt::black, 0));
  p.drawEllipse(QRect(QPoint(px(2000), py(20000)), QPoint(px(10000) - 1, py(30000) - 1)));
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawEllipse(QRect(QPoint(px(14000), py(20000)), QPoint(px(22000) - 1, py(30000) - 1)));
}

QImage FloorImage(int f) {
  // 3780 dots per metre is about 96 dpi, the resolution FloorFont's point-to-pixel conversion
  // assumes.
  QImage image(240 * f, 170 * f, QImage::Format_RGB32);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  return image;
}

QFont FloorFont(int f) {
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setStyleStrategy(QFont::NoAntialias);
  // Ten points at 96 dpi is 13.33 pixels: 13 at factor 1 and 53 at factor 4.
  font.setPixelSize(static_cast<int>(std::lround(10 * f * 96.0 / 72.0)));
  return font;
}

// The same pixels with QPainter directly: no decoding, no interpreter, each
// row's characters as one glyph run.
void DirectQPainter(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0));
  QImage image = FloorImage(f);
  QRawFont raw = QRawFont::fromFont(FloorFont(f));
  // The raw font keeps the unrounded pixel size, while the QFont used the rounded one.
  raw.setPixelSize(10 * f * 96.0 / 72.0);
  int height = static_cast<int>(std::ceil(raw.ascent()) + std::ceil(raw.descent()));
  std::vector<QString> rows;
  for (int row = 1; row <= 18; ++row) rows.push_back(QString::fromStdString(RowText(row)));
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    for (int row = 1; row <= 18; ++row) {
      bool inverse = row % 3 == 0;
      const QString& text = rows[row - 1];
      // Rows are 9 * f pixels apart and cells 8 * f wide. Row 18 starts at 153 * f, inside the
      // image height of 170 * f.
      int x = 0, y = (row - 1) * 9 * f, cell = 8 * f;
      // Clears the row's cells first, so an inverse row gets a black band before white glyphs are
      // drawn on it.
      p.fillRect(QRect(x, y, text.size() * cell, height), inverse ? Qt::black : Qt::white);
      QList<quint32> glyphs = raw.glyphIndexesForString(text);
      QList<QPointF> pos(glyphs.size());
      for (qsizetype i = 0; i < glyphs.size(); ++i)
        pos[i] = QPointF(x + i * cell, y + std::ceil(raw.ascent()));
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(glyphs);
      run.setPositions(pos);
      p.setPen(inverse ? Qt::white : Qt::black);
      // The positions are already absolute, so the run is drawn from the origin.
      p.drawGlyphRun(QPointF(0, 0), run);
    }
    DirectShapes(p, image, f);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

// The plain way to draw a character grid: one QPainter::drawText call per
// character cell, with the same font, cells and shapes.
void DrawTextPerCell(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0));
  QImage image = FloorImage(f);
  QFont font = FloorFont(f);
  QFontMetrics metrics(font);
  int ascent = metrics.ascent(), height = metrics.ascent() + metrics.descent();
  std::vector<QString> rows;
  for (int row = 1; row <= 18; ++row) rows.push_back(QString::fromStdString(RowText(row)));
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    p.setFont(font);
    for (int row = 1; row <= 18; ++row) {
      bool inverse = row % 3 == 0;
      const QString& text = rows[row - 1];
      int x = 0, y = (row - 1) * 9 * f, cell = 8 * f;
      p.fillRect(QRect(x, y, text.size() * cell, height), inverse ? Qt::black : Qt::white);
      p.setPen(inverse ? Qt::white : Qt::black);
      for (qsizetype i = 0; i < text.size(); ++i) {
        // Builds a one-character QString for every cell on every iteration; that cost is part of
        // what this floor measures.
        p.drawText(QPoint(x + static_cast<int>(i) * cell, y + ascent), QString(text[i]));
      }
    }
    DirectShapes(p, image, f);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void ScrambleHex(benchmark::State& state) {
  std::string text(64 * 1024, '\0');
  // The bytes wrap modulo 256 and include zero bytes, so the scrambler sees every byte value.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 + 7);
  for (auto _ : state) {
    std::string hex = protocol::TextToHex(protocol::ScrambleText(text, "Vk#4180z", true));
    benchmark::DoNotOptimize(hex.data());
  }
  // Counts input bytes only, so the reported rate is plain text per second, not hex output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(OurPath)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectQPainter)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawTextPerCell)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScrambleHex)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Uses the offscreen platform unless one is set, so the benchmark runs without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt gets its own one-element argv, so it neither sees nor strips the benchmark's flags, which
  // benchmark::Initialize then parses.
  int qargc = 1;
  char name[] = "bench_screen";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
