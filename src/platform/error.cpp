#include "platform/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {

namespace {
constexpr int kMaxFrames = 48;
}

Exception::Exception(std::string message) : message_(std::move(message)) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // Skip this constructor's own frame.
  if (n > 1) frames_.assign(frames + 1, frames + n);
}

std::vector<std::string> Exception::StackTrace() const {
  std::vector<std::string> out;
  if (frames_.empty()) return out;
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size())), &std::free);
  for (size_t i = 0; i < frames_.size(); ++i) {
    std::string line = symbols ? symbols.get()[i] : "?";
    // "file(mangled+0x12) [0x...]": demangle the symbol part when there is one.
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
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
