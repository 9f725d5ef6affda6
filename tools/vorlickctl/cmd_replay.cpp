// vorlickctl replay: renders recorded host receive events into a PNG, prints
// what the terminal would do besides drawing, and warns about what is almost
// certainly a host bug. vorlickctl lint: the warnings alone, for a host
// project's CI.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "command.h"
#include "core/screen/formlayout.h"
#include "core/screen/imagecanvas.h"
#include "core/screen/screen.h"
#include "core/screen/screencheck.h"
#include "hostkit/hostkit.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/qt/headless.h"
#include "platform/qt/qtext.h"

namespace vorlickctl {
namespace {

class PrintingEffects : public screen::TScreenEffects {
 public:
  explicit PrintingEffects(bool quiet) : quiet_(quiet) {}
  void InputModeChanged(uint8_t mode) override { Say() << "inputmode " << int(mode) << "\n"; }
  void HostButton(int32_t number, const screen::TRect& b, std::string_view caption) override {
    Say() << "button " << number << " " << b.Left << " " << b.Top << " "
          << int64_t{b.Right} - b.Left << " " << int64_t{b.Bottom} - b.Top << " " << caption
          << "\n";
  }
  void Beep(int32_t mode) override { Say() << "beep " << mode << "\n"; }
  void UpdateCommand(std::string_view params) override {
    // Server and user only: the password is never shown.
    auto first = params.find(';');
    auto second = first == std::string_view::npos ? first : params.find(';', first + 1);
    std::string_view server = params.substr(0, first);
    std::string_view user =
        first == std::string_view::npos
            ? std::string_view()
            : params.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                        : second - first - 1);
    Say() << "update " << server << ";" << user << ";***\n";
  }
  std::string CaptureSignature() override {
    Say() << "signature\n";
    return {};
  }
  void QueueMessage(std::string) override {}

 private:
  std::ostream& Say() { return quiet_ ? sink_ : std::cout; }
  bool quiet_;
  std::ostringstream sink_;
};

// The form at its size: head strip, the picture stretched into the display
// area, input line, function buttons, and the host buttons where the
// terminal puts them (on top of everything).
QImage DrawForm(const screen::TFormLayout& l, const QImage& picture, screen::TColor led,
                const std::vector<screen::TCheckedButton>& buttons) {
  auto rect = [](const screen::TRect& r) {
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  };
  QImage form(l.width, l.height, QImage::Format_RGB32);
  form.fill(Qt::white);
  QPainter p(&form);
  QFont caption;
  caption.setPixelSize(13);
  caption.setBold(true);
  auto button = [&](const QRect& r, const QString& text, bool bold) {
    p.setPen(QColor(112, 112, 112));
    p.setBrush(QColor(225, 225, 225));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QFont font;
    font.setPixelSize(12);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, text);
  };
  if (l.head.Right > l.head.Left) {
    p.fillRect(rect(l.head), Qt::blue);
    p.setFont(caption);
    p.setPen(Qt::white);
    p.drawText(QRect(5, 3, l.led.Left - 5, 16), Qt::AlignLeft | Qt::AlignVCenter,
               "Marbeck Vorlick");
    p.setPen(Qt::black);
    p.setBrush(screen::ToQColor(led));
    p.drawRect(rect(l.led).adjusted(0, 0, -1, -1));
    button(rect(l.setup), "S", false);
    button(rect(l.close), "X", true);
  }
  // The picture where the layout puts it; the rest of the display area (kept
  // in proportion) in the colour of its bottom-left corner, as the terminal
  // shows it.
  if (!picture.isNull()) p.fillRect(rect(l.display), picture.pixelColor(0, picture.height() - 1));
  p.setRenderHint(QPainter::SmoothPixmapTransform,
                  picture.width() > l.picture.Right - l.picture.Left);
  p.drawImage(rect(l.picture), picture);
  p.fillRect(rect(l.input), QColor(35, 252, 46));
  if (l.keys.Right > l.keys.Left) button(rect(l.keys), "Keyboard", false);
  p.fillRect(rect(l.panel), QColor(240, 240, 240));
  static const char* names[8] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "Enter"};
  for (size_t i = 0; i < 8; ++i) button(rect(l.functionButtons[i]), names[i], true);
  for (const auto& b : buttons) button(rect(b.bounds), platform::ToQString(b.caption), false);
  return form;
}

