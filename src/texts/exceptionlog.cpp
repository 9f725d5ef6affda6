#include "texts/exceptionlog.h"

#include "platform/error.h"
#include "texts/log.h"

std::string ExceptionReport(const std::exception* error) {
  std::string text = "Program exception! \r\nStacktrace:\r\n\r\n";
  std::vector<std::string> frames;
  if (error) {
    std::string described = platform::DescribeException(*error);
    std::string cls = described.substr(0, described.find(": "));
    text += "Exception class: " + cls + "\r\n";
    text += "Message: " + std::string(error->what()) + "\r\n";
    if (auto* own = dynamic_cast<const platform::Exception*>(error)) frames = own->StackTrace();
  }
  if (frames.empty()) {
    // No recorded stack: the handler's own position is the best we have.
    frames = platform::SymboliseStack(platform::CaptureStack(1, 31));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += frames[i];
  }
  return text;
}

void WriteExceptionReport(const std::exception* error) {
  texts::Log(ExceptionReport(error), 0);
}

void ReportCurrentException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      WriteExceptionReport(&e);
    } catch (...) {
      WriteExceptionReport(nullptr);
    }
  } catch (...) {
    // The log itself failed (out of memory, say): nothing more can be done.
  }
}
