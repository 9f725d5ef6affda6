// ZIP reader: decoders on hand-made streams, real archives of every method,
// and the reports, results and safety rules of ExtractZip on archives built here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "update/crc32.h"
#include "update/implode.h"
#include "update/inflate.h"
#include "update/shrink.h"
#include "update/unzip.h"

namespace unzip_test {

namespace fs = std::filesystem;

// A folder under the system temp directory with a random number in its name, created at
// construction and removed with all its contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vorlick-unzip-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Returns a std::string rather than a path, so expressions such as dir / "in.zip" can be passed
  // straight to ExtractZip and compared with report file names.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// the tests' comparisons then reject.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

// Starts the CRC at 0; the Crc32 test below shows that passing an earlier result instead continues
// the same checksum over more bytes.
inline uint32_t CrcOf(const std::string& s) {
  return unzip::Crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Every report except the per-block ones, plus the bytes those announced.
struct Report {
  int32_t code;
  int32_t status;
  std::string file;
  uint32_t size;
  uint32_t compress_size;
  int32_t time;
  int32_t attrib;
  int16_t method;
  uint8_t ratio;
};

// Collects the reports of one ExtractZip call; ExtractZip hands the Recorder back through the
// void* context, so each call, even on another thread, fills its own Recorder.
struct Recorder {
  std::vector<Report> reports;
  uint64_t block_bytes = 0;
  bool answer = true;
  int questions = 0;

  // Per-block progress reports (status kStatusFileUnzipping) carry a byte count in code, which is
  // summed into block_bytes; those with method 9 are recorded instead, since the question test
  // shows that ExtractZip sends one with the entry's size when an existing file is kept.
  static void OnReport(int32_t code, unzip::TUnzipReportRec& rec, void* self) {
    auto* r = static_cast<Recorder*>(self);
    if (rec.Status == unzip::kStatusFileUnzipping && rec.CompressionMethod != 9) {
      r->block_bytes += static_cast<uint64_t>(code);
      return;
    }
    r->reports.push_back({code, rec.Status, rec.FileName, rec.Size, rec.CompressSize, rec.Time,
                          rec.Attrib, rec.CompressionMethod, rec.Ratio});
  }
  // Counts each question and gives the preset answer, so a test can check both how often
  // ExtractZip asked and what happens on a no.
  static bool OnQuestion(unzip::TUnzipReportRec&, void* self) {
    auto* r = static_cast<Recorder*>(self);
    ++r->questions;
    return r->answer;
  }
  // The default pattern "*.*" matches every name, as the MatchesPattern test shows; the question
  // callback is only passed when ask is true, and ExtractZip is then expected to overwrite without
  // asking.
  int Extract(const std::string& zip, const std::string& dir, const std::string& pattern = "*.*",
              bool ask = false) {
    return unzip::ExtractZip(zip, dir, pattern, &OnReport, ask ? &OnQuestion : nullptr, this);
  }
  std::vector<int32_t> Statuses() const {
    std::vector<int32_t> s;
    for (const auto& r : reports) s.push_back(r.status);
    return s;
  }
};

// Writes archives entry by entry; each entry's fields can be set to anything.
struct ZipEntrySpec {
  std::string name;
  std::string data;  // stored as given (already compressed if method != 0)
  uint16_t method = 0;
  uint16_t flags = 0;
  // 0xFFFFFFFF means "not set": Add replaces it with data.size(), so any real size, even a false
  // one, can still be given.
  uint32_t size = 0xFFFFFFFF;  // uncompressed size; default: data.size()
  uint32_t crc = 0;            // default: CRC of data
  // Without this flag Add computes the CRC of data, so a deliberately wrong CRC needs both crc and
  // crc_given.
  bool crc_given = false;
  // Only used when flags has bit 3; false writes the descriptor without its leading signature.
  bool descriptor_signature = true;  // with flag bit 3
  uint16_t made_by = 0x0314;         // Unix
  uint32_t external_attr = 0;
  uint32_t dos_time = 0x5A8F6C21;  // 2025-04-15 13:33:02
};

class ZipBuilder {
 public:
  // Writes the entry's local header and data at once and remembers where they start, so Build can
  // point the central record at them; entries appear in the archive in the order they were added.
  ZipBuilder& Add(ZipEntrySpec e) {
    if (e.size == 0xFFFFFFFF) e.size = static_cast<uint32_t>(e.data.size());
    if (!e.crc_given) e.crc = CrcOf(e.data);
    // With flag bit 3 the local header carries zeros for CRC and sizes, and the real values follow
    // the data in a descriptor, as in streamed archives.
    const bool dd = e.flags & 8;
    // Local data always comes first in the archive, so this size is also the entry's offset from
    // the start of the file.
    const uint32_t offset = static_cast<uint32_t>(local_.size());
    std::string& o = local_;
    Put32(o, 0x04034B50);
    Put16(o, 20);
    Put16(o, e.flags);
    Put16(o, e.method);
    Put32(o, e.dos_time);
    Put32(o, dd ? 0 : e.crc);
    // The compressed size is the stored byte count, while the uncompressed size may be any value
    // the test set, which lets an entry claim a size its data does not match.
    Put32(o, dd ? 0 : static_cast<uint32_t>(e.data.size()));
    Put32(o, dd ? 0 : e.size);
    Put16(o, static_cast<uint16_t>(e.name.size()));
    Put16(o, 0);
    o += e.name;
    o += e.data;
    if (dd) {
      if (e.descriptor_signature) Put32(o, 0x08074B50);
      Put32(o, e.crc);
      Put32(o, static_cast<uint32_t>(e.data.size()));
      Put32(o, e.size);
    }
    entries_.push_back({e, offset});
    return *this;
  }

  // Appends one central record per entry (46 fixed bytes and the name) and then the 22-byte end
  // record, which points back at the central directory; Build is const, so it can be called again
  // after more entries are added.
  std::string Build() const {
    std::string c;
    for (const auto& [e, offset] : entries_) {
      Put32(c, 0x02014B50);
      Put16(c, e.made_by);
      Put16(c, 20);
      Put16(c, e.flags);
      Put16(c, e.method);
      Put32(c, e.dos_time);
      Put32(c, e.crc);
      Put32(c, static_cast<uint32_t>(e.data.size()));
      Put32(c, e.size);
      Put16(c, static_cast<uint16_t>(e.name.size()));
      for (int i = 0; i < 4; ++i) Put16(c, 0);  // extra, comment, disk, internal attributes
      Put32(c, e.external_attr);
      Put32(c, offset);
      c += e.name;
    }
    std::string a = local_ + c;
    Put32(a, 0x06054B50);
    // A single 32-bit zero fills the two 16-bit disk-number fields.
    Put32(a, 0);  // disk numbers
    Put16(a, static_cast<uint16_t>(entries_.size()));
    Put16(a, static_cast<uint16_t>(entries_.size()));
    Put32(a, static_cast<uint32_t>(c.size()));
    // The central directory starts right after all local data, so its offset is the size of that
    // data.
    Put32(a, static_cast<uint32_t>(local_.size()));
    Put16(a, 0);
    return a;
  }
  void Save(const fs::path& p) const { WriteFile(p, Build()); }

 private:
  // ZIP stores its numbers little-endian: low byte first.
  static void Put16(std::string& o, uint16_t v) {
    o += static_cast<char>(v & 0xFF);
    o += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& o, uint32_t v) {
    Put16(o, static_cast<uint16_t>(v));
    Put16(o, static_cast<uint16_t>(v >> 16));
  }
  std::string local_;
  std::vector<std::pair<ZipEntrySpec, uint32_t>> entries_;
};

}  // namespace unzip_test

namespace {

using namespace unzip_test;
using unzip::kStatusFileCompleted;
using unzip::kStatusFileFailure;
using unzip::kStatusFileStarting;
using unzip::kStatusUnzipCompleted;
using unzip::kStatusUnzipStarting;

// An archive of tests/data/zip; a missing one fails the test by its name
// rather than surfacing later as an unexplained result code.
std::string TestArchive(const std::string& name) {
  const std::string path = std::string(VORLICK_TESTDATA_DIR) + "/zip/" + name;
  if (!fs::is_regular_file(path)) ADD_FAILURE() << "test archive missing: " << path;
  return path;
}

// ---------------------------------------------------------------------------
// Hand-made compressed streams.

class BitWriter {
 public:
  // `n` bits of v, least significant first (plain numbers).
  BitWriter& Put(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
    return *this;
  }
  // A code of `n` bits, most significant first (Huffman and Shannon-Fano codes).
  BitWriter& Code(uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((v >> i) & 1);
    return *this;
  }
  BitWriter& Bytes(const std::string& s) {
    for (char c : s) Put(static_cast<uint8_t>(c), 8);
    return *this;
  }
  std::string str() const { return bytes_; }

