// Pixels of the real picture: colours, cells, clipping, scaling.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <set>

#include "core/screen/imagecanvas.h"
#include "core/screen/screen.h"
#include "support/qtenv.h"
#include "support/recording.h"

using namespace screen;

namespace {

const auto* kEnv = testing_qt::UseApplication<QGuiApplication>();

struct Picture {
  testing_screen::TRecordingEffects effects;
  TScreen scr{TImageCanvas::Factory(), effects};
  Picture(TColor led, int32_t display = 240) {
    scr.SetLedColor(led);
    scr.CreateScreenBitmap(display);
  }
  const QImage& Run(const std::vector<std::string>& batch) {
    scr.ReceiveBatch(batch);
    return static_cast<TImageCanvas&>(scr.Picture()).Image();
  }
};

QRgb Rgb(int r, int g, int b) {
  return qRgb(r, g, b);
}

std::set<QRgb> ColoursIn(const QImage& img, QRect r) {
  std::set<QRgb> out;
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) out.insert(img.pixel(x, y));
  return out;
}

}  // namespace

TEST(Picture, StartBackgroundFollowsTheIndicator) {
  EXPECT_EQ(Picture(kLedConnected).Run({"C"}).pixel(120, 80), Rgb(255, 255, 255));
  EXPECT_EQ(Picture(kLedIdle).Run({"C"}).pixel(120, 80), Rgb(255, 255, 255));
  EXPECT_EQ(Picture(kLedNoConnection).Run({"C"}).pixel(120, 80), Rgb(128, 128, 128));
  EXPECT_EQ(Picture(kLedNoNetwork).Run({"C"}).pixel(0, 0), Rgb(128, 128, 128));
  Picture fresh(kLedConnected);
  EXPECT_EQ(fresh.Run({}).size(), QSize(240, 170));
  EXPECT_EQ(fresh.Run({}).format(), QImage::Format_RGB32);
}

