// The interpreter against a recording canvas: each case is a batch and the
// drawing calls it must make.
#include <gtest/gtest.h>

#include "core/screen/screen.h"
#include "platform/error.h"
#include "support/recording.h"

using namespace screen;
using testing_screen::RecordingCanvases;
using testing_screen::TRecordingEffects;

namespace {

struct Fixture {
  std::vector<std::string> trace;
  TRecordingEffects effects;
  TScreen scr{RecordingCanvases(trace), effects};

  // Sets the indicator colour before the picture is created, then clears the trace so that
  // anything recorded during setup does not show up in a case's expected calls.
  explicit Fixture(TColor led = kLedConnected, int32_t displayWidth = 240) {
    scr.SetLedColor(led);
    scr.CreateScreenBitmap(displayWidth);
    trace.clear();
  }
  // Clears the trace first, so the returned list holds only the drawing calls made by this batch.
  std::vector<std::string> Run(std::vector<std::string> batch) {
    trace.clear();
    scr.ReceiveBatch(batch);
    return trace;
  }
};

using Trace = std::vector<std::string>;

}  // namespace

// Each case lists a batch and the exact drawing calls it must record. The strings use the
// recording canvas's format: shape, pixel points, then pen, brush and font details.
TEST(Screen, CommandsDrawWithTheBatchState) {
  struct Case {
    const char* name;
    TColor led;
    int32_t display;
    std::vector<std::string> batch;
    Trace expected;
  } cases[] = {
      {"clear while connected is white", kLedConnected, 240, {"C"}, {"fill 0,0 240,170 FFFFFF"}},
      {"clear without connection is grey",
       kLedNoConnection,
       240,
       {"C"},
       {"fill 0,0 240,170 808080"}},
      {"clear before any indicator colour is grey",
       kLedNoNetwork,
       240,
       {"C"},
       {"fill 0,0 240,170 808080"}},
      {"free text before F is white",
       kLedConnected,
       240,
       {"1 2400 8000 Hi"},
       {"text 19,32 'Hi' Courier New 10 font FFFFFF brush FFFFFF cell 8"}},
      {"F colours pen and later free text",
       kLedConnected,
       240,
       {"F 0x0000FF", "1 2400 8000 Hi", "2 0 0 24000 32000 3"},
       {"text 19,32 'Hi' Courier New 10 font FF0000 brush FFFFFF cell 8",
        "line 0,0 240,170 pen FF0000 w3"}},
      {"inverse cell text, then free text in BG",
       kLedConnected,
       240,
       {"F 0x000000", "H 0x00FF00", "P I 1 1 AB", "1 2400 8000 x"},
       {"text 0,0 'AB' Courier New 10 font FF00 brush 0 cell 8",
        "text 19,32 'x' Courier New 10 font FF00 brush FF00 cell 8"}},
      {"style X is normal; empty text draws nothing",
       kLedConnected,
       240,
       {"F 0x112233", "P X 2 3 ab", "P I 1 1 "},
       {"text 8,18 'ab' Courier New 10 font 332211 brush FFFFFF cell 8"}},
      {"S 0 and S without digits are 10-point bold",
       kLedConnected,
       240,
       {"S 0", "P N 1 1 a", "S x", "P N 1 1 b", "S 7", "P N 1 1 c"},
       {"text 0,0 'a' Courier New 10 bold aa font 0 brush FFFFFF cell 8",
        "text 0,0 'b' Courier New 10 bold aa font 0 brush FFFFFF cell 8",
        "text 0,0 'c' Courier New 11 bold aa font 0 brush FFFFFF cell 8"}},
      {"rectangle scales pen and radius at factor 4",
       kLedConnected,
       960,
       {"3 0 0 6000 8000 2 2", "3 0 0 6000 8000 1 0"},
       {"rect 0,0 960,680 r8 pen 0 w8 brush FFFFFF", "rect 0,0 960,680 r0 pen 0 w4 brush FFFFFF"}},
      {"line and ellipse keep the host pen at factor 4; triangle uses the last width",
       kLedConnected,
       960,
       {"4 0 0 100 0 0 100", "2 0 0 6000 8000 3", "5 0 0 6000 8000 5", "4 0 0 100 0 0 100"},
       {"triangle 0,0 16,0 0,8 pen 0 w1 brush FFFFFF", "line 0,0 960,680 pen 0 w3",
        "ellipse 0,0 960,680 pen 0 w5 brush FFFFFF",
        "triangle 0,0 16,0 0,8 pen 0 w4 brush FFFFFF"}},
      {"cell text at factor 4",
       kLedConnected,
       960,
       {"P N 2 2 x"},
       {"text 32,36 'x' Courier New 40 font 0 brush FFFFFF cell 32"}},
      {"pixel takes the colour token",
       kLedConnected,
       240,
       {"8 24000 32000 0x0000FF junk"},
       {"pixel 240,170 FF0000"}},
      {"do-nothing and unknown codes", kLedConnected, 240, {"7 1 2", "A", "", "Z 1 1", "c"}, {}},
      {"carriage return stays in the text",
       kLedConnected,
       240,
       {"P N 1 1 Hi\r"},
       {"text 0,0 'Hi\r' Courier New 10 font 0 brush FFFFFF cell 8"}},
      {"extreme coordinates do not overflow",
       kLedConnected,
       960,
       {"2 -2147483648 -2147483648 2147483647 2147483647 1", "P N -2147483648 2147483647 x"},
       {"line -343597383,-182536110 343597383,182536109 pen 0 w1",
        "text -1073741824,1073741823 'x' Courier New 40 font 0 brush FFFFFF cell 32"}},
  };
  // Each case gets a fresh fixture, so colours, font and anti-aliasing set by one case never carry
  // into the next. SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.led, c.display);
    EXPECT_EQ(f.Run(c.batch), c.expected);
  }
}

