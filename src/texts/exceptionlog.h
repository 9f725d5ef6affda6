// The exception report: an error that no handler caught goes to the log with
// its class, message and stack, and the program carries on.
//
// Every place where outside input enters a handler (data from the host, a
// scan, a key, a timer, a dialog's button) runs the handler through
// RunReported, so that an exception never unwinds through the frames of Qt,
// of a socket or of a scanner adapter that called the handler. The
// application's own last-resort handler writes the same report.
#pragma once

#include <exception>
#include <string>
#include <utility>

// The report's text (lines separated by CR LF); error may be null.
std::string ExceptionReport(const std::exception* error);
// Writes the report at level 0.
void WriteExceptionReport(const std::exception* error);
// Writes the report of the exception being handled (call inside a catch
// block). Never throws: a report that cannot be written is lost.
void ReportCurrentException() noexcept;

// Runs HANDLER; an exception it throws is reported and ends there. True when
// the handler returned normally.
template <class Fn>
bool RunReported(Fn&& handler) noexcept {
  try {
    std::forward<Fn>(handler)();
    return true;
  } catch (...) {
    ReportCurrentException();
  }
  return false;
}

// HANDLER wrapped for a signal connection: connect(b, &X::clicked, this,
// Reported([this] { ... })). The wrapper takes no signal arguments.
template <class Fn>
auto Reported(Fn handler) {
  return [handler = std::move(handler)]() mutable { RunReported(handler); };
}