 private:
  // A new zero byte is started whenever the bit count reaches a multiple of 8, and only one bits
  // are set in it, so unused high bits of the last byte stay zero.
  void Bit(unsigned b) {
    if (nbits_ % 8 == 0) bytes_ += '\0';
    if (b) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (nbits_ % 8)));
    ++nbits_;
  }
  std::string bytes_;
  unsigned nbits_ = 0;
};

// Hands out its string in reads of at most piece bytes, so a small piece makes a decoder cross
// read boundaries in the middle of headers and codes; at the end Read returns 0.
class StringSource : public unzip::Source {
 public:
  explicit StringSource(std::string s, size_t piece = 1 << 20) : s_(std::move(s)), piece_(piece) {}
  long Read(uint8_t* buffer, size_t capacity) override {
    size_t n = std::min({capacity, piece_, s_.size() - pos_});
    std::memcpy(buffer, s_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string s_;
  size_t piece_;
  size_t pos_ = 0;
};

// Every read fails with -1, which the decoders must pass on as kDecodeReadError.
class FailingSource : public unzip::Source {
 public:
  long Read(uint8_t*, size_t) override { return -1; }
};

// With refuse set every write fails, which the decoders must pass on as kDecodeWriteError.
class StringSink : public unzip::Sink {
 public:
  explicit StringSink(bool refuse = false) : refuse_(refuse) {}
  bool Write(const uint8_t* data, size_t size) override {
    if (refuse_) return false;
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string out;

 private:
  bool refuse_;
};

// Fixed-code deflate pieces: literal 0-143 = 0x30 + byte in 8 bits, end of
// block 0000000, length 3 = 0000001, distance 1 = 00000.
BitWriter FixedBlock() {
  return BitWriter().Put(1, 1).Put(1, 2);
}

// A stored block that is not final, followed by a final fixed block; the length 3 match at
// distance 1 repeats the one "a" three times.
TEST(Inflate, DecodesStoredFixedAndDynamicBlocks) {
  // Stored "hello" (not final), fixed "a" + length 3 distance 1, end.
  std::string stored = std::string("\x00\x05\x00\xFA\xFF", 5) + "hello";
  std::string fixed =
      BitWriter().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(0, 5).Code(0, 7).str();
  // Reads of 3 bytes split the stored block's header and data across calls.
  StringSource in(stored + fixed, 3);
  StringSink out;
  uint64_t used = 0;
  ASSERT_EQ(unzip::Inflate(in, out, &used), unzip::kDecodeOk);
  EXPECT_EQ(out.out, "helloaaaa");
  // The decoder must report it used exactly the bytes of both blocks, no more and no less, even
  // though the input came in pieces.
  EXPECT_EQ(used, stored.size() + fixed.size());
}

// Every case must give kDecodeCorrupt, including input that simply stops early, so a damaged
// stream is never reported as a read failure.
TEST(Inflate, RefusesDamagedStreams) {
  // Code-length code for the dynamic cases: HCLEN 4 gives lengths for the
  // symbols 16, 17, 18, 0.
  auto dynamic = [](unsigned hlit, unsigned hdist) {
    // A final dynamic block header: HLIT and HDIST in 5 bits each; the cases then write HCLEN as 0
    // (meaning 4 lengths) and one 3-bit length each for the symbols 16, 17, 18 and 0.
    return BitWriter().Put(1, 1).Put(2, 2).Put(hlit, 5).Put(hdist, 5);
  };
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"block type 3", BitWriter().Put(1, 1).Put(3, 2).str()},
      {"stored length check", std::string("\x01\x05\x00\x00\x00hello", 10)},
      {"stored data cut short", std::string("\x01\x05\x00\xFA\xFFhe", 7)},
      {"distance before the start", FixedBlock().Code(1, 7).Code(0, 5).Code(0, 7).str()},
      {"no end of block before the input ends", FixedBlock().Code(0x30 + 'a', 8).str()},
      {"fixed distance symbol 30", FixedBlock().Code(0x30 + 'a', 8).Code(1, 7).Code(30, 5).str()},
      {"287 literal/length codes", dynamic(30, 0).str()},
      {"over-subscribed code-length code",
       dynamic(0, 0).Put(0, 4).Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 3).str()},
      // 16 -> "0", 17 -> "10", 18 -> "11": a repeat with nothing before it.
      {"repeat of no length",
       dynamic(0, 0).Put(0, 4).Put(1, 3).Put(2, 3).Put(2, 3).Put(0, 3).Code(0, 1).Put(0, 2).str()},
      // 18 twice: 138 + 120 zeros, so the end-of-block symbol has no code.
      {"no end-of-block code", dynamic(0, 0)
                                   .Put(0, 4)
                                   .Put(1, 3)
                                   .Put(2, 3)
                                   .Put(2, 3)
                                   .Put(0, 3)
                                   .Code(3, 2)
                                   .Put(127, 7)
                                   .Code(3, 2)
                                   .Put(109, 7)
                                   .str()},
      {"repeat past the end", dynamic(0, 0)
                                  .Put(0, 4)
                                  .Put(1, 3)
                                  .Put(2, 3)
                                  .Put(2, 3)
                                  .Put(0, 3)
                                  .Code(3, 2)
                                  .Put(127, 7)
                                  .Code(3, 2)
                                  .Put(127, 7)
                                  .str()},
  };
  // Every case must be refused, and a failing case names itself in the message.
  for (const auto& c : cases) {
    StringSource in(c.data);
    StringSink out;
    EXPECT_EQ(unzip::Inflate(in, out), unzip::kDecodeCorrupt) << c.what;
  }
}