// Wire coordinates map to pixels on the picture. At factor 1, 24000,32000 gives the far corner
// 240,170. At factor 4 the same point gives 3840,2720, so 6000,8000 now spans the 960x680 picture.
TEST(Screen, CellToPixelCoversThePictureAtBothFactors) {
  Fixture one;
  EXPECT_EQ(one.scr.CellToPixel(24000, 32000), (TPoint{240, 170}));
  EXPECT_EQ(one.scr.CellToPixel(-100, 100), (TPoint{-1, 0}));  // truncates toward zero
  // A display width of 261 is enough for factor 4, while 260 still gives factor 1, as the next
  // fixture shows.
  Fixture four(kLedConnected, 261);
  EXPECT_EQ(four.scr.PictureFactor(), 4);
  EXPECT_EQ(four.scr.CellToPixel(24000, 32000), (TPoint{3840, 2720}));
  EXPECT_EQ(four.scr.CellToPixel(6000, 8000), (TPoint{960, 680}));
  Fixture edge(kLedConnected, 260);
  EXPECT_EQ(edge.scr.PictureFactor(), 1);
}

TEST(Screen, EffectsBeyondDrawing) {
  Fixture f;
  f.Run({"I PWDX", "6 1000 2000 3000 4000 7 OK too", "6 1000 2000 3000 4000 7 OK", "B 3",
         "U ftp.example;user;secret", "I pwd", "I NUM"});
  EXPECT_EQ(
      f.effects.calls,
      (std::vector<std::string>{"inputmode 1", "button 7 10,10,30,21 OK", "button 7 10,10,30,21 OK",
                                "beep 3", "update ftp.example;user;secret", "inputmode 2"}));
  // Each batch starts in mode 0, so a repeated "I PWD" empties the line again.
  f.effects.calls.clear();
  // Two one-line batches each record "inputmode 0" before their "inputmode 1".
  f.Run({"I PWD"});
  f.Run({"I PWD"});
  EXPECT_EQ(f.effects.calls,
            (std::vector<std::string>{"inputmode 0", "inputmode 1", "inputmode 0", "inputmode 1"}));
}

