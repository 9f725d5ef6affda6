// ZIP reader against archives made by Info-ZIP zip and Python's zipfile in
// the test, and the vorlickctl unzip command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "update/inflate.h"
#include "update/unzip.h"

namespace {

namespace fs = std::filesystem;

// Creates a directory under the system temp folder on construction and removes it with everything
// in it on destruction; the random_device suffix gives each TempDir its own path, so tests and
// repeated runs do not share files.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vorlick-unzip-tools-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // Uses the error_code overload of remove_all so a failed cleanup is ignored instead of throwing
  // out of a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Returns a std::string rather than a path so results join directly with other strings in shell
  // commands and comparisons, e.g. dir / "a.zip" gives "<temp>/a.zip".
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so a missing
// output compares equal to an empty one.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Creates the parent folders first so nested names like sub/deeper/mixed.dat can be written in one
// call.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << data;
}

struct ShellRun {
  int status;
  std::string out;
};

// Runs a shell command made of paths this test chose; stdout is captured.
ShellRun Shell(const std::string& command) {
  // Status stays -1 when popen fails or the child does not exit normally; only stdout is captured,
  // and stderr reaches the test log unless the command redirects it.
  ShellRun r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // pclose returns a wait status, which WIFEXITED and WEXITSTATUS turn into the command's exit
  // code.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Wraps the string in single quotes for the shell without escaping, so it relies on paths that
// contain no single quote.
std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Copies the fields of one callback report so they outlive the callback's reference.
struct Report {
  int32_t code;
  int32_t status;
  std::string file;
  uint32_t size;
  uint32_t compress_size;
};

// Keeps every report except the per-file progress ones, so the list is the start report, each
// file's start and outcome, and the final report; tests read the outcome of the last file at
// size() - 2 and the final report at back().
struct Recorder {
  std::vector<Report> reports;
  // A static function with a void* context is what ExtractZip takes; self is the Recorder passed
  // as the last argument of Extract.
  static void OnReport(int32_t code, unzip::TUnzipReportRec& rec, void* self) {
    if (rec.Status == unzip::kStatusFileUnzipping) return;
    static_cast<Recorder*>(self)->reports.push_back(
        {code, rec.Status, rec.FileName, rec.Size, rec.CompressSize});
  }
  // The tests compare the return value with the archive's entry count on success, 1 when only the
  // first of three entries is written, and 0 when the only entry fails its CRC.
  int Extract(const std::string& zip, const std::string& dir) {
    return unzip::ExtractZip(zip, dir, "*.*", &OnReport, nullptr, this);
  }
};

// A tree with text, random and repetitive files of several sizes, an empty
// file, nested folders and an empty folder.
void MakeTree(const fs::path& root) {
  // A fixed seed makes the tree identical on every run.
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 200000) text += "line " + std::to_string(rng() % 5000) + " of the log\n";
  // Random bytes barely compress while the text and zero files compress well, so the compressor
  // faces both kinds of data.
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  WriteFile(root / "text.txt", text);
  WriteFile(root / "random.bin", random);
  WriteFile(root / "zeros.bin", std::string(100000, '\0'));
  WriteFile(root / "empty.txt", "");
  // 100000 bytes, half text and half random, two folders deep.
  WriteFile(root / "sub/deeper/mixed.dat", text.substr(0, 50000) + random.substr(0, 50000));
  // An empty folder exists in an archive only as its own directory entry.
  fs::create_directories(root / "hollow");
}

// Walks only the expected tree, so extra files in got go unnoticed; folders are checked for
// existence and files byte for byte.
void ExpectSameTree(const fs::path& want, const fs::path& got) {
  for (const auto& e : fs::recursive_directory_iterator(want)) {
    const fs::path rel = fs::relative(e.path(), want);
    if (e.is_directory()) {
      EXPECT_TRUE(fs::is_directory(got / rel)) << rel;
    } else {
      EXPECT_EQ(ReadFile(got / rel), ReadFile(e.path())) << rel;
    }
  }
}

// zipinfo -1 prints one entry name per line, folder entries included, so Extract is expected to
// count folders as entries too.
int EntryCount(const std::string& zip) {
  ShellRun r = Shell("zipinfo -1 " + Quote(zip));
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) ++n;
  return n;
}

