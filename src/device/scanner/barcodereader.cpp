#include "device/scanner/barcodereader.h"

#include <cstring>
#include <filesystem>
#include <mutex>

#include "device/barcode/barcodeclass.h"
#include "device/scanner/beeps.h"
#include "platform/dynlib.h"
#include "platform/qt/postkeys.h"
#include "texts/exceptionlog.h"
#include "texts/log.h"

namespace device {

namespace {

using InitScannerFn = int32_t (*)();
using FinishScannerFn = void (*)();
using RegisterCallBackFn = void (*)(TScanCallback);

// The binding is written on the user-interface thread (load, finalization)
// and only read by the adapter's calls in between.
struct Binding {
  platform::DynLib library;
  InitScannerFn init = nullptr;
  FinishScannerFn finish = nullptr;
  RegisterCallBackFn register_callback = nullptr;
  bool started = false;    // InitScanner succeeded and FinishScanner has not run since
  bool finalized = false;  // FinalizeReader ran after the last load

  void Clear() {
    init = nullptr;
    finish = nullptr;
    register_callback = nullptr;
    started = false;
    library.Close();
  }
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

// Frees the adapter at exit when the program did not. Created on the first
// load after the binding and the program file name have been built, so it is
// destroyed before the things it uses.
struct FinalizeAtExit {
  ~FinalizeAtExit() { FinalizeReader(); }
};

// TEXT up to its first zero byte, at most LIMIT characters.
std::string ReadText(const char* text, size_t limit) {
  if (text == nullptr) return {};
  return std::string(text, ::strnlen(text, limit));
}

}  // namespace

std::string LoggedCode(const std::string& code) {
  // Recognised before anything is written: the administrator password and
  // configuration codes (a host address, a site's signed codes) never reach
  // the log, only their kind does.
  TBarcodeClass barcode;
  barcode.SetCode(code);
  switch (barcode.Kind) {
    case TBarcodeClass::kAdminPassword:
      return "<administrator password>";
    case TBarcodeClass::kConfigCode:
      return "<configuration code>";
    default:
      return code;
  }
}

std::string ReaderLibraryName() {
  return DeviceLibraryLoaded() ? "readerdenso.dll" : "readersymbol.dll";
}

void LoadReader() {
  Binding& b = TheBinding();
  if (b.started) FinishScanner();  // its thread must not outlive the library
  b.Clear();
  b.finalized = false;
  const std::string path = platform::ProgramLibraryPath(ReaderLibraryName());
  static FinalizeAtExit finalize_at_exit;

  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  if (!b.library.Open(path)) {
    texts::Log("Reader dll " + b.library.ErrorText(), 1);
    return;
  }
  b.init = reinterpret_cast<InitScannerFn>(b.library.Symbol("InitScanner"));
  b.finish = reinterpret_cast<FinishScannerFn>(b.library.Symbol("FinishScanner"));
  b.register_callback = reinterpret_cast<RegisterCallBackFn>(b.library.Symbol("RegisterCallBack"));
  if (b.init == nullptr || b.finish == nullptr || b.register_callback == nullptr) {
    texts::Log("Reader dll " + b.library.ErrorText(), 1);
    b.Clear();
  }
}

bool ReaderLoaded() {
  return TheBinding().library.IsOpen();
}

int32_t InitScanner() {
  Binding& b = TheBinding();
  if (!ReaderLoaded()) return 0;
  const int32_t result = b.init();
  if (result != 0) b.started = true;
  return result;
}

void FinishScanner() {
  Binding& b = TheBinding();
  if (!ReaderLoaded()) return;
  b.finish();
  b.started = false;
}

void RegisterCallBack(TScanCallback callback) {
  if (ReaderLoaded()) TheBinding().register_callback(callback);
}

namespace {

// The scan as the log and the window in front get it.
void ReportScan(const char* read_code, const char* kind, const char* err_msg) {
  const std::string code = ReadText(read_code, 51);
  const std::string kind_text = ReadText(kind, 21);
  const std::string error = ReadText(err_msg, 51);
  texts::Log("CallBack Barcode, ReadCode:" + LoggedCode(code) + ", Kind:" + kind_text +
                 ", ErrMsg:" + error,
             1);
  if (!code.empty()) platform::PostTypedText("|" + code + "|");
  if (!error.empty()) texts::Log("Barcodereader error:" + error, 0);
}

}  // namespace

void ScanCallback(const char* read_code, const char* kind, const char* err_msg) {
  // Called by the adapter, often on its own thread: nothing may unwind into it.
  RunReported([&] { ReportScan(read_code, kind, err_msg); });
}

void StartScanner() {
  LoadReader();
  if (!ReaderLoaded()) {
    texts::Log("Reader dll not loaded", 1);
    return;
  }
  if (InitScanner() != 0) {
    RegisterCallBack(&ScanCallback);
  } else {
    texts::Log("OpenScanner Failed", 1);
  }
}

void StopScanner() {
  if (ReaderLoaded()) FinishScanner();
}

void FinalizeReader() {
  Binding& b = TheBinding();
  if (b.finalized) return;
  b.finalized = true;
  texts::Log("finalization barcodereader", 1);
  if (!ReaderLoaded()) return;
  if (b.started) FinishScanner();
  b.Clear();
}

}  // namespace device
