// ZIP writer: what it writes is read back whole by the update's own reader
// and passes Info-ZIP's test; names that could lead out of a folder are
// refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "update/unzip.h"
#include "update/zipwrite.h"

namespace {

namespace fs = std::filesystem;

// A uniquely named folder under the system temp directory, created on construction and removed
// recursively on destruction so each test starts and ends clean.
struct Folder {
  fs::path path =
      fs::temp_directory_path() / ("vorlick-zipwrite-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path, ec);
  }
};

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Reads the whole file as raw bytes; a missing file yields an empty string, which then fails the
  // comparison.
  return {std::istreambuf_iterator<char>(f), {}};
}

// Every byte value, a run longer than a window, an empty file and a folder.
const std::vector<std::pair<std::string, std::string>>& Entries() {
  // Built once and shared, so the archive writer and every check read the same names and contents.
  static const auto entries = [] {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string big(100000, 'x');
    // Every seventh byte is varied (i * 31 truncated to a char) so the long run is not one
    // repeated byte.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i * 31);
    return std::vector<std::pair<std::string, std::string>>{
        {"README.txt", "what is in here\n"},
        {"bytes.bin", all},
        {"empty", ""},
        {"stream/0001.stream", big},
    };
  }();
  return entries;
}

fs::path WriteArchive(const Folder& dir) {
  unzip::TZipWriter zip(1765000000);  // 2025-12-06
  for (const auto& [name, data] : Entries()) EXPECT_TRUE(zip.Add(name, data)) << name;
  const fs::path path = dir.path / "out.zip";
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned.
  std::ofstream(path, std::ios::binary) << zip.Finish();
  return path;
}

TEST(ZipWriter, OwnReaderExtractsEveryEntry) {
  Folder dir;
  const fs::path zip = WriteArchive(dir);
  // The destination ends in a slash, and the returned count must equal the number of entries
  // written.
  ASSERT_EQ(unzip::ExtractZip(zip.string(), (dir.path / "x").string() + "/", "*.*"),
            static_cast<int>(Entries().size()));
  for (const auto& [name, data] : Entries()) EXPECT_EQ(Read(dir.path / "x" / name), data) << name;
}

TEST(ZipWriter, InfoZipTestsItClean) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unzip";
  Folder dir;
  const fs::path zip = WriteArchive(dir);
  FILE* p = popen(("unzip -t '" + zip.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  // Drains all output before pclose so the child never blocks on a full pipe.
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int status = pclose(p);
  // pclose gives a wait status, so the exit code is read through WIFEXITED and WEXITSTATUS.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  // The date given, and the entries owner-only as the archive itself.
  p = popen(("zipinfo '" + zip.string() + "' bytes.bin 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  out.clear();
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  pclose(p);
  EXPECT_NE(out.find("-rw-------"), std::string::npos) << out;
  EXPECT_NE(out.find("25-Dec-0"), std::string::npos) << out;
}

TEST(ZipWriter, RefusesNamesThatLeaveTheFolder) {
  unzip::TZipWriter zip;
  // Empty, absolute, parent-escaping, doubled-slash, backslash, trailing-slash and dot-segment
  // names are each refused.
  for (const char* bad : {"", "/etc/passwd", "../up", "a/../../b", "a//b", "a\\b", "dir/", "./x"}) {
    EXPECT_FALSE(zip.Add(bad, "x")) << bad;
  }
  EXPECT_TRUE(zip.Add("a/b.txt", "x"));
  // A duplicate is refused and not counted, so only one entry remains.
  EXPECT_FALSE(zip.Add("a/b.txt", "y")) << "the same name twice";
  EXPECT_EQ(zip.Count(), 1u);
}

}  // namespace