TEST(UnzipInfoZip, StoredAndDeflatedArchivesWithFolders) {
  TempDir dir;
  MakeTree(dir.path() / "src");
  // -0 stores every entry; -1, -6 and -9 deflate at increasing levels.
  for (const char* level : {"-0", "-1", "-6", "-9"}) {
    const std::string zip = dir / (std::string("a") + level + ".zip");
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -r " + level + " " + Quote(zip) + " .")
                  .status,
              0);
    // Info-ZIP tests the archive first, so a later failure points at the reader and not at the
    // archive.
    ASSERT_EQ(Shell("unzip -tq " + Quote(zip) + " >/dev/null").status, 0);
    const std::string out = dir / (std::string("out") + level);
    Recorder rec;
    EXPECT_EQ(rec.Extract(zip, out), EntryCount(zip)) << level;
    ExpectSameTree(dir.path() / "src", out);
  }
}

TEST(UnzipInfoZip, StartReportTotalsAreTheDirectorySums) {
  TempDir dir;
  MakeTree(dir.path() / "src");
  const std::string zip = dir / "a.zip";
  ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -r " + Quote(zip) + " .").status, 0);
  // Python sums file_size and compress_size over the central directory, the totals the start
  // report should carry.
  ShellRun sums = Shell(
      "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "print(sum(i.file_size for i in z.infolist()), "
      "sum(i.compress_size for i in z.infolist()))\" " +
      Quote(zip));
  ASSERT_EQ(sums.status, 0);
  uint64_t size = 0, compressed = 0;
  std::istringstream(sums.out) >> size >> compressed;
  // Requires real compression so the two totals differ and swapping them in the report would fail
  // the test.
  ASSERT_GT(size, compressed);
  Recorder rec;
  ASSERT_GT(rec.Extract(zip, dir / "out"), 0);
  EXPECT_EQ(rec.reports.front().status, unzip::kStatusUnzipStarting);
  EXPECT_EQ(rec.reports.front().size, size);
  EXPECT_EQ(rec.reports.front().compress_size, compressed);
  EXPECT_EQ(rec.reports.back().size, size);  // every entry matched
}

TEST(UnzipInfoZip, StreamedInputUsesDataDescriptors) {
  TempDir dir;
  MakeTree(dir.path() / "src");
  // Streaming from stdin to a pipe writes bit 3 and a data descriptor; the
  // default adds Zip64 records, -fz- leaves them out.
  for (const char* zip64 : {"", "-fz-"}) {
    const std::string zip = dir / (std::string("s") + zip64 + ".zip");
    // "zip - -" reads the data from stdin and writes the archive to stdout, so the single entry is
    // named "-".
    ASSERT_EQ(Shell("zip -q " + std::string(zip64) + " - - < " + Quote(dir / "src/text.txt") +
                    " | cat > " + Quote(zip))
                  .status,
              0);
    const std::string bytes = ReadFile(zip);
    // 30 bytes is the fixed size of a local file header, so byte 6 exists.
    ASSERT_GT(bytes.size(), 30u);
    // Byte 6 is the low byte of the first local header's general-purpose flags; value 8 is bit 3.
    ASSERT_TRUE(bytes[6] & 8) << "no data descriptor flag";
    const std::string out = dir / (std::string("out") + zip64);
    Recorder rec;
    EXPECT_EQ(rec.Extract(zip, out), 1) << zip64;
    EXPECT_EQ(ReadFile(fs::path(out) / "-"), ReadFile(dir / "src/text.txt")) << zip64;
  }
}

// Python writes what Info-ZIP will not: other methods and damaged CRCs.
std::string Python(const std::string& script, const std::string& zip) {
  // The script sits inside shell double quotes, with newlines between statements, so it must use
  // only single quotes; sys.argv[1] is the zip path.
  return "/usr/bin/python3 -c \"import zipfile,sys\n" + script + "\" " + Quote(zip);
}

TEST(UnzipPython, Bzip2AndLzmaEndTheWalkAfterTheEarlierEntries) {
  // a.txt and c.txt are stored because writestr defaults to ZIP_STORED; only b.txt uses the named
  // method.
  for (const char* method : {"ZIP_BZIP2", "ZIP_LZMA"}) {
    TempDir dir;
    const std::string zip = dir / "m.zip";
    ASSERT_EQ(Shell(Python(std::string("z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                       "z.writestr('a.txt','plain '*100)\n"
                                       "z.writestr('b.txt','packed '*100, zipfile.") +
                               method + ")\nz.writestr('c.txt','later')\nz.close()",
                           zip))
                  .status,
              0);
    Recorder rec;
    // The count of 1 is a.txt alone: b.txt fails and c.txt is never reached.
    EXPECT_EQ(rec.Extract(zip, dir / "out"), 1) << method;
    ASSERT_GE(rec.reports.size(), 2u);
    // The report before the final one is the outcome of b.txt, the last file attempted.
    const Report& failure = rec.reports[rec.reports.size() - 2];
    EXPECT_EQ(failure.status, unzip::kStatusFileFailure) << method;
    EXPECT_EQ(failure.code, unzip::kUnzipBadMethod) << method;
    EXPECT_EQ(failure.file, dir / "out/b.txt") << method;
    EXPECT_EQ(rec.reports.back().status, unzip::kStatusUnzipCompleted) << method;
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), [] {
      std::string s;
      for (int i = 0; i < 100; ++i) s += "plain ";
      return s;
    }());
    EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/c.txt"));
  }
}

