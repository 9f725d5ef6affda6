// The barcode reader adapter: a small library of the device family, loaded
// at run time from the program folder, that owns the scan engine and reports
// every decoded code through ScanCallback.
//
// Adapter libraries export, with C linkage:
//   int32_t InitScanner(void);             non-zero: the scanner is open
//   void FinishScanner(void);              stops scanning; no callback after it
//   void RegisterCallBack(TScanCallback);  the function to report codes to
// "readerdenso.dll" is used on devices with the Denso device library (see
// beeps.h), "readersymbol.dll" on all others; on this platform both are
// ".so" files in the program folder.
//
// Calling rules: LoadReader once, from the user-interface thread, before the
// main form scans; the entries only while ReaderLoaded() is true. The main
// form uses StartScanner at creation and StopScanner at destruction, which
// follow these rules and write the log lines an administrator looks for.
#pragma once

#include <cstdint>
#include <string>

namespace device {

// Read code, kind and error message, each a zero-terminated 8-bit text.
using TScanCallback = void (*)(const char* read_code, const char* kind, const char* err_msg);

// File name of the adapter for this device (before the platform's extension).
std::string ReaderLibraryName();

// Loads the adapter library and binds its three entries. Leaves the reader
// unloaded when the file is missing, cannot be loaded or lacks an entry. A
// library loaded before is freed first.
void LoadReader();
bool ReaderLoaded();

// The adapter's entries; without a loaded adapter InitScanner returns 0 and
// the others do nothing.
int32_t InitScanner();
void FinishScanner();
void RegisterCallBack(TScanCallback callback);

// Reports one scan: logs it and types "|", the code and "|" into the window
// in front. May run on any thread; touches no form. At most 51 characters of
// the code and the error message and 21 of the kind are read, each up to its
// first zero byte; a null pointer reads as an empty text.
// The log line shows the administrator password and configuration codes by
// their kind only (LoggedCode).
void ScanCallback(const char* read_code, const char* kind, const char* err_msg);

// CODE as a log line may show it: "<administrator password>" or
// "<configuration code>" for those kinds, otherwise the code itself.
std::string LoggedCode(const std::string& code);

// Main form creation: LoadReader, then InitScanner and RegisterCallBack,
// logging "Reader dll not loaded" or "OpenScanner Failed" (level 1) when the
// terminal has to go on without a scanner.
void StartScanner();
// Main form destruction: FinishScanner when an adapter is loaded.
void StopScanner();

// Program end: logs "finalization barcodereader" (level 1) and frees the
// library. An adapter that was started and never finished is finished first,
// so none of its threads runs on in unloaded code. Also runs by itself at
// exit if the program did not call it.
void FinalizeReader();

}  // namespace device
