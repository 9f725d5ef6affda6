// The main form's part of the support file: the form and the host's picture
// as PNG files, and the host's last batches as stream files that
// "vorlickctl replay" turns into the same picture, checked here by
// replaying them before the file is written.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPushButton>
#include <cstdio>
#include <sstream>

#include "core/protocol/protocol.h"
#include "core/screen/imagecanvas.h"
#include "core/terminal/uterm.h"
#include "platform/error.h"
#include "platform/progfile.h"
#include "platform/qt/qtext.h"
#include "texts/log.h"

namespace {

bool GreyStart(protocol::TColor led) {
  return led == screen::kLedNoNetwork || led == screen::kLedNoConnection;
}

std::string Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The host units that land on picture pixel P (CellToPixel rounds toward
// zero): the one nearest zero of them.
int64_t HostUnits(int32_t p, int64_t pixelsPerRange, int64_t range) {
  const int64_t a = p < 0 ? -int64_t{p} : p;
  const int64_t units = (a * range + pixelsPerRange - 1) / pixelsPerRange;
  return p < 0 ? -units : units;
}

std::string Name(size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04zu.stream", n);
  return text;
}

}  // namespace

void TTermN::KeepHostBatch(const std::vector<std::string>& lines) {
  FHostBatches.Add(lines,
                   {GreyStart(FScreen->LedColor()), FScreen->AntiAlias(), FScreen->PenWidth()});
}

std::string TTermN::WriteSupportFile(std::string* error) {
  support::TLiveParts live;
  live.formPng = Png(grab().toImage());
  auto& picture = static_cast<screen::TImageCanvas&>(FScreen->Picture());
  live.picturePng = Png(picture.Image());

  const auto& batches = FHostBatches.Batches();
  const int32_t factor = FScreen->PictureFactor();
  // The replay runs every batch with one indicator colour: the newest
  // batch's. A batch that started on the other background gets an "H" line
  // of that background first, which is all the indicator decides.
  const bool grey = batches.empty() ? GreyStart(FScreen->LedColor()) : batches.back().start.grey;
  const protocol::TColor led = grey ? screen::kLedNoNetwork : screen::kLedConnected;
  size_t backgroundLines = 0;

  // First a file of our own: the host buttons the form has now (a button
  // stays until the program ends, so most were made before the first kept
  // batch; those the batches name again are reused, as on the form) and the
  // drawing state the first kept batch started with.
  std::string prologue;
  const int64_t w = int64_t{screen::TScreen::kBaseWidth} * factor * factor;
  const int64_t h = int64_t{screen::TScreen::kBaseHeight} * factor * factor;
  for (const auto& b : FHostButtons) {
    if (b.isNull()) continue;
    const QRect r = b->property("HostRect").toRect();
    prologue += "6 " + std::to_string(HostUnits(r.left(), w, 24000)) + " " +
                std::to_string(HostUnits(r.top(), h, 32000)) + " " +
                std::to_string(HostUnits(r.left() + r.width(), w, 24000)) + " " +
                std::to_string(HostUnits(r.top() + r.height(), h, 32000)) + " " +
                std::to_string(b->property("Tag").toInt()) + " " +
                platform::FromQString(b->text()) + "\n";
  }
  const support::THostBatches::TStart first =
      batches.empty() ? support::THostBatches::TStart{} : batches.front().start;
  if (first.antiAlias) prologue += "S 0\n";
  // A line drawn off the picture leaves the pen at the factor's width.
  if (first.penWidth != 1) prologue += "2 -24000 -32000 -24000 -32000 1\n";
  if (!prologue.empty()) live.stream.push_back({Name(0), prologue});

  size_t n = 0;
  for (const auto& b : batches) {
    std::string bytes = b.tooLarge ? support::BatchBytes(FScreen->LastBatch()) : b.bytes;
    if (b.start.grey != grey) {
      bytes = (b.start.grey ? "H 0x808080\n" : "H 0xFFFFFF\n") + bytes;
      ++backgroundLines;
    }
    live.stream.push_back({Name(++n), std::move(bytes)});
  }

  // The check: the files replayed here as the replay tool does it, one
  // receive event each, on a picture of the same factor.
  screen::TScreenEffects quiet;
  screen::TScreen replay(screen::TImageCanvas::Factory(), quiet);
  replay.CreateScreenBitmap(factor == 4 ? 261 : screen::TScreen::kBaseWidth);
  replay.SetLedColor(led);
  bool decodedAlike = true;
  for (const auto& f : live.stream) {
    protocol::TReceiveDecoder decoder;
    auto lines = decoder.Decode(f.bytes);
    if (support::BatchBytes(lines) != f.bytes) decodedAlike = false;
    try {
      replay.RunBatch(std::move(lines));
    } catch (const std::exception&) {
      // Ends that batch, as on the terminal.
    }
  }
  const QImage replayed = static_cast<screen::TImageCanvas&>(replay.Picture()).Image();
  const bool same = replayed == picture.Image();

  std::ostringstream about;
  const screen::TRect& d = FLayout.display;
  const screen::TRect& p = FLayout.picture;
  about << "The form is " << width() << " x " << height() << " pixels; the host's picture ("
        << picture.Width() << " x " << picture.Height() << ", factor " << factor << ") shows at "
        << p.Left << "," << p.Top << " size " << p.Right - p.Left << " x " << p.Bottom - p.Top
        << " in the display area at " << d.Left << "," << d.Top << " size " << d.Right - d.Left
        << " x " << d.Bottom - d.Top << " of form.png.\n\n"
        << "Replay (from the folder this file was unpacked in):\n"
        << "  vorlickctl replay --led " << led << (factor == 4 ? " --factor 4" : "")
        << (FLayout.pictureLayout == screen::TPictureLayout::Proportional ? " --proportional" : "")
        << " stream/*.stream picture-replay.png\n"
        << "gives picture.png; with --form it draws the whole form at its design size.\n\n";
  about << batches.size() << " host batch(es) kept";
  if (FHostBatches.DroppedBatches() > 0) {
    about << " (the last " << support::kKeptBatchBytes / 1024 << " KiB; "
          << FHostBatches.DroppedBatches() << " earlier batch(es) of this picture not kept)";
  } else {
    about << " (every batch since the picture was made)";
  }
  about << ".\n";
  if (!prologue.empty()) {
    about << "stream/0000.stream is not from the host: it makes the host buttons the form has "
             "and the drawing state the first kept batch started with.\n";
  }
  if (backgroundLines > 0) {
    about << backgroundLines
          << " batch file(s) begin with an added H line: the background they started on before "
             "the terminal showed itself connected.\n";
  }
  about << "Update commands (U) are kept without their password.\n";
  if (same && decodedAlike) {
    about << "Checked when written: the stream replays into picture.png exactly.\n";
  } else {
    about << "Checked when written: the stream does NOT replay into picture.png exactly"
          << (FHostBatches.DroppedBatches() > 0
                  ? ": what the dropped batches drew still shows and was not redrawn since"
                  : "")
          << (decodedAlike ? "" : "; a batch reads back differently (zero bytes in its text)")
          << ".\n";
  }
  live.about = about.str();

  std::string path;
  if (!support::WriteSupportFile(platform::ProgramFolder(), &live, &path, error)) return {};
  texts::Log("Support file written: " + path, 0);
  return path;
}