TEST(UnzipPython, PatchedDataFailsItsCrcAndIsDeleted) {
  TempDir dir;
  const std::string zip = dir / "p.zip";
  // Stored entry; one byte of its data patched after writing.
  ASSERT_EQ(Shell(Python("z=zipfile.ZipFile(sys.argv[1],'w')\n"
                         "z.writestr('f.txt','0123456789'*10)\nz.close()\n"
                         "d=bytearray(open(sys.argv[1],'rb').read())\n"
                         "i=d.index(b'0123456789')\nd[i+5]^=1\n"
                         "open(sys.argv[1],'wb').write(d)",
                         zip))
                .status,
            0);
  // Info-ZIP must also reject the archive, confirming the damage landed in the data and not
  // elsewhere.
  ASSERT_NE(Shell("unzip -tq " + Quote(zip) + " >/dev/null 2>&1").status, 0);
  Recorder rec;
  // The flipped byte turns '5' into '4' in the stored data, so the CRC in the headers no longer
  // matches and no entry counts.
  EXPECT_EQ(rec.Extract(zip, dir / "out"), 0);
  EXPECT_EQ(rec.reports[rec.reports.size() - 2].code, unzip::kUnzipCrcError);
  EXPECT_FALSE(fs::exists(dir / "out/f.txt"));
}

// Python's zlib writes raw deflate streams with every level and strategy
// (stored, fixed-only, Huffman-only, run-length, small windows and memory):
// each must decode to its original.
TEST(InflatePython, DecodesEveryKindOfStreamZlibWrites) {
  TempDir dir;
  // The quoted heredoc keeps the shell from expanding anything in the script; seed 5 makes the 60
  // streams repeatable, negative wbits from -9 to -15 request raw deflate with 512-byte to 32 KiB
  // windows, and sizes include 0, so empty inputs appear.
  ASSERT_EQ(Shell("/usr/bin/python3 - " + Quote(dir.path().string()) +
                  " <<'PY'\n"
                  "import os, random, sys, zlib\n"
                  "out = sys.argv[1]; rng = random.Random(5)\n"
                  "words = [bytes(rng.choice(b'etaoinshrdlu') for _ in range(rng.randint(1, 9)))"
                  " for _ in range(300)]\n"
                  "def sample(n):\n"
                  "    kind = rng.randrange(4)\n"
                  "    if kind == 0: return b' '.join(rng.choice(words) for _ in range(n // 5))\n"
                  "    if kind == 1: return rng.randbytes(n)\n"
                  "    if kind == 2: return bytes(rng.randrange(3) for _ in range(n))\n"
                  "    return (rng.randbytes(50) * (n // 50 + 1))[:n]\n"
                  "strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY,"
                  " zlib.Z_RLE, zlib.Z_FIXED]\n"
                  "for i in range(60):\n"
                  "    data = b''.join(sample(rng.choice([0, 1, 100, 5000, 70000]))"
                  " for _ in range(rng.randint(1, 4)))\n"
                  "    c = zlib.compressobj(rng.randrange(10), zlib.DEFLATED, -rng.randint(9, 15),"
                  " rng.randint(1, 9), rng.choice(strategies))\n"
                  "    packed = c.compress(data) + c.flush()\n"
                  "    open(os.path.join(out, '%d.raw' % i), 'wb').write(packed)\n"
                  "    open(os.path.join(out, '%d.plain' % i), 'wb').write(data)\n"
                  "PY")
                .status,
            0);
  // Hands out at most 1000 bytes per Read so the decoder must resume across many refills within
  // one stream; gcount is 0 at end of file.
  struct FileSource : unzip::Source {
    std::ifstream f;
    long Read(uint8_t* b, size_t n) override {
      f.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(std::min<size_t>(n, 1000)));
      return static_cast<long>(f.gcount());
    }
  };
  // Accepts all output, so any failure comes from decoding, not from the sink.
  struct StringSink : unzip::Sink {
    std::string out;
    bool Write(const uint8_t* d, size_t n) override {
      out.append(reinterpret_cast<const char*>(d), n);
      return true;
    }
  };
  for (int i = 0; i < 60; ++i) {
    const std::string raw = dir / (std::to_string(i) + ".raw");
    FileSource in;
    in.f.open(raw, std::ios::binary);
    StringSink out;
    uint64_t used = 0;
    ASSERT_EQ(unzip::Inflate(in, out, &used), unzip::kDecodeOk) << i;
    EXPECT_EQ(out.out, ReadFile(dir / (std::to_string(i) + ".plain"))) << i;
    // The consumed-byte count must equal the raw stream's length, since each file holds exactly
    // one stream and nothing after it.
    EXPECT_EQ(used, fs::file_size(raw)) << i;
  }
}