TEST(Picture, WireColoursAreRedPlus256GreenPlus65536Blue) {
  Picture p(kLedConnected);
  const QImage& img = p.Run({"H 0x0000FF", "C", "8 0 0 0xFF0000", "8 100 0 0x00FF00"});
  EXPECT_EQ(img.pixel(100, 100), Rgb(0, 0, 255));
  EXPECT_EQ(img.pixel(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(img.pixel(1, 0), Rgb(0, 255, 0));
}

TEST(Picture, InverseCellHasForegroundCellsAndBackgroundLetters) {
  Picture p(kLedConnected);
  const QImage& img = p.Run({"C", "F 0x0000FF", "P I 1 1 W"});
  EXPECT_EQ(img.pixel(0, 0), Rgb(0, 0, 255));
  // Without "S" the text is not anti-aliased: only the two colours.
  EXPECT_EQ(ColoursIn(img, QRect(0, 0, 8, 9)),
            (std::set<QRgb>{Rgb(0, 0, 255), Rgb(255, 255, 255)}));
  EXPECT_EQ(img.pixel(8, 0), Rgb(255, 255, 255));  // the next cell is untouched
}

TEST(Picture, EveryCharacterOwnsItsCell) {
  Picture p(kLedConnected);
  const QImage& img = p.Run({"C", "F 0x000000", "P N 1 1 ||||||||||||||||||||||||||||||"});
  // The ink of each "|" sits at the same offset within its 8-pixel cell.
  std::set<int> offsets;
  int cellsWithInk = 0;
  for (int cell = 0; cell < 30; ++cell) {
    bool ink = false;
    for (int x = cell * 8; x < cell * 8 + 8; ++x) {
      if (img.pixel(x, 6) == Rgb(0, 0, 0)) {
        offsets.insert(x - cell * 8);
        ink = true;
      }
    }
    cellsWithInk += ink;
  }
  EXPECT_EQ(cellsWithInk, 30);
  EXPECT_EQ(offsets.size(), 1u);
}

TEST(Picture, GlyphRunsGiveTheSamePixelsAsQtsGlyphBlit) {
  // Every character of the code page in both colour schemes, cut at each
  // edge of the picture, drawn over shapes, at both factors.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::vector<std::string> batch = {"C", "H 0x00C0FF", "5 2000 2000 22000 30000 3", "F 0x102030"};
  for (int row = 0; row < 9; ++row) {
    std::string part = all.substr(static_cast<size_t>(row) * 30, 30);
    batch.push_back(std::string("P ") + (row % 2 ? "I" : "N") + " 1 " +
                    std::to_string(row * 2 + 1) + " " + part);
  }
  batch.push_back("P N -3 5 " + all.substr(0, 40));
  batch.push_back("P I 25 19 " + all.substr(100, 20));
  batch.push_back("P N 1 0 " + all.substr(200, 30));
  batch.push_back("1 0 0 " + all.substr(40, 30));
  batch.push_back("1 3000 31900 " + all.substr(160, 30));
  for (int32_t display : {240, 480}) {
    SCOPED_TRACE(display);
    Picture fast(kLedConnected, display), qt(kLedConnected, display);
    static_cast<TImageCanvas&>(qt.scr.Picture()).SetGlyphRuns(false);
    QImage expected = qt.Run(batch);
    const QImage& img = fast.Run(batch);
    ASSERT_EQ(img.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) differing += img.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(ColoursIn(img, img.rect()).size(), 3u);  // the fixture drew something
  }
}

TEST(Picture, AntiAliasingStartsWithTheFontCommandAndStaysOn) {
  Picture p(kLedConnected);
  p.Run({"C", "F 0x000000", "S 0", "P N 1 1 W"});
  const QImage& img = p.Run({"C", "F 0x000000", "P N 1 1 W"});
  EXPECT_GT(ColoursIn(img, QRect(0, 0, 8, 16)).size(), 2u);
  p.scr.CreateScreenBitmap(240);  // a new picture starts without it
  p.Run({"C", "F 0x000000", "P N 1 1 W"});
  EXPECT_EQ(
      ColoursIn(static_cast<TImageCanvas&>(p.scr.Picture()).Image(), QRect(0, 0, 8, 16)).size(),
      2u);
}

TEST(Picture, TextIsClippedAtThePictureEdges) {
  Picture p(kLedConnected);
  const QImage& img = p.Run({"C", "F 0x000000", "P I 31 1 XYZ", "P I 1 19 X"});
  // Column 31 lies wholly right of the picture: the first row stays white.
  EXPECT_EQ(ColoursIn(img, QRect(8, 0, 232, 9)), std::set<QRgb>{Rgb(255, 255, 255)});
  // Row 19 starts at y = 162: its top 8 pixel rows show.
  EXPECT_EQ(img.pixel(0, 162), Rgb(0, 0, 0));
  EXPECT_EQ(img.pixel(0, 161), Rgb(255, 255, 255));
}

TEST(Picture, FactorFourScalesPictureAndPens) {
  Picture p(kLedConnected, 480);
  const QImage& img = p.Run({"C", "H 0x00FF00", "3 0 0 1500 2000 1 0"});
  ASSERT_EQ(img.size(), QSize(960, 680));
  // Rectangle (0,0)-(240,170) with a 4-pixel black outline, filled green.
  EXPECT_EQ(img.pixel(1, 100), Rgb(0, 0, 0));
  EXPECT_EQ(img.pixel(120, 85), Rgb(0, 255, 0));
  EXPECT_EQ(img.pixel(120, 168), Rgb(0, 0, 0));
  EXPECT_EQ(img.pixel(120, 175), Rgb(255, 255, 255));
}

TEST(Picture, HugeShapesAreClippedNotHung) {
  Picture p(kLedConnected, 480);
  const QImage& img =
      p.Run({"C", "H 0x0000FF", "5 -2147483648 -2147483648 2147483647 2147483647 2147483647",
             "3 -2147483648 -2147483648 2147483647 2147483647 2147483647 2147483647",
             "4 -2147483648 0 2147483647 -2147483648 0 2147483647",
             "2 -2147483648 5 2147483647 5 -7", "1 -2147483648 -2147483648 far away",
             // Drawing goes on normally afterwards.
             "2 0 4000 6000 4000 4"});
  EXPECT_EQ(img.size(), QSize(960, 680));
  // The shapes are filled with the blue brush and their outlines lie far
  // outside: the picture is blue but for the line drawn after them.
  EXPECT_EQ(img.pixel(0, 0), Rgb(0, 0, 255));
  EXPECT_EQ(img.pixel(480, 200), Rgb(0, 0, 255));
  EXPECT_EQ(img.pixel(959, 679), Rgb(0, 0, 255));
  EXPECT_EQ(img.pixel(480, 340), Rgb(0, 0, 0));  // y 4000 at factor 4
}