// The end of each batch is told once, also when an error ends it; a batch
// is left unfinished when the effects ask to stop (the program ends).
TEST(Screen, EachBatchEndsOnceAlsoOnAnErrorAndStopsWhenAsked) {
  // asked counts StopBatch queries and is post-incremented. With stopAfter 1, the first query sees
  // 0 and answers false, and the second sees 1 and answers true. A value of -1 never asks to stop.
  struct Effects : TRecordingEffects {
    int stopAfter = -1;  // commands that run before the stop
    int asked = 0;
    void BatchEnded() override { calls.push_back("end"); }
    bool StopBatch() override { return stopAfter >= 0 && asked++ >= stopAfter; }
  } effects;
  std::vector<std::string> trace;
  // The screen gets no CreateScreenBitmap here; the test looks only at effects, not at drawing.
  TScreen scr(RecordingCanvases(trace), effects);
  scr.ReceiveBatch({"B 1", "B 2"});
  // "1-2" is not an integer, so the line throws. "B 4" never runs, yet "end" is still recorded for
  // the batch.
  EXPECT_THROW(scr.ReceiveBatch({"B 3", "2 1-2 0 0 0 1", "B 4"}), platform::EConvertError);
  effects.stopAfter = 1;
  // Only "B 5" runs before the stop, and the batch still reports its end.
  scr.ReceiveBatch({"B 5", "B 6", "B 7"});
  EXPECT_EQ(effects.calls, (std::vector<std::string>{"beep 1", "beep 2", "end", "beep 3", "end",
                                                     "beep 5", "end"}));
}

TEST(Screen, ConversionErrorEndsTheBatchAndTheNextBatchStartsClean) {
  Fixture f;
  f.trace.clear();
  // The first "C" has already drawn when the bad line throws; the second "C" never runs.
  EXPECT_THROW(f.scr.ReceiveBatch({"C", "2 1-2 0 0 0 1", "C"}), platform::EConvertError);
  EXPECT_EQ(f.trace, Trace{"fill 0,0 240,170 FFFFFF"});
  // NewBatch reports false once the failed batch is over.
  EXPECT_FALSE(f.scr.NewBatch());
  EXPECT_EQ(f.Run({"C"}), Trace{"fill 0,0 240,170 FFFFFF"});
}

// A batch given in parts draws what it draws in one piece: the state (here
// the colours and the font) carries from part to part, the end is told once,
// and a number that does not convert ends the batch: later parts do not run.
TEST(Screen, ABatchInPartsDrawsAsAWholeAndAnErrorEndsItsLaterParts) {
  // Records each batch end as "end", so its position among the beeps is visible.
  struct Effects : TRecordingEffects {
    void BatchEnded() override { calls.push_back("end"); }
  };
  // Includes an empty part, so an empty list in the middle of a batch must change nothing.
  const std::vector<std::vector<std::string>> parts = {
      {"F 0x0000FF", "H 0x00FF00"}, {}, {"S 2", "P I 1 1 AB"}, {"1 2400 8000 x", "B 1"}};
  // Concatenates the parts in order, giving the one-piece batch to compare with.
  auto whole = [&] {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }();
  std::vector<std::string> wholeTrace, partsTrace;
  Effects wholeEffects, partsEffects;
  TScreen one(RecordingCanvases(wholeTrace), wholeEffects),
      inParts(RecordingCanvases(partsTrace), partsEffects);
  one.RunBatch(whole);
  // The three calls are used in order: BeginBatch, then any number of RunBatchPart calls, then a
  // single EndBatch.
  inParts.BeginBatch();
  for (const auto& p : parts) inParts.RunBatchPart(p);
  inParts.EndBatch();
  EXPECT_EQ(partsTrace, wholeTrace);
  EXPECT_EQ(partsEffects.calls, wholeEffects.calls);
  EXPECT_EQ(partsEffects.calls.back(), "end");

  partsTrace.clear();
  partsEffects.calls.clear();
  inParts.BeginBatch();
  inParts.RunBatchPart({"B 2"});
  // The bad line throws and "B 3" after it is skipped. The next part, with "B 4" and "C", must
  // then run nothing at all.
  EXPECT_THROW(inParts.RunBatchPart({"2 1-2 0 0 0 1", "B 3"}), platform::EConvertError);
  inParts.RunBatchPart({"B 4", "C"});
  // The batch still ends exactly once after the error.
  inParts.EndBatch();
  EXPECT_EQ(partsEffects.calls, (std::vector<std::string>{"beep 2", "end"}));
  EXPECT_TRUE(partsTrace.empty());
  // An event without lines starts no batch: nothing ends.
  inParts.BeginBatch();
  inParts.RunBatchPart({});
  inParts.EndBatch();
  EXPECT_EQ(partsEffects.calls.back(), "end");
  EXPECT_EQ(partsEffects.calls.size(), 2u);
}