// Read and write failures must come back as their own results, not as corrupt data, so a caller
// can tell a bad disk from a bad archive.
TEST(Inflate, PassesOnReadAndWriteErrors) {
  FailingSource bad_in;
  StringSink out;
  EXPECT_EQ(unzip::Inflate(bad_in, out), unzip::kDecodeReadError);
  StringSource in(std::string("\x01\x05\x00\xFA\xFFhello", 10));
  StringSink refusing(true);
  EXPECT_EQ(unzip::Inflate(in, refusing), unzip::kDecodeWriteError);
}

// The first loop runs while a full match still fits: 387 matches of 258 bytes bring the output
// from 2 to 99848 bytes, and the second loop adds the last 152 bytes as literals that keep the a-b
// alternation by parity.
TEST(Inflate, LongMatchesAcrossWindowWraps) {
  // 100000 bytes of "ab" from one literal pair and a run of long matches
  // (length 258 = symbol 285, code 11000101; distance 2 = 00001): the copies
  // cross the end of the 32 KB window many times.
  BitWriter w = FixedBlock();
  w.Code(0x30 + 'a', 8).Code(0x30 + 'b', 8);
  size_t produced = 2;
  while (produced + 258 <= 100000) {
    w.Code(0xC5, 8).Code(1, 5);
    produced += 258;
  }
  while (produced < 100000) {
    w.Code(0x30 + (produced % 2 ? 'b' : 'a'), 8);
    ++produced;
  }
  w.Code(0, 7);
  // Reads of 7 bytes place code boundaries in the middle of read pieces.
  StringSource in(w.str(), 7);
  StringSink out;
  ASSERT_EQ(unzip::Inflate(in, out), unzip::kDecodeOk);
  ASSERT_EQ(out.out.size(), 100000u);
  EXPECT_EQ(out.out.find_first_not_of("ab"), std::string::npos);
  // A single wrong byte at a window wrap would produce "aa" or "bb", which these checks catch.
  EXPECT_EQ(out.out.find("aa"), std::string::npos);
  EXPECT_EQ(out.out.find("bb"), std::string::npos);
}

// Shrink: 9-bit codes. "A" "B" 257 (= "AB") 259 (the code being added by
// that very step: "AB" + "A") gives "ABABABA".
TEST(Unshrink, DecodesCodesBeingDefined) {
  // The last argument to Unshrink equals the number of bytes the test expects out.
  StringSource in(BitWriter().Put('A', 9).Put('B', 9).Put(257, 9).Put(259, 9).str());
  StringSink out;
  ASSERT_EQ(unzip::Unshrink(in, out, 7), unzip::kDecodeOk);
  EXPECT_EQ(out.out, "ABABABA");
}

// After a partial clear the compressor may add a string on a prefix code
// that the clear freed, give that free code a new string, and then use the
// child: the child is the prefix code's new string plus its own suffix.
// "A" "B" "C" 258 (258 = "BC", 259 = "CB"), clear (frees 257-259), "D"
// (adds 257 on the free 258), "E" (258 = "DE"), 257 (= "DE" + "D").
TEST(Unshrink, ChildOfAFreedPrefixCodeSpellsItsNewString) {
  StringSource in(BitWriter()
                      .Put('A', 9)
                      .Put('B', 9)
                      .Put('C', 9)
                      .Put(258, 9)
                      .Put(256, 9)
                      .Put(2, 9)
                      .Put('D', 9)
                      .Put('E', 9)
                      .Put(257, 9)
                      .str());
  StringSink out;
  // Each 9-bit code here is read back in order, and the output is ten bytes long, matching the
  // last argument.
  ASSERT_EQ(unzip::Unshrink(in, out, 10), unzip::kDecodeOk);
  EXPECT_EQ(out.out, "ABCBCDEDED");

  // Used before the free prefix code has a new string: damaged.
  StringSource early(BitWriter()
                         .Put('A', 9)
                         .Put('B', 9)
                         .Put('C', 9)
                         .Put(258, 9)
                         .Put(256, 9)
                         .Put(2, 9)
                         .Put('D', 9)
                         .Put(257, 9)
                         .str());
  StringSink none;
  // Here 257 is used while its prefix code 258 has been freed and not yet given a new string, so
  // there is nothing to spell and the stream must be refused.
  EXPECT_EQ(unzip::Unshrink(early, none, 10), unzip::kDecodeCorrupt);
}

// Each case is refused with kDecodeCorrupt, including a stream that ends before the expected 7
// bytes are out.
TEST(Unshrink, RefusesDamagedStreams) {
  BitWriter widen = BitWriter().Put('A', 9);
  // Each control pair 256, 1 raises the code width by one bit, so five pairs take it from 9 to 14
  // bits, beyond the 13 the format allows.
  for (unsigned width = 9; width < 14; ++width) widen.Put(256, width).Put(1, width);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"control code 3", BitWriter().Put('A', 9).Put(256, 9).Put(3, 9).str()},
      {"first code not a byte", BitWriter().Put(257, 9).str()},
      {"undefined code", BitWriter().Put('A', 9).Put('B', 9).Put(300, 9).str()},
      {"codes wider than 13 bits", widen.str()},
      {"input ends early", BitWriter().Put('A', 9).Put('B', 9).str()},
  };
  for (const auto& c : cases) {
    StringSource in(c.data);
    StringSink out;
    EXPECT_EQ(unzip::Unshrink(in, out, 7), unzip::kDecodeCorrupt) << c.what;
  }
}

// Implode with two trees, both 64 symbols of 6 bits (four bytes 0xF5: length
// 6, 16 symbols each). Codes are assigned from the last symbol: symbol s has
// code 63 - s.
std::string SixBitTrees() {
  return std::string("\x03\xF5\xF5\xF5\xF5\x03\xF5\xF5\xF5\xF5", 10);
}

TEST(Explode, DecodesLiteralsAndMatchesBeforeTheStart) {
  // Literal 'x'; match: low distance bits 2 (4 KB window: 6 bits), distance
  // symbol 0, length symbol 1 (+2) = length 3 at distance 3. The two bytes
  // before the start of the data are zeros.
  BitWriter w;
  // The flag bit 1 marks a literal and 0 a match; with six-bit trees symbol 0 is sent as code 63
  // and symbol 1 as code 62.
  w.Bytes(SixBitTrees()).Put(1, 1).Put('x', 8).Put(0, 1).Put(2, 6).Code(63, 6).Code(62, 6);
  StringSource in(w.str());
  StringSink out;
  ASSERT_EQ(unzip::Explode(in, out, 4, false, false), unzip::kDecodeOk);
  // The match starts at position 1, and distance 3 reaches back two bytes before the start, which
  // read as zeros, and then to the 'x': the copy gives zero, zero, 'x'.
  EXPECT_EQ(out.out, std::string("x\0\0x", 4));
}

TEST(Explode, RefusesDamagedStreams) {
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"tree with too few symbols", std::string("\x00\x05", 2) + SixBitTrees()},
      {"tree with too many symbols", std::string("\x04\xF5\xF5\xF5\xF5\xF5", 6) + SixBitTrees()},
      {"input ends early", BitWriter().Bytes(SixBitTrees()).Put(1, 1).Put('x', 8).str()},
  };
  // Trees with the wrong symbol count and input that stops mid-stream must all give
  // kDecodeCorrupt.
  for (const auto& c : cases) {
    StringSource in(c.data);
    StringSink out;
    EXPECT_EQ(unzip::Explode(in, out, 4, false, false), unzip::kDecodeCorrupt) << c.what;
  }
}

