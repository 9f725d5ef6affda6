// ZIP reader of the self-update: extracts the entries of an archive into a
// folder, checking each file's CRC-32 and reporting every step.
//
// Archive layout (little-endian throughout):
//   local header "PK\3\4" (30 bytes + name + extra), compressed data,
//     optional data descriptor ["PK\7\8"] crc32 csize usize   (flag bit 3)
//   ... one such group per entry ...
//   central directory: one "PK\1\2" header (46 bytes + name + extra + comment)
//     per entry
//   end record "PK\5\6" (22 bytes + comment)
// Methods 0 (stored), 1 (shrunk), 6 (imploded) and 8 (deflated) are decoded
// here (shrink.h, implode.h, inflate.h); anything else and encrypted entries
// are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace unzip {

// ---------------------------------------------------------------------------
// Decoder plumbing shared by inflate, shrink and implode.

// The decoders keep this much history and write their output in pieces of
// at most this size.
inline constexpr size_t kWindowSize = 32768;

// Where compressed bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  // Copies up to `capacity` bytes into `buffer`. Returns the number copied,
  // 0 once the compressed data is exhausted, or -1 on a read error.
  virtual long Read(uint8_t* buffer, size_t capacity) = 0;
};

// Where decoded bytes go, in order, one piece per full window and one at the
// end. Returns false when the bytes could not be stored; the decoder then
// stops with its write-error code.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Codes shared by the decoders (the same numbers as the entry results below).
inline constexpr int kDecodeOk = 0;
inline constexpr int kDecodeWriteError = -2;
inline constexpr int kDecodeReadError = -3;
inline constexpr int kDecodeCorrupt = -4;

// ---------------------------------------------------------------------------
// Reports.

// Status of a report record.
inline constexpr int32_t kStatusFileStarting = -1000;
inline constexpr int32_t kStatusFileUnzipping = -1001;
inline constexpr int32_t kStatusFileCompleted = -1002;
inline constexpr int32_t kStatusFileFailure = -1003;
inline constexpr int32_t kStatusUnzipStarting = -1004;
inline constexpr int32_t kStatusUnzipCompleted = -1005;

// Results of ExtractZip and of one entry.
inline constexpr int kUnzipCrcError = -1;        // extracted data fails its CRC-32
inline constexpr int kUnzipWriteError = -2;      // output cannot be created or written,
                                                 // or the name leads out of the folder
inline constexpr int kUnzipReadError = -3;       // archive cannot be opened or read
inline constexpr int kUnzipBadData = -4;         // no local header, or corrupt data
inline constexpr int kUnzipBadMethod = -6;       // compression method not supported
inline constexpr int kUnzipEncrypted = -7;       // entry is encrypted
inline constexpr int kUnzipBadDirectory = -9;    // end record too early for a directory
inline constexpr int kUnzipNoMoreEntries = -10;  // internal end mark of the entry walk
inline constexpr int kUnzipNoArchive = -11;      // empty, unreadable or no end record
inline constexpr int kUnzipNotZip = -12;         // not a ZIP file (or ".exe" in its path)
inline constexpr int kUnzipTooLarge = -13;       // more bytes than the target may take
                                                 // (reported with the abort, see ExtractZip)
inline constexpr int kUnzipAborted = -100;       // serious error, extraction aborted
inline constexpr int kUnzipNoPath = -500;        // ZIP path or target folder empty

// Handed by reference to the report and question procedures. FileName is the
// entry's full target path, or the ZIP path in the start and completion
// reports; Time is the MS-DOS date (high word) and time (low word).
struct TUnzipReportRec {
  char FileName[260];
  int32_t Time;
  uint32_t Size;
  uint32_t CompressSize;
  int32_t Attrib;
  int16_t CompressionMethod;
  uint8_t Ratio;
  int32_t Status;
};

// code: the status for most reports; the number of bytes written for the
// block reports (Status -1001); the entry's result for a failure report.
using TUnzipReportProc = void (*)(int32_t code, TUnzipReportRec& rec, void* context);
// Asked before an existing file is overwritten; false keeps the file.
using TUnzipQuestionProc = bool (*)(TUnzipReportRec& rec, void* context);

// The name of a status as the update log prints it ("unzip_starting",
// "file_starting", ...); "" for any other value.
const char* UnzipStatusName(int32_t status);

// A short English description of a result code, for tools and logs.
std::string UnzipResultText(int code);

// ---------------------------------------------------------------------------
// Operations.

// Free space that an extraction always leaves on the target's file system.
inline constexpr uint64_t kFreeSpaceReserve = uint64_t{4} << 20;

// Extracts every entry whose name matches `pattern` into `target_folder`.
// Reports (in order): -1004 once; per matching entry -1000, then -1001 per
// block written (or once for a skipped entry), then -1002 or -1003; -1005
// once at the end. Returns the number of entries extracted or skipped, or:
//   -500  zip_path or target_folder empty (no report)
//   -12   IsZipFile fails (no report)
//   -100  the archive's structure or data is damaged or unreadable: a -100
//         report, no completion report
//   -100  likewise, with the report's code -13 (kUnzipTooLarge) and Size the
//         sum: before anything is written, when the sizes of the matching
//         entries add up to more than `max_size` (0: no limit of the
//         caller's) or than the target's free space less kFreeSpaceReserve;
//         and when an entry produces more bytes than its recorded size (that
//         entry is not kept)
// A CRC error, a file that cannot be written (or a name leading out of the
// target folder), an unsupported method or an encrypted entry ends the walk
// after the -1003 report (code = -1, -2, -6, -7); the completion report
// follows and the count so far is returned.
// Calls may come from several threads; each call has its own state.
int ExtractZip(const std::string& zip_path, const std::string& target_folder,
               const std::string& pattern, TUnzipReportProc report = nullptr,
               TUnzipQuestionProc question = nullptr, void* context = nullptr,
               uint64_t max_size = 0);

// What an extraction into TARGET_FOLDER may write: MAX_SIZE (0: no limit
// of the caller's) and the folder's free space less kFreeSpaceReserve,
// whichever is less.
uint64_t ExtractionRoom(const std::string& target_folder, uint64_t max_size = 0);

// False when the path has no "." or contains ".exe", names a folder or cannot
// be read; else true exactly when the file starts with "PK\3\4".
bool IsZipFile(const std::string& path);

struct ZipTotalsResult {
  uint64_t size = 0;           // sum of the uncompressed sizes
  uint64_t compress_size = 0;  // sum of the compressed sizes
};
// Sums over all entries of the central directory; zeros when it cannot be read.
ZipTotalsResult ZipTotals(const std::string& path);

// "*.*" and "" match everything. Otherwise the last part of the entry name is
// split at its last "." and base and extension are compared case-blind with
// the pattern's; a part of the pattern ending in "*" matches any name part
// starting with what precedes the "*". A pattern without "." has an empty
// extension part.
bool MatchesPattern(const std::string& entry_name, const std::string& pattern);

// 100 minus the compressed size as a percentage of the size, rounded half to
// even, kept in 8 bits; 0 when size is 0.
uint8_t CompressionRatio(uint64_t size, uint64_t compress_size);

}  // namespace unzip