// ---------------------------------------------------------------------------

const std::string kCtl = std::string(VORLICK_BINARY_DIR) + "/tools/vorlickctl";

TEST(VorlickctlUnzip, PrintsOneLinePerStepAndTheResult) {
  TempDir dir;
  WriteFile(dir.path() / "src/a.txt", "alpha");
  WriteFile(dir.path() / "src/b.bin", "beta");
  const std::string zip = dir / "u.zip";
  ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q " + Quote(zip) + " a.txt b.bin").status,
            0);
  // The pattern '*.txt' selects only a.txt, so b.bin is skipped.
  ShellRun r = Shell(kCtl + " unzip --pattern '*.txt' " + Quote(zip) + " " + Quote(dir / "out"));
  EXPECT_EQ(r.status, 0);
  // One line per report as "<path> <status>", naming the archive for start and completion and the
  // output file for file steps, followed by "result" and the extracted count.
  EXPECT_EQ(r.out, zip + " unzip_starting\n" + dir / "out/a.txt" + " file_starting\n" +
                       dir / "out/a.txt" + " file_completed\n" + zip + " unzip_completed\n" +
                       "result 1\n");
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(dir / "out/b.bin"));
}

TEST(VorlickctlUnzip, ExitStatusFollowsTheResult) {
  TempDir dir;
  WriteFile(dir.path() / "src/a.txt", "alpha");
  ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q " + Quote(dir / "x.exe.zip") + " a.txt")
                .status,
            0);
  // Discards stderr so only the result line lands in out; a result of -12 must give exit status 1.
  ShellRun refused = Shell(kCtl + " unzip " + Quote(dir / "x.exe.zip") + " " + Quote(dir / "out") +
                           " 2>/dev/null");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "result -12\n");
  // Usage errors, a missing argument or an unknown option, give exit status 2.
  EXPECT_EQ(Shell(kCtl + " unzip only-one-argument 2>/dev/null").status, 2);
  EXPECT_EQ(Shell(kCtl + " unzip --bogus a.zip out 2>/dev/null").status, 2);
}

TEST(VorlickctlUnzip, MaxSizeRefusesBeforeWriting) {
  TempDir dir;
  WriteFile(dir.path() / "src/a.txt", std::string(3000, 'a'));
  const std::string zip = dir / "u.zip";
  ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q " + Quote(zip) + " a.txt").status, 0);
  // The entry holds 3000 bytes, above 2K and not above 3K whether K means 1000 or 1024, so 2K must
  // refuse and 3K must pass; stderr is merged so the hint naming --max-size is captured.
  ShellRun refused =
      Shell(kCtl + " unzip --max-size 2K " + Quote(zip) + " " + Quote(dir / "out") + " 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find(zip + " aborted -13 ("), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("result -100\n"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("--max-size"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
  EXPECT_EQ(Shell(kCtl + " unzip --max-size 3K " + Quote(zip) + " " + Quote(dir / "out")).status,
            0);
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), std::string(3000, 'a'));
  // Zero, an unknown suffix, a bare suffix, a negative number and 10^20, which exceeds 2^64 - 1,
  // must each be rejected as usage errors.
  for (const char* bad : {"0", "2X", "K", "-1", "99999999999999999999"}) {
    EXPECT_EQ(Shell(kCtl + " unzip --max-size " + bad + " " + Quote(zip) + " " +
                    Quote(dir / "out") + " 2>/dev/null")
                  .status,
              2)
        << bad;
  }
}

}  // namespace
