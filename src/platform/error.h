// Error base type of the terminal: every error we raise records where it came
// from, so the application's exception handler can write a stack trace.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The class name as the exception report prints it ("EConvertError").
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // Symbolised frames, innermost first; resolved on first use.
  std::vector<std::string> StackTrace() const;

 private:
  std::string message_;
  std::vector<void*> frames_;
};

// Declares a subclass that only differs by its name.
#define PLATFORM_DECLARE_ERROR(Name, Base)                            \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  };

// Raised when a text does not convert to a number.
PLATFORM_DECLARE_ERROR(EConvertError, Exception)

// Name and message of any exception, for reports: "EConvertError: ...".
std::string DescribeException(const std::exception& e);

// The calling thread's stack, innermost first, without this function's frame
// and the SKIP frames above it; at most MAX frames.
std::vector<void*> CaptureStack(int skip = 0, int max = 48);
// Frames as text, one line each ("file(function+0x12) [0x...]"), with C++
// names demangled.
std::vector<std::string> SymboliseStack(const std::vector<void*>& frames);

}  // namespace platform