// "123456789" is the usual check input for CRC-32; splitting it after 4 bytes shows that a running
// CRC continues the same sum, and no bytes give 0.
TEST(Crc32, MatchesTheStandardCheckValueInPieces) {
  const std::string check = "123456789";
  EXPECT_EQ(CrcOf(check), 0xCBF43926u);
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(unzip::Crc32(unzip::Crc32(0, p, 4), p + 4, 5), 0xCBF43926u);
  EXPECT_EQ(CrcOf(""), 0u);
}

// ---------------------------------------------------------------------------
// Archives made by other tools, several by old PKZIP releases.

struct RealEntry {
  const char* path;  // target path below the folder
  uint32_t size;
  uint32_t crc;
};
// result is ExtractZip's return value, the number of entries extracted, files and folders alike;
// entries lists only the files whose content is checked.
struct RealArchive {
  const char* file;
  int result;
  std::vector<RealEntry> entries;
};

// Each archive goes to a fresh folder; every listed file's size and CRC are checked with the
// tests' own CRC, not with what the archive claims.
TEST(ExtractZip, DecodesRealArchivesOfEveryMethod) {
  const RealArchive archives[] = {
      {"commons-compress_SHRUNK.ZIP",
       2,
       {{"TEST1.XML", 76, 0x393a497a}, {"TEST2.XML", 81, 0xd19abf92}}},
      {"sharpcompress_Zip.shrink.zip",
       3,
       {{"TECT.TXT", 15498, 0x9bd160fa},
        {"TEST.EXE", 45056, 0xcfb109c8},
        {"TEST.JPG", 40372, 0x088814e3}}},
      {"zip2_shrink.zip", 1, {{"FIRST.TXT", 1092, 0x22957a6e}}},
      {"hwzipzig_shrink.zip", 1, {{"zeros", 1024, 0xefb5af2e}}},
      {"commons-compress_imploding-4Kdict-2trees.zip", 1, {{"HEADER.TXT", 818, 0x3222d8c7}}},
      {"commons-compress_imploding-8Kdict-3trees.zip", 1, {{"LICENSE.TXT", 11560, 0x495fc599}}},
      {"sharpcompress_Zip.implode.zip",
       3,
       {{"EXE/TEST.EXE", 45056, 0xcfb109c8}, {"JPG/TEST.JPG", 40372, 0x088814e3}}},
      {"zip2_implode.zip", 1, {{"first.txt", 1092, 0x22957a6e}}},
      {"hwzipzig_implode.zip", 1, {{"zeros", 1024, 0xefb5af2e}}},
      {"sharpcompress_Zip.none.datadescriptors.zip",
       2,
       {{"first.txt", 199, 0x03f00687}, {"second.txt", 197, 0xd55fc7eb}}},
      {"sharpcompress_Zip.deflate.dd-.zip",
       3,
       {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}}},
      {"zip2_data_descriptor.zip", 1, {{"hello.txt", 12, 0xb095e5e3}}},
      {"zip2_files_and_dirs.zip", 3, {{"file0.txt", 18, 0x58fa21a3}}},
  };
  for (const auto& a : archives) {
    TempDir dir;
    Recorder rec;
    EXPECT_EQ(rec.Extract(TestArchive(a.file), dir.path().string()), a.result) << a.file;
    for (const auto& e : a.entries) {
      std::string data = ReadFile(dir.path() / e.path);
      EXPECT_EQ(data.size(), e.size) << a.file << " " << e.path;
      EXPECT_EQ(CrcOf(data), e.crc) << a.file << " " << e.path;
    }
  }
}

TEST(ExtractZip, FolderEntriesAreCreatedAndCounted) {
  TempDir dir;
  Recorder rec;
  // The three entries counted are the file and both folders.
  ASSERT_EQ(rec.Extract(TestArchive("zip2_files_and_dirs.zip"), dir.path().string()), 3);
  EXPECT_TRUE(fs::is_directory(dir.path() / "dir1"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "dir2"));
  // A folder entry is reported under its target path with a trailing slash, and then completed
  // like a file.
  EXPECT_EQ(rec.reports[3].file, (dir.path() / "dir1/").string());
  EXPECT_EQ(rec.reports[4].status, kStatusFileCompleted);
}

// Entries of one folder need not follow each other, and a file that
// replaces one is written as surely as a new one.
TEST(ExtractZip, EntriesOfFoldersInAnyOrderAndOverOldFiles) {
  TempDir dir;
  fs::create_directories(dir / "out/a");
  std::ofstream(dir / "out/a/old.txt") << "before";
  ZipBuilder()
      .Add({"a/one.txt", "1"})
      .Add({"b/c/two.txt", "2"})
      .Add({"a/old.txt", "replaced"})
      .Add({"b/three.txt", "3"})
      .Add({"a/d/", ""})
      .Add({"four.txt", "4"})
      .Save(dir / "in.zip");
  Recorder rec;
  // All six entries count, the folder entry "a/d/" included, even though entries of a and b
  // alternate.
  ASSERT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 6);
  EXPECT_EQ(ReadFile(dir / "out/a/one.txt"), "1");
  EXPECT_EQ(ReadFile(dir / "out/b/c/two.txt"), "2");
  EXPECT_EQ(ReadFile(dir / "out/a/old.txt"), "replaced");
  EXPECT_EQ(ReadFile(dir / "out/b/three.txt"), "3");
  EXPECT_TRUE(fs::is_directory(dir / "out/a/d"));
  EXPECT_EQ(ReadFile(dir / "out/four.txt"), "4");
  size_t files = 0;
  for (const auto& f : fs::recursive_directory_iterator(dir / "out")) {
    // No temporary file may be left anywhere below out/ after a successful run.
    EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();
    files += f.is_regular_file();
  }
  // Five regular files: the four new ones and the replaced old.txt.
  EXPECT_EQ(files, 5u);
}