int Run(const Invocation& call, bool lint) {
  const char* name = lint ? "lint" : "replay";
  Args args = call.args;
  const std::string factorText = call.Value("factor", "1");
  const std::string ledText = call.Value("led", "0");
  if (args.size() < (lint ? 1u : 2u)) {
    return UsageError(
        name, lint ? "give at least one STREAM file" : "give at least one STREAM file and OUT.png");
  }
  if (factorText != "1" && factorText != "4") {
    return UsageError(name, "--factor must be 1 or 4, not '" + factorText + "'");
  }
  int32_t led = 0;
  if (!platform::TryStrToInt(ledText, led)) {
    return UsageError(name, "--led needs a decimal colour value, not '" + ledText + "'");
  }
  std::string out;
  if (!lint) {
    out = args.back();
    args.pop_back();
  }

  platform::PrepareHeadlessQt();
  int argc = 1;
  char argv0[] = "vorlickctl";
  char* argv[] = {argv0, nullptr};
  QGuiApplication app(argc, argv);

  PrintingEffects effects(lint);
  screen::TScreen scr(screen::TImageCanvas::Factory(), effects);
  scr.SetLedColor(static_cast<screen::TColor>(led));
  // The form at its design size; a display wider than 260 pixels gives factor 4.
  const bool wide = factorText == "4";
  const auto pictureLayout = call.Has("proportional") ? screen::TPictureLayout::Proportional
                                                      : screen::TPictureLayout::Stretch;
  using L = screen::TFormLayout;
  const screen::TFormLayout layout =
      screen::MainFormLayout(wide ? 480 : L::kDesignWidth, wide ? 640 : L::kDesignClientHeight,
                             true, false, L::kMenuBarHeight, 0, pictureLayout);
  scr.CreateScreenBitmap(layout.display.Right - layout.display.Left);
  screen::TImageCanvas metrics(1, 1);
  screen::TStreamChecker checker(
      scr, layout, [&metrics](const screen::TFontState& font) { return metrics.TextHeight(font); });
  protocol::TReceiveDecoder decoder;

  // One receive event per file, or per block of a script file; findings
  // name the file and its line. A file is read when its turn comes, and only
  // its place is kept.
  struct Event {
    std::string path;
    std::vector<size_t> sourceLines;  // empty: line i of the event is line i of the file
  };
  std::vector<Event> events;
  auto where = [&](const screen::TFinding& f) {
    const Event& e = events[f.event - 1];
    size_t line = f.line;
    if (!e.sourceLines.empty()) {
      line = f.line <= e.sourceLines.size() ? e.sourceLines[f.line - 1] : e.sourceLines.back();
    }
    return e.path + ":" + std::to_string(line) + ": event " + std::to_string(f.event) + ": ";
  };
  size_t reported = 0;
  auto report = [&] {
    std::cout.flush();
    for (; reported < checker.Findings().size(); ++reported) {
      const auto& f = checker.Findings()[reported];
      std::cerr << where(f) << f.message << "\n";
    }
  };
  // Each event is read, decoded, checked and drawn in parts, so a stream
  // far larger than any batch a terminal gets needs little memory.
  constexpr size_t kPartBytes = 1 << 20;
  constexpr size_t kTailKept = 256;
  protocol::TEventTextDecoder eventText;
  size_t lastLines = 0;   // lines of the last event
  std::string tailStart;  // the start of the last event's text after its last LF
  size_t tailBytes = 0;   // and its length
  // The line in hand, as the terminal's decoder keeps it across parts and
  // events: its length and start, and the lines ended so far in the event.
  size_t lineBytes = 0;
  std::string lineHead;
  size_t linesEnded = 0;
  auto noteOverlong = [&](std::string_view text) {
    for (size_t start = 0; start < text.size();) {
      const size_t lf = text.find('\n', start);
      const size_t end = lf == std::string_view::npos ? text.size() : lf;
      lineHead.append(text.substr(
          start, std::min(end - start, kTailKept - std::min(kTailKept, lineHead.size()))));
      lineBytes += end - start;
      if (lf == std::string_view::npos) break;
      ++linesEnded;
      if (lineBytes > protocol::TReceiveDecoder::kMaxCarry) {
        checker.OverlongLine(events.size(), linesEnded, lineHead, lineBytes);
      }
      lineBytes = 0;
      lineHead.clear();
      start = lf + 1;
    }
  };
  auto beginEvent = [&](std::string path, std::vector<size_t> sourceLines) {
    events.push_back({std::move(path), std::move(sourceLines)});
    linesEnded = 0;
    lastLines = 0;
    tailStart.clear();
    tailBytes = 0;
    checker.BeginBatch(events.size());
    scr.BeginBatch();
  };
  auto noteTail = [&](std::string_view text) {
    if (const size_t lf = text.rfind('\n'); lf != std::string_view::npos) {
      tailStart.clear();
      tailBytes = 0;
      text.remove_prefix(lf + 1);
    }
    tailStart.append(text.substr(0, kTailKept - std::min(kTailKept, tailStart.size())));
    tailBytes += text.size();
  };
  auto runPart = [&](const std::string& text) {
    noteTail(text);
    noteOverlong(text);
    std::vector<std::string> lines = decoder.DecodeText(text);
    lastLines += lines.size();
    checker.BatchPart(lines);
    report();
    try {
      scr.RunBatchPart(lines);
    } catch (const std::exception& e) {
      if (!lint) {
        std::cout.flush();
        std::cerr << platform::DescribeException(e) << "\n";
      }
    }
  };
  auto endEvent = [&] {
    runPart(eventText.Finish());
    checker.EndBatch();
    report();
    scr.EndBatch();
  };
  const bool script = call.Has("script");
  std::vector<char> buffer;
  for (const auto& path : args) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "vorlickctl " << name << ": cannot read '" << path
                << "': check the path and its permissions\n";
      return kExitFailed;
    }
    if (!script) {
      beginEvent(path, {});
      buffer.resize(kPartBytes);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
             in.gcount() > 0) {
        runPart(eventText.Next(std::string_view(buffer.data(), static_cast<size_t>(in.gcount()))));
      }
      if (in.bad()) {
        std::cerr << "vorlickctl " << name << ": reading '" << path
                  << "' failed: check the file and the disk\n";
        return kExitFailed;
      }
      endEvent();
      continue;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto blocks = hostkit::ParseScript(bytes);
    bytes = {};
    if (blocks.empty()) {
      std::cerr << "vorlickctl " << name << ": the script '" << path
                << "' holds no command line: write blocks of lines, separated by blank lines\n";
      return kExitFailed;
    }
    for (auto& b : blocks) {
      beginEvent(path, std::move(b.sourceLines));
      runPart(eventText.Next(b.bytes));
      b.bytes = {};
      endEvent();
    }
  }
  if ((tailBytes > 0 || decoder.Pending() > 0) && !events.empty()) {
    // Kept by the decoder while it waits for the line's end; dropped when
    // longer than it keeps.
    const bool dropped = decoder.Pending() == 0;
    if (dropped) {
      checker.UnfinishedLine(events.size(), lastLines + 1, tailStart, true, tailBytes);
    } else {
      checker.UnfinishedLine(events.size(), lastLines + 1, decoder.PendingText());
    }
    report();
  }
  // A finding that came again is listed once; how often, at the end.
  for (const auto& f : checker.Findings()) {
    if (f.repeats > 0) {
      std::cerr << where(f) << std::to_string(f.repeats)
                << " more findings like this one: " << f.message << "\n";
    }
  }
  if (lint) return checker.Findings().empty() ? kExitOk : kExitFailed;

  auto& canvas = static_cast<screen::TImageCanvas&>(scr.Picture());
  QImage image = call.Has("form") ? DrawForm(layout, canvas.Image(),
                                             static_cast<screen::TColor>(led), checker.Buttons())
                                  : canvas.Image();
  if (!image.save(QString::fromStdString(out), "PNG")) {
    std::cerr << "vorlickctl replay: cannot write '" << out
              << "': check that the folder exists and is writable\n";
    return kExitFailed;
  }
  std::cout << out << "\n";
  return kExitOk;
}

