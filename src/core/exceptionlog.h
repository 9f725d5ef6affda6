// The exception report: an error that no handler caught goes to the log with
// its class, message and stack, and the program carries on.
#pragma once

#include <exception>
#include <string>

// The report's text (lines separated by CR LF); error may be null.
std::string ExceptionReport(const std::exception* error);
// Writes the report at level 0.
void WriteExceptionReport(const std::exception* error);
