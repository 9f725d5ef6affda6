// vorlickctl unzip: extracts an update archive the way the terminal does and
// prints each step, so an administrator can check an archive beforehand.
#include <iostream>
#include <stdexcept>

#include "command.h"
#include "update/unzip.h"

namespace vorlickctl {
namespace {

// The first failure the walk reported: after it the walk stops, but the
// result is still the count of entries done so far.
struct TWalk {
  bool failed = false;
  int32_t code = 0;
};

void PrintReport(int32_t code, unzip::TUnzipReportRec& rec, void* context) {
  auto* walk = static_cast<TWalk*>(context);
  if (rec.Status == unzip::kStatusFileFailure && !walk->failed) {
    walk->failed = true;
    walk->code = code;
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

int RunUnzip(const Invocation& call) {
  const Args& args = call.args;
  const std::string pattern = call.Value("pattern", "*.*");
  if (args.size() != 2) return UsageError("unzip", "expected ZIP and DIR");

  TWalk walk;
  int result = unzip::ExtractZip(args[0], args[1], pattern, &PrintReport, nullptr, &walk);
  std::cout << "result " << result << "\n";
  if (result >= 0 && !walk.failed) return kExitOk;
  if (result >= 0) {
    std::cerr << "vorlickctl unzip: an entry failed: " << unzip::UnzipResultText(walk.code)
              << "; the entries after it were not extracted. Files extracted before it stay in "
              << args[1] << "; rebuild the archive and retry.\n";
    return kExitFailed;
  }
  std::cerr << "vorlickctl unzip: " << unzip::UnzipResultText(result) << ".\n";
  if (result == unzip::kUnzipNotZip) {
    std::cerr << "Check the path: it must name a readable ZIP archive whose path has a \".\" "
                 "and no \".exe\".\n";
  } else {
    std::cerr << "Files extracted before the failure stay in " << args[1]
              << "; rebuild the archive (Info-ZIP 'unzip -t' shows what is wrong) and retry.\n";
  }
  return kExitFailed;
}

}  // namespace

VORLICKCTL_COMMAND("unzip", "[--pattern P] ZIP DIR",
                   "extract ZIP into DIR as the terminal's update does, one line per step",
                   {{"pattern", "P", "extract only the names that match P (default *.*)"}},
                   &RunUnzip);

}  // namespace vorlickctl