TEST(Screen, LastBatchIsRepaintedOnANewPicture) {
  Fixture f;
  // The batch is kept as LastBatch, beep included.
  f.Run({"B 1", "P N 1 1 a"});
  f.trace.clear();
  f.scr.ProcessCommands(f.scr.LastBatch());  // no new batch: nothing happens
  EXPECT_TRUE(f.trace.empty());
  // Width 480 gives factor 4, so the replay fills 960x680 and draws the text with a 40-point font
  // in 32-pixel cells.
  f.scr.CreateScreenBitmap(480);
  f.scr.RepaintLastBatch();
  EXPECT_EQ(f.trace, (Trace{"fill 0,0 960,680 FFFFFF",
                            "text 0,0 'a' Courier New 40 font 0 brush FFFFFF cell 32"}));
  EXPECT_EQ(f.effects.calls.back(), "beep 1");  // replay runs every command again
  // An event without a complete line still replaces the last batch.
  f.Run({});
  EXPECT_TRUE(f.scr.LastBatch().empty());
}

// The text returned by onSignature is queued after "X". With no callback set, "K#C" is queued
// instead, and the text after "X" plays no part.
TEST(Screen, SignatureAnswersAndABatchArrivingMeanwhileRunsAtOnce) {
  Fixture f;
  f.effects.onSignature = [] { return std::string("Qk0="); };
  f.Run({"X"});
  f.effects.onSignature = nullptr;
  f.Run({"X ignored"});
  EXPECT_EQ(f.effects.queued, (std::vector<std::string>{"XQk0=\n", "K#C\n"}));

  // While the dialog is open a short batch arrives and runs; the first batch
  // then goes on with its own lines and its own colours.
  Fixture g;
  // This runs while the outer batch is stopped on "X". It runs a nested batch and recreates the
  // picture, and the fill at the head of the trace comes from inside this callback.
  g.effects.onSignature = [&g] {
    g.scr.ReceiveBatch({"F 0x0000FF"});
    g.scr.CreateScreenBitmap(240);  // and the form is resized
    return std::string();
  };
  // The outer batch keeps its green font colour (FF00) for "a" and "b", even though the nested
  // batch set blue.
  g.Run({"F 0x00FF00", "X", "P N 1 1 a", "P N 2 2 b"});
  EXPECT_EQ(g.trace, (Trace{"fill 0,0 240,170 FFFFFF",
                            "text 0,0 'a' Courier New 10 font FF00 brush FFFFFF cell 8",
                            "text 8,9 'b' Courier New 10 font FF00 brush FFFFFF cell 8"}));
  // The nested batch, which ended last, is the one kept as LastBatch.
  EXPECT_EQ(g.scr.LastBatch(), std::vector<std::string>{"F 0x0000FF"});
}