TEST(ExtractZip, RefusedMethodsAndEncryptionEndTheWalkWithACompletionReport) {
  struct Case {
    const char* file;
    // An unsupported or encrypted entry ends the walk, so the result counts only the folder
    // entries that came before it.
    int result;          // folder entries before the refused one
    int32_t code;        // of the failure report
    const char* failed;  // entry that failed
  } cases[] = {
      {"sharpcompress_Zip.deflate64.zip", 2, unzip::kUnzipBadMethod, "exe/test.exe"},
      {"sharpcompress_Zip.bzip2.zip", 2, unzip::kUnzipBadMethod, "exe/test.exe"},
      {"sharpcompress_Zip.lzma.zip", 2, unzip::kUnzipBadMethod, "exe/test.exe"},
      {"sharpcompress_zipcrypto.zip", 0, unzip::kUnzipEncrypted, "brown.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Recorder rec;
    EXPECT_EQ(rec.Extract(TestArchive(c.file), dir.path().string()), c.result) << c.file;
    ASSERT_GE(rec.reports.size(), 3u) << c.file;
    // The failure is the second-to-last report, and a normal completion report follows it, unlike
    // damaged archives, which end with an abort.
    const Report& failure = rec.reports[rec.reports.size() - 2];
    EXPECT_EQ(failure.status, kStatusFileFailure) << c.file;
    EXPECT_EQ(failure.code, c.code) << c.file;
    EXPECT_EQ(failure.file, dir / c.failed) << c.file;
    EXPECT_EQ(rec.reports.back().status, kStatusUnzipCompleted) << c.file;
    // The refused entry leaves no file, partial or empty, at its target path.
    EXPECT_FALSE(fs::exists(dir / c.failed)) << c.file;
  }
}

// ---------------------------------------------------------------------------
// Reports and results on archives built here.

TEST(ExtractZip, ReportsEveryStepWithTotalsAndEntryFields) {
  TempDir dir;
  ZipEntrySpec text{"docs/a.txt", std::string(1000, 'x')};
  // The high byte of made_by names the host system; 0 means MS-DOS, so the low byte of
  // external_attr is passed on as the attribute.
  text.made_by = 0x0014;  // MS-DOS: the attribute byte counts
  text.external_attr = 0x21;
  ZipEntrySpec skipped{"b.bin", std::string(300, 'y')};
  ZipEntrySpec last{"c.txt", "tiny"};
  ZipBuilder().Add(text).Add(skipped).Add(last).Save(dir / "in.zip");

  Recorder rec;
  // The pattern is compared without regard to case, so "*.TXT" takes a.txt and c.txt and skips
  // b.bin, which gets no report at all.
  ASSERT_EQ(rec.Extract(dir / "in.zip", dir / "out", "*.TXT"), 2);
  EXPECT_EQ(rec.Statuses(), (std::vector<int32_t>{kStatusUnzipStarting, kStatusFileStarting,
                                                  kStatusFileCompleted, kStatusFileStarting,
                                                  kStatusFileCompleted, kStatusUnzipCompleted}));
  const Report& start = rec.reports[0];
  EXPECT_EQ(start.file, dir / "in.zip");
  // 1304 = 1000 + 300 + 4: the start report sums the sizes of all entries, skipped ones included.
  EXPECT_EQ(start.size, 1304u);  // all entries, matching or not
  EXPECT_EQ(start.code, kStatusUnzipStarting);
  const Report& first = rec.reports[1];
  EXPECT_EQ(first.file, dir / "out/docs/a.txt");
  EXPECT_EQ(first.size, 1000u);
  EXPECT_EQ(first.time, 0x5A8F6C21);
  EXPECT_EQ(first.attrib, 0x21);
  EXPECT_EQ(first.method, 0);
  // The same attribute value made on Unix is reported as 0.
  EXPECT_EQ(rec.reports[3].attrib, 0);  // made on Unix
  const Report& end = rec.reports.back();
  EXPECT_EQ(end.file, dir / "in.zip");
  // 1004 = 1000 + 4, the two entries extracted; the per-block byte counts sum to the same.
  EXPECT_EQ(end.size, 1004u);  // the entries processed
  EXPECT_EQ(end.time, -1);
  EXPECT_EQ(end.attrib, -1);
  EXPECT_EQ(rec.block_bytes, 1004u);
  EXPECT_EQ(ReadFile(dir / "out/docs/a.txt"), std::string(1000, 'x'));
  EXPECT_FALSE(fs::exists(dir / "out/b.bin"));

  // The file time comes from the archive (local time 2025-04-15 13:33:02).
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0; tm_isdst -1 lets mktime decide whether daylight
  // saving applies, as ExtractZip must for a local DOS time.
  tm.tm_year = 125, tm.tm_mon = 3, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 33;
  tm.tm_sec = 2, tm.tm_isdst = -1;
  auto expected =
      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
  EXPECT_EQ(fs::last_write_time(dir / "out/docs/a.txt"), expected);
}

// The ratio is 100 minus the compressed share in percent, rounded half to even and kept in 8 bits:
// 200 to 3 bytes is 1.5 %, which rounds to 2 and gives 98; 150 %, from 100 to 150 bytes, gives
// -50, stored as 206.
TEST(CompressionRatio, RoundsHalfToEvenAndKeepsEightBits) {
  struct Case {
    uint64_t size, compressed;
    uint8_t ratio;
  } cases[] = {
      {0, 0, 0},       {100, 100, 0}, {200, 1, 100},  // 0.5 % rounds to 0
      {200, 3, 98},                                   // 1.5 % rounds to 2
      {1000, 255, 74},                                // 25.5 % rounds to 26
      {100, 150, 206},                                // -50 in 8 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unzip::CompressionRatio(c.size, c.compressed), c.ratio)
        << c.size << "/" << c.compressed;
  }
}

// Only the name after the last '/' or '\' is compared; base and extension must each match the
// pattern's parts in full, so "vor*" does not match "xvorlick" and "vorlick" does not match
// "vorlick.exe", while a name without extension matches a pattern without one.
TEST(MatchesPattern, ComparesBaseAndExtensionCaseBlind) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"dir/Vorlick.EXE", "*.*", true},         {"dir/", "", true},
      {"dir/vorlick.exe", "VORLICK.EXE", true}, {"vorlick.exe", "*.exe", true},
      {"vorlick.exe", "vor*.e*", true},         {"vorlick.exe", "*.dll", false},
      {"vorlick.exe", "vorlick", false},        {"readme", "readme", true},
      {"sub\\vorlick.exe", "vorlick.*", true},  {"xvorlick.exe", "vor*.*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unzip::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  }
}

// Parent steps, absolute paths and drive letters, with either slash, are all refused.
TEST(ExtractZip, NamesLeadingOutOfTheFolderAreNotWritten) {
  const char* names[] = {"../evil.txt", "sub/../../evil.txt", "..\\evil.txt", "/evil.txt",
                         "\\evil.txt",  "C:evil.txt",         "c:\\evil.txt", "sub/.."};
  for (const char* name : names) {
    TempDir dir;
    ZipBuilder().Add({name, "bad"}).Add({"after.txt", "x"}).Save(dir / "in.zip");
    Recorder rec;
    // The refused entry ends the walk, so after.txt is never extracted and the result is 0.
    EXPECT_EQ(rec.Extract(dir / "in.zip", dir / "a/b"), 0) << name;
    // Four reports: start, file start, failure with a write error, completion.
    ASSERT_EQ(rec.reports.size(), 4u) << name;
    EXPECT_EQ(rec.reports[2].status, kStatusFileFailure) << name;
    EXPECT_EQ(rec.reports[2].code, unzip::kUnzipWriteError) << name;
    // Nothing anywhere but the archive itself.
    for (const auto& p : fs::recursive_directory_iterator(dir.path())) {
      // Folders may have been created, but no file other than the archive may exist anywhere in
      // the test folder.
      EXPECT_TRUE(p.is_directory() || p.path() == dir / "in.zip") << name << ": " << p.path();
    }
  }
}

