// vorlickctl unzip: extracts an update archive the way the terminal does and
// prints each step, so an administrator can check an archive beforehand.
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "command.h"
#include "update/unzip.h"

namespace vorlickctl {
namespace {

// What the walk reported: the first entry failure (after it the walk stops,
// but the result is still the count of entries done so far), and whether
// the archive was refused as too large.
struct TWalk {
  bool failed = false;
  int32_t code = 0;
  bool tooLarge = false;
  uint32_t total = 0;
};

void PrintReport(int32_t code, unzip::TUnzipReportRec& rec, void* context) {
  auto* walk = static_cast<TWalk*>(context);
  if (rec.Status == unzip::kStatusFileFailure && !walk->failed) {
    walk->failed = true;
    walk->code = code;
  }
  if (rec.Status == unzip::kUnzipAborted && code == unzip::kUnzipTooLarge) {
    walk->tooLarge = true;
    walk->total = rec.Size;
  }
  if (rec.Status == unzip::kStatusFileUnzipping) return;  // one line per block is noise
  std::cout << rec.FileName << " ";
  const char* name = unzip::UnzipStatusName(rec.Status);
  if (*name != '\0') {
    std::cout << name;
  } else {
    std::cout << "aborted";
  }
  if (rec.Status == unzip::kStatusFileFailure || rec.Status == unzip::kUnzipAborted) {
    std::cout << " " << code << " (" << unzip::UnzipResultText(code) << ")";
  }
  std::cout << "\n" << std::flush;
}

// "N", "NK", "NM" or "NG" (powers of 1024) as a number of bytes; false when
// it is none of these or does not fit.
bool ParseSize(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  if (shift != 0 && value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

int RunUnzip(const Invocation& call) {
  const Args& args = call.args;
  const std::string pattern = call.Value("pattern", "*.*");
  uint64_t maxSize = 0;
  if (call.Has("max-size") && (!ParseSize(call.Value("max-size"), maxSize) || maxSize == 0)) {
    return UsageError("unzip",
                      "--max-size needs a number of bytes above 0, optionally with K, M "
                      "or G, not '" +
                          call.Value("max-size") + "'");
  }
  if (args.size() != 2) return UsageError("unzip", "expected ZIP and DIR");

  TWalk walk;
  int result = unzip::ExtractZip(args[0], args[1], pattern, &PrintReport, nullptr, &walk, maxSize);
  std::cout << "result " << result << "\n";
  if (result >= 0 && !walk.failed) return kExitOk;
  if (result >= 0) {
    std::cerr << "vorlickctl unzip: an entry failed: " << unzip::UnzipResultText(walk.code)
              << "; the entries after it were not extracted. Files extracted before it stay in "
              << args[1] << "; rebuild the archive and retry.\n";
    return kExitFailed;
  }
  std::cerr << "vorlickctl unzip: " << unzip::UnzipResultText(result) << ".\n";
  if (walk.tooLarge) {
    std::cerr << "The archive's entries add up to " << walk.total
              << " bytes or more, or an entry holds more than its recorded size; nothing "
                 "of it is kept. Check the archive, or give a larger --max-size.\n";
  } else if (result == unzip::kUnzipNotZip) {
    std::cerr << "Check the path: it must name a readable ZIP archive whose path has a \".\" "
                 "and no \".exe\".\n";
  } else {
    std::cerr << "Files extracted before the failure stay in " << args[1]
              << "; rebuild the archive (Info-ZIP 'unzip -t' shows what is wrong) and retry.\n";
  }
  return kExitFailed;
}

}  // namespace

VORLICKCTL_COMMAND("unzip", "[--pattern P] [--max-size N] ZIP DIR",
                   "extract ZIP into DIR as the terminal's update does, one line per step",
                   {{"pattern", "P", "extract only the names that match P (default *.*)"},
                    {"max-size", "N",
                     "refuse the archive when its entries hold more than N bytes (K, M, G: "
                     "1024-based)"}},
                   &RunUnzip);

}  // namespace vorlickctl