int Replay(const Invocation& call) {
  return Run(call, false);
}
int Lint(const Invocation& call) {
  return Run(call, true);
}

const Option kFactor{"factor", "1|4",
                     "1: a 240-pixel display; 4: a display wider than 260 pixels (default 1)"};

const Option kProportional{
    "proportional", nullptr,
    "the terminal keeps the picture in proportion ([Scanner] PictureLayout=Proportional); "
    "default: stretched over the display area"};

const Option kScript{"script", nullptr,
                     "the files are vorlick-host scripts: each block is one receive event"};

VORLICKCTL_COMMAND(
    "replay", "[--form] [--script] [--factor 1|4] [--proportional] [--led N] STREAM... OUT.png",
    "render recorded host receive events (one file each) into a PNG; warn about host bugs",
    {{"form", nullptr,
      "draw the whole form (240 x 339, or 480 x 640 with --factor 4) with its host buttons, "
      "not only the picture"},
     kFactor,
     kProportional,
     kScript,
     {"led", "N", "connection indicator colour while replaying (default 0: grey background)"}},
    &Replay);

VORLICKCTL_COMMAND(
    "lint", "[--script] [--factor 1|4] [--proportional] STREAM...",
    "print only the warnings about host bugs in recorded receive events; exit 1 when there are any",
    {kFactor, kProportional, kScript}, &Lint);

}  // namespace
}  // namespace vorlickctl
