// vorlickctl replay: renders recorded host receive events into a PNG, and
// prints what the terminal would do besides drawing.
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "command.h"
#include "core/imagecanvas.h"
#include "core/screen.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/qt/headless.h"

namespace vorlickctl {
namespace {

class PrintingEffects : public screen::TScreenEffects {
 public:
  void InputModeChanged(uint8_t mode) override { std::cout << "inputmode " << int(mode) << "\n"; }
  void HostButton(int32_t number, const screen::TRect& b, std::string_view caption) override {
    std::cout << "button " << number << " " << b.Left << " " << b.Top << " "
              << int64_t{b.Right} - b.Left << " " << int64_t{b.Bottom} - b.Top << " " << caption
              << "\n";
  }
  void Beep(int32_t mode) override { std::cout << "beep " << mode << "\n"; }
  void UpdateCommand(std::string_view params) override {
    // Server and user only: the password is never shown.
    auto first = params.find(';');
    auto second = first == std::string_view::npos ? first : params.find(';', first + 1);
    std::string_view server = params.substr(0, first);
    std::string_view user = first == std::string_view::npos
                                ? std::string_view()
                                : params.substr(first + 1, second == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : second - first - 1);
    std::cout << "update " << server << ";" << user << ";***\n";
  }
  std::string CaptureSignature() override {
    std::cout << "signature\n";
    return {};
  }
  void QueueMessage(std::string) override {}
};

int Run(const Invocation& call) {
  Args args = call.args;
  const std::string factorText = call.Value("factor", "1");
  const std::string ledText = call.Value("led", "0");
  if (args.size() < 2) return UsageError("replay", "give at least one STREAM file and OUT.png");
  if (factorText != "1" && factorText != "4") {
    return UsageError("replay", "--factor must be 1 or 4, not '" + factorText + "'");
  }
  int32_t led = 0;
  if (!platform::TryStrToInt(ledText, led)) {
    return UsageError("replay", "--led needs a decimal colour value, not '" + ledText + "'");
  }
  std::string out = args.back();
  args.pop_back();

  std::vector<std::string> events;
  for (const auto& path : args) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "vorlickctl replay: cannot read '" << path
                << "': check the path and its permissions\n";
      return kExitUsage;
    }
    events.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  platform::PrepareHeadlessQt();
  int argc = 1;
  char name[] = "vorlickctl";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  PrintingEffects effects;
  screen::TScreen scr(screen::TImageCanvas::Factory(), effects);
  scr.SetLedColor(static_cast<screen::TColor>(led));
  scr.CreateScreenBitmap(factorText == "4" ? 4 * screen::TScreen::kBaseWidth
                                           : screen::TScreen::kBaseWidth);
  protocol::TReceiveDecoder decoder;
  for (const auto& bytes : events) {
    try {
      scr.ReceiveBatch(decoder.Decode(bytes));
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << platform::DescribeException(e) << "\n";
    }
  }
  auto& canvas = static_cast<screen::TImageCanvas&>(scr.Picture());
  if (!canvas.Image().save(QString::fromStdString(out), "PNG")) {
    std::cerr << "vorlickctl replay: cannot write '" << out
              << "': check that the folder exists and is writable\n";
    return kExitFailed;
  }
  std::cout << out << "\n";
  return kExitOk;
}

VORLICKCTL_COMMAND("replay", "[--factor 1|4] [--led N] STREAM... OUT.png",
                   "render recorded host receive events (one file each) into a PNG picture",
                   {{"factor", "1|4", "host units per pixel factor of the display (default 1)"},
                    {"led", "N", "connection indicator colour while replaying (default 0)"}},
                   &Run);

}  // namespace
}  // namespace vorlickctl