// Links placed in the target folder before the extraction never lead a
// write outside it: through a linked folder, onto a linked file, or onto a
// link at a name the writer might use for its temporary file.
TEST(ExtractZip, LinksInTheTargetFolderAreNeverFollowed) {
  struct Case {
    const char* link;      // below out/
    const char* pointsTo;  // below the test folder
    const char* entry;
  } cases[] = {
      {"sub", "outside", "sub/pwn.txt"},
      {"a/sub", "outside", "a/sub/pwn.txt"},
      {"victim.txt", "outside/victim.txt", "victim.txt"},
      {"victim.txt.unzip-partial", "outside/victim.txt", "victim.txt"},
  };
  // The first three cases put a link on the entry's own path, first a folder at the top, then a
  // nested folder, then the target file itself; the last puts it at a name beside the target file.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(dir / "outside");
    std::ofstream(dir / "outside/victim.txt") << "untouched";
    fs::create_directories((out / c.link).parent_path());
    fs::create_symlink(dir / c.pointsTo, out / c.link);
    ZipBuilder().Add({c.entry, "pwned"}).Save(dir / "in.zip");
    Recorder rec;
    rec.Extract(dir / "in.zip", dir / "out");
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "untouched") << c.link;
    EXPECT_FALSE(fs::exists(dir / "outside/pwn.txt")) << c.link;
    // A link on the entry's own path makes the entry fail and is left in place, not replaced.
    if (std::string(c.link).find("partial") == std::string::npos) {
      // The entry's own path passes through the link: refused like an unsafe name.
      ASSERT_GE(rec.reports.size(), 3u) << c.link;
      EXPECT_EQ(rec.reports[2].status, kStatusFileFailure) << c.link;
      EXPECT_EQ(rec.reports[2].code, unzip::kUnzipWriteError) << c.link;
      EXPECT_TRUE(fs::is_symlink(out / c.link)) << c.link;
    } else {
      // A link at the name beside the target is neither followed nor in the way: the entry lands
      // in out/ itself.
      EXPECT_EQ(ReadFile(dir / "out/victim.txt"), "pwned");
    }
  }
}

// Bytes after the archive (far more than a comment can hold) do not hide it.
TEST(ExtractZip, ArchiveFollowedByManyBytesIsExtracted) {
  TempDir dir;
  ZipBuilder().Add({"f.txt", "data"}).Save(dir / "in.zip");
  // 200000 bytes is more than a 16-bit comment length can describe, so the end record must be
  // found beyond the comment's range.
  std::ofstream(dir / "in.zip", std::ios::binary | std::ios::app) << std::string(200000, '\0');
  Recorder rec;
  ASSERT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 1);
  EXPECT_EQ(ReadFile(dir / "out/f.txt"), "data");
}

TEST(ExtractZip, BackslashesSeparateFolders) {
  TempDir dir;
  ZipBuilder().Add({"sub\\deeper\\f.txt", "data"}).Save(dir / "in.zip");
  Recorder rec;
  // Each backslash in the entry name opens a folder level, just like '/'.
  ASSERT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 1);
  EXPECT_EQ(ReadFile(dir / "out/sub/deeper/f.txt"), "data");
}

TEST(ExtractZip, DataDescriptorsWithAndWithoutSignatureGiveTheCrc) {
  // All four combinations: descriptor with and without signature, CRC right and wrong.
  for (bool signature : {true, false}) {
    for (bool crc_right : {true, false}) {
      TempDir dir;
      ZipEntrySpec e{"f.txt", "descriptor data"};
      e.flags = 8;
      e.descriptor_signature = signature;
      if (!crc_right) {
        e.crc = CrcOf(e.data) ^ 1;
        e.crc_given = true;
      }
      ZipBuilder().Add(e).Save(dir / "in.zip");
      Recorder rec;
      // A wrong CRC in the descriptor makes the entry fail, and no file is left at its name.
      EXPECT_EQ(rec.Extract(dir / "in.zip", dir.path().string()), crc_right ? 1 : 0);
      EXPECT_EQ(fs::exists(dir / "f.txt"), crc_right) << signature;
    }
  }
}

TEST(ExtractZip, WrongCrcDeletesTheFileKeepsTheOldOneAndEndsTheWalk) {
  TempDir dir;
  ZipEntrySpec bad{"f.txt", "new content"};
  bad.crc = 0x12345678;
  bad.crc_given = true;
  ZipBuilder().Add({"first.txt", "one"}).Add(bad).Add({"third.txt", "three"}).Save(dir / "in.zip");
  fs::create_directories(dir / "out");
  WriteFile(dir / "out/f.txt", "old content");
  Recorder rec;
  // Only first.txt counts: the CRC failure ends the walk before third.txt.
  EXPECT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 1);
  EXPECT_EQ(rec.reports[rec.reports.size() - 2].code, unzip::kUnzipCrcError);
  EXPECT_EQ(rec.reports.back().status, kStatusUnzipCompleted);
  EXPECT_EQ(ReadFile(dir / "out/first.txt"), "one");
  EXPECT_EQ(ReadFile(dir / "out/f.txt"), "old content");
  EXPECT_FALSE(fs::exists(dir / "out/third.txt"));
  // Just first.txt and the old f.txt: the failed entry left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 2);
}

TEST(ExtractZip, ExistingFilesAreOverwrittenUnlessTheQuestionSaysNo) {
  TempDir dir;
  ZipBuilder().Add({"f.txt", "new"}).Save(dir / "in.zip");
  WriteFile(dir / "f.txt", "old");

  Recorder keep;
  keep.answer = false;
  // The skipped entry still counts as extracted, so the result is 1.
  EXPECT_EQ(keep.Extract(dir / "in.zip", dir.path().string(), "*.*", true), 1);
  EXPECT_EQ(ReadFile(dir / "f.txt"), "old");
  EXPECT_EQ(keep.questions, 1);
  ASSERT_EQ(keep.reports.size(), 5u);
  // A kept file is reported as a block report with method 9 carrying the entry's size, then as
  // completed.
  EXPECT_EQ(keep.reports[2].status, unzip::kStatusFileUnzipping);
  EXPECT_EQ(keep.reports[2].code, 3);  // the entry's size
  EXPECT_EQ(keep.reports[2].method, 9);
  EXPECT_EQ(keep.reports[3].status, kStatusFileCompleted);

  Recorder no_question;
  // Without a question callback an existing file is overwritten without asking.
  EXPECT_EQ(no_question.Extract(dir / "in.zip", dir.path().string()), 1);
  EXPECT_EQ(ReadFile(dir / "f.txt"), "new");
}

TEST(ExtractZip, UnwritableOutputFailsWithoutLeavingFiles) {
  TempDir dir;
  ZipBuilder().Add({"f.txt", "data"}).Add({"g.txt", "more"}).Save(dir / "in.zip");
  // A folder in the way of f.txt makes its write fail; g.txt is never tried because the walk ends
  // there.
  fs::create_directories(dir / "out/f.txt");  // a folder where the file should go
  Recorder rec;
  EXPECT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 0);
  EXPECT_EQ(rec.reports[2].code, unzip::kUnzipWriteError);
  EXPECT_EQ(rec.reports.back().status, kStatusUnzipCompleted);
  // Only the blocking folder remains: nothing was written for either entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 1);
}

// Each case returns its code before the first report, so a caller with no callbacks still learns
// why.
TEST(ExtractZip, RefusesPathsWithoutReports) {
  TempDir dir;
  ZipBuilder().Add({"f.txt", "data"}).Save(dir / "update.exe.zip");
  ZipBuilder().Add({"f.txt", "data"}).Save(dir / "nodot");
  WriteFile(dir / "text.zip", "just text");
  fs::create_directories(dir / "folder.zip");
  struct Case {
    std::string zip, folder;
    int result;
  } cases[] = {
      {"", dir.path().string(), unzip::kUnzipNoPath},
      {dir / "update.exe.zip", "", unzip::kUnzipNoPath},
      {dir / "update.exe.zip", dir / "out", unzip::kUnzipNotZip},
      {dir / "text.zip", dir / "out", unzip::kUnzipNotZip},
      {dir / "folder.zip", dir / "out", unzip::kUnzipNotZip},
      {dir / "missing.zip", dir / "out", unzip::kUnzipNotZip},
  };
  // The "nodot" case is added only when the test folder's own path has no '.'.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (dir.path().string().find('.') == std::string::npos) {
    all.push_back({dir / "nodot", dir / "out", unzip::kUnzipNotZip});
  }
  for (const auto& c : all) {
    Recorder rec;
    EXPECT_EQ(rec.Extract(c.zip, c.folder), c.result) << c.zip;
    EXPECT_TRUE(rec.reports.empty()) << c.zip;
  }
  // The output folder must not be created for any refused call.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A damaged archive aborts: the last report has status and code kUnzipAborted instead of a
