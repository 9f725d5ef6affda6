// libFuzzer target: arbitrary bytes as a ZIP archive, extracted into a
// temporary folder. Any result is fine; a crash, hang, leak, sanitizer report
// or a file outside the folder is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "update/unzip.h"

namespace fs = std::filesystem;

namespace {

struct Workspace {
  fs::path root;
  Workspace() {
    std::string templ = (fs::temp_directory_path() / "vorlick-fuzz-unzip-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    root = templ;
    fs::create_directories(root / "box" / "out");
  }
};

constexpr uint64_t kMaxSize = 16 << 20;

const Workspace& Work() {
  static const Workspace w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Workspace& w = Work();
  const fs::path zip = w.root / "in.zip";
  {
    std::ofstream f(zip, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The target is two levels down, so a name escaping by ".." would show up
  // in box/ or the root.
  const fs::path out = w.root / "box" / "out";
  // With a limit as the update passes one: what a small input may announce
  // or produce stays bounded.
  const int rc =
      unzip::ExtractZip(zip.string(), out.string(), "*.*", nullptr, nullptr, nullptr, kMaxSize);
  unzip::ZipTotals(zip.string());

  std::error_code ec;
  // Never more written than the limit allows.
  uint64_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(out, ec)) {
    if (e.is_regular_file(ec)) written += e.file_size(ec);
  }
  if (written > kMaxSize) std::abort();
  (void)rc;
  for (const auto& e : fs::directory_iterator(w.root / "box")) {
    if (e.path() != out) std::abort();
  }
  for (const auto& e : fs::directory_iterator(w.root)) {
    if (e.path() != zip && e.path() != w.root / "box") std::abort();
  }
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  return 0;
}
