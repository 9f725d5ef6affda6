/*
 * Records and reports where errors come from. An Exception captures the raw return addresses of
 * its caller chain when it is built, and StackTrace turns them into text through SymboliseStack
 * each time it is asked. CaptureStack asks backtrace for a few extra slots and drops its own frame
 * plus the requested skip count. DescribeException builds the "Name: message" line that reports
 * print, using the virtual ClassName for Exception subclasses and the demangled runtime type for
 * any other exception.
 */
#include "platform/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {

Exception::Exception(std::string message)
    : message_(std::move(message)), frames_(CaptureStack(1)) {}

std::vector<std::string> Exception::StackTrace() const {
  return SymboliseStack(frames_);
}

std::vector<void*> CaptureStack(int skip, int max) {
  // The extra skip + 1 slots hold the frames dropped below, so up to max frames remain; with the
  // defaults 49 slots are asked for.
  std::vector<void*> frames(static_cast<size_t>(max + skip + 1));
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  // A stack with nothing beyond the dropped frames yields an empty list.
  if (n <= skip + 1) return {};
  frames.resize(static_cast<size_t>(n));
  frames.erase(frames.begin(), frames.begin() + skip + 1);
  return frames;
}

std::vector<std::string> SymboliseStack(const std::vector<void*>& frames) {
  std::vector<std::string> out;
  if (frames.empty()) return out;
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
  for (size_t i = 0; i < frames.size(); ++i) {
    // When backtrace_symbols fails, every frame reads "?".
    std::string line = symbols ? symbols.get()[i] : "?";
    // "file(mangled+0x12) [0x...]": demangle the symbol part when there is one.
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // plus > open + 1 requires a non-empty name, so a frame printed as "prog(+0x12)" is left as it
    // is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
      // A name that is not a mangled C++ name, such as "main", fails demangling and stays as
      // printed.
      if (status == 0 && demangled) line.replace(open + 1, plus - open - 1, demangled.get());
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string DescribeException(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) {
    return std::string(own->ClassName()) + ": " + own->Message();
  }
  int status = 0;
  const char* raw = typeid(e).name();
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
  return std::string(status == 0 && demangled ? demangled.get() : raw) + ": " + e.what();
}

}  // namespace platform