// completion, and files written before the damage stay.
TEST(ExtractZip, DamagedArchivesAbortWithoutCompletionReport) {
  TempDir dir;
  const std::string good = ZipBuilder().Add({"a.txt", "alpha"}).Add({"b.txt", "beta"}).Build();
  const size_t central = good.find("PK\x01\x02");
  const size_t end = good.find("PK\x05\x06");
  ZipEntrySpec broken{"b.txt", std::string("\x07", 1)};  // deflate block type 3
  broken.method = 8;
  broken.size = 4;
  const std::string bad_deflate = ZipBuilder().Add({"a.txt", "alpha"}).Add(broken).Build();
  std::string bad_offset = good;
  // The first central record is 46 bytes plus "a.txt", so the second starts 51 bytes in; 42 bytes
  // into it lies the local header offset, whose low byte is changed.
  bad_offset[central + 46 + 5 + 42] = 0x7F;  // second entry's local header offset
  std::string bad_signature = good;
  bad_signature[central + 46 + 5] = 'Q';  // second central header's signature
  struct Case {
    const char* what;
    std::string data;
    int extracted;  // files written before the abort
  } cases[] = {
      {"no end record", good.substr(0, end), 0},
      {"end record too early",
       std::string("PK\x03\x04", 4) + std::string(20, 'z') + good.substr(end, 22), 0},
      {"local header offset", bad_offset, 1},
      {"central header signature", bad_signature, 1},
      {"deflate data", bad_deflate, 1},
  };
  for (const auto& c : cases) {
    TempDir out;
    WriteFile(dir / "in.zip", c.data);
    Recorder rec;
    EXPECT_EQ(rec.Extract(dir / "in.zip", out.path().string()), unzip::kUnzipAborted) << c.what;
    ASSERT_FALSE(rec.reports.empty()) << c.what;
    EXPECT_EQ(rec.reports.back().status, unzip::kUnzipAborted) << c.what;
    EXPECT_EQ(rec.reports.back().code, unzip::kUnzipAborted) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), c.extracted) << c.what;
  }
}

// N bytes of every value, in an order no window repeats soon.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// ARCHIVE (one entry) with its central record repeated TIMES: every record
// names the same local data, as a hostile archive overlaps its entries.
std::string OverlappingEntries(const std::string& archive, int times) {
  const size_t central = archive.find("PK\x01\x02");
  const size_t end = archive.find("PK\x05\x06");
  const std::string record = archive.substr(central, end - central);
  std::string out = archive.substr(0, central);
  for (int i = 0; i < times; ++i) out += record;
  std::string tail = archive.substr(end);
  const uint32_t count = static_cast<uint32_t>(times);
  const uint32_t size = static_cast<uint32_t>(record.size() * static_cast<size_t>(times));
  for (int i = 0; i < 2; ++i) {
    tail[8 + 2 * i] = static_cast<char>(count & 0xFF);
    tail[9 + 2 * i] = static_cast<char>(count >> 8);
  }
  for (int i = 0; i < 4; ++i) tail[12 + i] = static_cast<char>(size >> (8 * i));
  return out + tail;
}

TEST(ExtractZip, RefusesBeforeWritingWhatExceedsTheLimitOrTheFreeSpace) {
  TempDir dir;
  const std::string data = Noise(10000);
  const std::string overlapping =
      OverlappingEntries(ZipBuilder().Add({"same.bin", data}).Build(), 200);
  ZipEntrySpec huge{"huge.bin", "x"};
  // Each claim of 0xFFFFFFF0 bytes is counted a thousand times, so the sum exceeds what fits in 32
  // bits.
  huge.size = 0xFFFFFFF0;  // claims 4 GiB; a thousand of them hold more than any disk
  const std::string claims = OverlappingEntries(ZipBuilder().Add(huge).Build(), 1000);
  struct Case {
    const char* what;
    std::string archive;
    uint64_t max_size;
    uint32_t total;  // Size of the abort report
  } cases[] = {
      {"overlapping entries over the caller's limit", overlapping, 1 << 20, 2000000},
      {"more than the free space", claims, 0, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    TempDir out;
    WriteFile(dir / "in.zip", c.archive);
    Recorder rec;
    EXPECT_EQ(unzip::ExtractZip(dir / "in.zip", out.path().string(), "*.*", &Recorder::OnReport,
                                nullptr, &rec, c.max_size),
              unzip::kUnzipAborted)
        << c.what;
    // Nothing was started: the start report, then the abort saying why.
    EXPECT_EQ(rec.Statuses(), (std::vector<int32_t>{kStatusUnzipStarting, unzip::kUnzipAborted}))
        << c.what;
    EXPECT_EQ(rec.reports.back().code, unzip::kUnzipTooLarge) << c.what;
    EXPECT_EQ(rec.reports.back().size, c.total) << c.what;
    // No block report may appear, as nothing was extracted before the check.
    EXPECT_EQ(rec.block_bytes, 0u) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 0) << c.what;
  }

  // Within the limit the same archive is extracted (200 times over one file).
  TempDir out;
  WriteFile(dir / "in.zip", overlapping);
  Recorder rec;
  // With a limit of exactly 2000000 the sum no longer exceeds it, and the same file is written 200
  // times.
  EXPECT_EQ(unzip::ExtractZip(dir / "in.zip", out.path().string(), "*.*", &Recorder::OnReport,
                              nullptr, &rec, 2000000),
            200);
  EXPECT_EQ(ReadFile(out.path() / "same.bin"), data);
}

TEST(ExtractZip, AnEntryThatProducesMoreThanItsSizeIsStopped) {
  TempDir dir;
  TempDir out;
  WriteFile(out.path() / "liar.bin", "before");
  ZipEntrySpec liar{"liar.bin", Noise(100000)};
  // The limit checks trust the stated size, so this stored entry must be stopped while it is being
  // written, not beforehand.
  liar.size = 100;  // the sums see 100 bytes; the stored data holds 100000
  ZipBuilder().Add({"first.txt", "kept"}).Add(liar).Save(dir / "in.zip");
  Recorder rec;
  EXPECT_EQ(rec.Extract(dir / "in.zip", out.path().string()), unzip::kUnzipAborted);
  EXPECT_EQ(rec.reports.back().status, unzip::kUnzipAborted);
  EXPECT_EQ(rec.reports.back().code, unzip::kUnzipTooLarge);
  // Only first.txt's 4 bytes and at most the liar's 100 stated bytes may pass before the stop.
  EXPECT_LE(rec.block_bytes, 4u + 100u);
  EXPECT_EQ(ReadFile(out.path() / "first.txt"), "kept");
  EXPECT_EQ(ReadFile(out.path() / "liar.bin"), "before");
  // first.txt and the old liar.bin, which must keep its old content; no partial file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 2);
}

