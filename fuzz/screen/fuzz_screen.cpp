// Arbitrary host bytes as receive events: decoding, interpretation and
// painting must never crash, hang or grow without bound. The input also
// decides the picture size, the indicator colour and where "X" lets another
// batch run while its dialog is open.
#include <fuzzer/FuzzedDataProvider.h>

#include <QGuiApplication>
#include <memory>

#include "core/protocol/protocol.h"
#include "core/screen/imagecanvas.h"
#include "core/screen/screen.h"
#include "platform/error.h"

namespace {

// Never destroyed: Qt must not be torn down by static destructors.
QGuiApplication* g_app = nullptr;

class FuzzEffects : public screen::TScreenEffects {
 public:
  FuzzedDataProvider* data = nullptr;
  screen::TScreen* scr = nullptr;
  protocol::TReceiveDecoder* decoder = nullptr;
  int depth = 0;

  std::string CaptureSignature() override {
    // Like an open dialog: another event may arrive and run, or the form
    // may be resized, before the dialog returns.
    if (depth < 3 && data->remaining_bytes() > 0) {
      ++depth;
      if (data->ConsumeBool()) scr->CreateScreenBitmap(data->ConsumeBool() ? 960 : 240);
      RunEvent(data->ConsumeRandomLengthString(512));
      --depth;
    }
    return data->remaining_bytes() > 0 && data->ConsumeBool() ? "Qk0=" : "";
  }

  void RunEvent(const std::string& bytes) {
    try {
      scr->ReceiveBatch(decoder->Decode(bytes));
    } catch (const platform::Exception&) {
      // A conversion error ends the batch; the next one starts clean.
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fuzz_screen";
  static char* argv[] = {name, nullptr};
  g_app = new QGuiApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  FuzzEffects effects;
  screen::TScreen scr(screen::TImageCanvas::Factory(), effects);
  protocol::TReceiveDecoder decoder;
  effects.data = &data;
  effects.scr = &scr;
  effects.decoder = &decoder;
  static const screen::TColor leds[] = {0, 255, 65535, 32768, 16777215};
  scr.SetLedColor(leds[data.ConsumeIntegralInRange<size_t>(0, 4)]);
  scr.CreateScreenBitmap(data.ConsumeBool() ? 960 : 240);
  while (data.remaining_bytes() > 0) {
    effects.RunEvent(data.ConsumeRandomLengthString(4096));
    if (data.remaining_bytes() > 0 && data.ConsumeIntegral<uint8_t>() == 0) scr.RepaintLastBatch();
  }
  return 0;
}