TEST(ExtractZip, ConcurrentCallsKeepTheirOwnState) {
  TempDir dir;
  ZipBuilder one, two;
  // 20 entries of 5000 and 7000 bytes give the totals 100000 and 140000 checked below.
  for (int i = 0; i < 20; ++i) {
    one.Add({"one" + std::to_string(i) + ".txt", std::string(5000, static_cast<char>('a' + i))});
    two.Add({"two" + std::to_string(i) + ".txt", std::string(7000, static_cast<char>('A' + i))});
  }
  one.Save(dir / "one.zip");
  two.Save(dir / "two.zip");
  Recorder r1, r2;
  int n1 = 0, n2 = 0;
  std::thread t1([&] { n1 = r1.Extract(dir / "one.zip", dir / "out1"); });
  std::thread t2([&] { n2 = r2.Extract(dir / "two.zip", dir / "out2"); });
  t1.join();
  t2.join();
  EXPECT_EQ(n1, 20);
  EXPECT_EQ(n2, 20);
  EXPECT_EQ(r1.block_bytes, 100000u);
  EXPECT_EQ(r2.block_bytes, 140000u);
  // No report of the first call names a file of the second, so report records are not shared
  // between calls.
  for (const auto& r : r1.reports) EXPECT_EQ(r.file.find("two"), std::string::npos);
  EXPECT_EQ(r2.reports.back().size, 140000u);
}

// A valid archive larger than 2 GiB: its first entry holds 2 GiB and 4 KiB of
// zeros (a hole in the file), so the second entry and the directory lie past
// the offsets a 32-bit long reaches.
TEST(ExtractZip, ArchivesLargerThanTwoGigabytesAreRead) {
  TempDir dir;
  // 2^31 + 4096 still fits the 32-bit size fields, so no ZIP64 records are needed.
  const uint64_t bigSize = (uint64_t{1} << 31) + 4096;
  const std::string block(4096, '\0');
  const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), 4096);
  uLong bigCrc = blockCrc;
  // Combining a CRC with itself doubles the length it covers: from 4096 bytes of zeros up to 2^31,
  // and one more block then adds the last 4096.
  for (uint64_t len = 4096; len < (uint64_t{1} << 31); len *= 2) {
    bigCrc = crc32_combine(bigCrc, bigCrc, static_cast<z_off_t>(len));
  }
  bigCrc = crc32_combine(bigCrc, blockCrc, 4096);

  auto put = [](std::string& o, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  struct Stored {
    std::string name;
    uint32_t crc;
    uint64_t size;
    uint64_t offset;
  };
  // A 30-byte local header for a stored entry without flags or extra field.
  auto local = [&](const Stored& e) {
    std::string o;
    put(o, 0x04034B50, 4);
    put(o, 10, 2);
    put(o, 0, 2);
    put(o, 0, 2);
    put(o, 0x5A8F6C21, 4);
    put(o, e.crc, 4);
    put(o, e.size, 4);
    put(o, e.size, 4);
    put(o, e.name.size(), 2);
    put(o, 0, 2);
    return o + e.name;
  };
  const Stored big{"big.bin", static_cast<uint32_t>(bigCrc), bigSize, 0};
  const std::string text = "past two gigabytes";
  // The small entry starts after the big one's 30-byte header, its name and its data.
  const Stored small{"small.txt", CrcOf(text), text.size(), 30 + big.name.size() + bigSize};
  std::string central;
  for (const Stored& e : {big, small}) {
    put(central, 0x02014B50, 4);
    put(central, 0x0314, 2);
    put(central, 10, 2);
    put(central, 0, 4);  // flags, method
    put(central, 0x5A8F6C21, 4);
    put(central, e.crc, 4);
    put(central, e.size, 4);
    put(central, e.size, 4);
    put(central, e.name.size(), 2);
    put(central, 0, 8);  // extra, comment, disk, internal attributes
    put(central, 0, 4);
    put(central, e.offset, 4);
    central += e.name;
  }
  const uint64_t centralAt = small.offset + local(small).size() + text.size();
  std::string tail = local(small) + text + central;
  put(tail, 0x06054B50, 4);
  put(tail, 0, 4);
  put(tail, 2, 2);
  put(tail, 2, 2);
  put(tail, central.size(), 4);
  put(tail, centralAt, 4);
  put(tail, 0, 2);

  const std::string zip = dir / "big.zip";
  // Writing only the head at offset 0 and the tail far past it leaves the zeros between as a hole,
  // so the 2 GiB file takes little disk space.
  const int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string head = local(big);
  const bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(small.offset)) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  ASSERT_TRUE(written) << std::strerror(errno);
  ASSERT_GT(fs::file_size(zip), uint64_t{1} << 31);

  // ZipTotals must add both sizes without overflow.
  EXPECT_EQ(unzip::ZipTotals(zip).size, bigSize + text.size());
  Recorder rec;
  // The pattern selects only the small entry, so the 2 GiB of zeros is never written out.
  ASSERT_EQ(rec.Extract(zip, dir / "out", "SMALL.TXT"), 1);
  EXPECT_EQ(ReadFile(dir / "out/small.txt"), text);
}

// Dates after 2038 (a 32-bit time_t ends there) are kept.
TEST(ExtractZip, DatesAfter2038AreKept) {
  TempDir dir;
  ZipEntrySpec e{"future.txt", "from the future"};
  // The DOS time keeps the year minus 1980 from bit 25, month from bit 21, day from bit 16, hour
  // from bit 11, minute from bit 5, and seconds divided by 2 in the low 5 bits, so the 3 stored
  // here reads back as 6.
  e.dos_time = (uint32_t{2040 - 1980} << 25 | 3u << 21 | 14u << 16) | (9u << 11 | 26u << 5 | 3u);
  ZipBuilder().Add(e).Save(dir / "in.zip");
  Recorder rec;
  ASSERT_EQ(rec.Extract(dir / "in.zip", dir / "out"), 1);
  // stat reads st_mtime as time_t, which must be wide enough for a year past 2038.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/future.txt").c_str(), &st), 0);
  std::tm tm{};
  ASSERT_NE(::localtime_r(&st.st_mtime, &tm), nullptr);
  EXPECT_EQ(tm.tm_year + 1900, 2040);
  EXPECT_EQ(tm.tm_mon + 1, 3);
  EXPECT_EQ(tm.tm_mday, 14);
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(tm.tm_min, 26);
  EXPECT_EQ(tm.tm_sec, 6);
}

// The six statuses run from -1000 to -1005; any other value gives an empty name.
TEST(UnzipStatusName, NamesTheSixStatuses) {
  EXPECT_STREQ(unzip::UnzipStatusName(-1000), "file_starting");
  EXPECT_STREQ(unzip::UnzipStatusName(-1001), "file_unzipping");
  EXPECT_STREQ(unzip::UnzipStatusName(-1002), "file_completed");
  EXPECT_STREQ(unzip::UnzipStatusName(-1003), "file_Failure");
  EXPECT_STREQ(unzip::UnzipStatusName(-1004), "unzip_starting");
  EXPECT_STREQ(unzip::UnzipStatusName(-1005), "unzip_completed");
  EXPECT_STREQ(unzip::UnzipStatusName(-100), "");
}

}  // namespace
