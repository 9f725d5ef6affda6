#include "update/unzip.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/folder.h"
#include "platform/loghook.h"
#include "update/crc32.h"
#include "update/implode.h"
#include "update/inflate.h"
#include "update/shrink.h"

namespace unzip {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;    // "PK\3\4"
constexpr uint32_t kCentralSignature = 0x02014B50;  // "PK\1\2"
constexpr uint32_t kEndSignature = 0x06054B50;      // "PK\5\6"
constexpr uint32_t kEnd64Signature = 0x06064B50;    // "PK\6\6", Zip64 end record
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryBuffer = 64000;
constexpr size_t kSearchPiece = 4096;
// An end record lies within its own size plus the longest comment of the end.

constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagLargeWindow = 1 << 1;
constexpr uint16_t kFlagThreeTrees = 1 << 2;
constexpr uint16_t kFlagDescriptor = 1 << 3;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenRead(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return nullptr;
  return File(std::fopen(path.c_str(), "rb"));
}

bool SeekTo(std::FILE* f, uint64_t offset) {
  // fseeko: its off_t has 64 bits also on 32-bit systems (the build asks for
  // large-file offsets there), where fseek's long stops at 2 GiB.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ReadAt(std::FILE* f, uint64_t offset, uint8_t* buffer, size_t size) {
  return SeekTo(f, offset) && std::fread(buffer, 1, size, f) == size;
}

// One central directory entry.
struct Entry {
  std::string name;  // as stored, 8-bit
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t time = 0;  // MS-DOS date << 16 | time
  uint32_t crc = 0;
  uint32_t compress_size = 0;
  uint32_t size = 0;
  uint32_t local_offset = 0;
  int32_t attrib = 0;
};

// Walks the central directory through a buffer of at most 64000 bytes.
class Directory {
 public:
  // 0, or kUnzipNoArchive / kUnzipBadDirectory.
  int Open(const std::string& path);
  // 0 with the next entry; kUnzipNoMoreEntries at the end of the directory;
  // kUnzipBadData when the directory is damaged; kUnzipReadError.
  int Next(Entry& entry);

 private:
  int Ensure(size_t n);

  File file_;
  uint64_t pos_ = 0, end_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_start_ = 0;
  size_t buffer_len_ = 0;
};

int Directory::Open(const std::string& path) {
  file_ = OpenRead(path);
  if (!file_) return kUnzipNoArchive;
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size == 0) return kUnzipNoArchive;

  // Backwards from the end towards the start in 4096-byte pieces that
  // overlap by an end record's size, so a record across a piece border is
  // seen whole in one of them. The whole file is searched, not only the
  // largest comment's reach: an archive with bytes appended after it (a
  // transfer that padded it) is still read, as other readers do.
  uint8_t piece[kSearchPiece];
  const uint64_t floor = 0;
  uint64_t piece_end = size;
  bool found = false;
  uint64_t record = 0;
  while (!found && piece_end > floor) {
    uint64_t start = piece_end > kSearchPiece ? piece_end - kSearchPiece : 0;
    start = std::max(start, floor);
    size_t len = static_cast<size_t>(piece_end - start);
    if (!ReadAt(file_.get(), start, piece, len)) return kUnzipNoArchive;
    for (size_t i = len >= 4 ? len - 4 + 1 : 0; i-- > 0;) {
      if (Get32(piece + i) == kEndSignature && start + i + kEndRecordSize <= size) {
        record = start + i;
        found = true;
        break;
      }
    }
    if (start == floor) break;
    piece_end = start + kEndRecordSize;
  }
  if (!found) return kUnzipNoArchive;
  if (record < kCentralHeaderSize) return kUnzipBadDirectory;

  uint8_t end_record[kEndRecordSize];
  if (!ReadAt(file_.get(), record, end_record, kEndRecordSize)) return kUnzipNoArchive;
  const uint64_t start = Get32(end_record + 16);
  if (start > record) return kUnzipBadDirectory;
  pos_ = start;
  end_ = record;
  buffer_.resize(kDirectoryBuffer);
  return 0;
}

int Directory::Ensure(size_t n) {
  if (pos_ + n > end_) return kUnzipBadData;
  if (pos_ >= buffer_start_ && pos_ + n <= buffer_start_ + buffer_len_) return 0;
  size_t len = static_cast<size_t>(std::min<uint64_t>(kDirectoryBuffer, end_ - pos_));
  if (!ReadAt(file_.get(), pos_, buffer_.data(), len)) return kUnzipReadError;
  buffer_start_ = pos_;
  buffer_len_ = len;
  return 0;
}

int Directory::Next(Entry& entry) {
  if (pos_ == end_) return kUnzipNoMoreEntries;
  if (int rc = Ensure(std::min<uint64_t>(kCentralHeaderSize, end_ - pos_)); rc != 0) return rc;
  if (end_ - pos_ < 4) return kUnzipBadData;
  const uint8_t* h = buffer_.data() + (pos_ - buffer_start_);
  // Streaming tools add the Zip64 end record and its locator before the end
  // record even for small archives; the entries end there.
  if (Get32(h) == kEnd64Signature) return kUnzipNoMoreEntries;
  if (Get32(h) != kCentralSignature) return kUnzipBadData;
  if (int rc = Ensure(kCentralHeaderSize); rc != 0) return rc;
  h = buffer_.data() + (pos_ - buffer_start_);
  const uint16_t made_by = Get16(h + 4);
  entry.flags = Get16(h + 8);
  entry.method = Get16(h + 10);
  entry.time = uint32_t{Get16(h + 14)} << 16 | Get16(h + 12);
  entry.crc = Get32(h + 16);
  entry.compress_size = Get32(h + 20);
  entry.size = Get32(h + 24);
  const size_t name_len = Get16(h + 28);
  const uint64_t skip = kCentralHeaderSize + name_len + Get16(h + 30) + Get16(h + 32);
  entry.attrib = (made_by >> 8) == 0 ? h[38] : 0;
  entry.local_offset = Get32(h + 42);
  if (kCentralHeaderSize + name_len > kDirectoryBuffer) return kUnzipBadData;
  if (int rc = Ensure(kCentralHeaderSize + name_len); rc != 0) return rc;
  h = buffer_.data() + (pos_ - buffer_start_);
  entry.name.assign(reinterpret_cast<const char*>(h) + kCentralHeaderSize, name_len);
  if (pos_ + skip > end_) return kUnzipBadData;
  pos_ += skip;
  return 0;
}

// Reads the compressed data of one entry: at most `limit` bytes from `offset`.
class FileSource : public Source {
 public:
  FileSource(std::FILE* f, uint64_t limit) : file_(f), left_(limit) {}
  long Read(uint8_t* buffer, size_t capacity) override {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (want == 0) return 0;
    size_t got = std::fread(buffer, 1, want, file_);
    if (got == 0) return std::ferror(file_) ? -1 : 0;
    left_ -= got;
    return static_cast<long>(got);
  }

 private:
  std::FILE* file_;
  uint64_t left_;
};

bool EndsWithSeparator(const std::string& s) {
  return !s.empty() && s.back() == '/';
}

// The entry name as a path below the target folder, "\" read as "/"; false
// when it could lead anywhere else: absolute, a drive letter, a ".." part, or
// a NUL byte.
bool SafeRelativeName(const std::string& raw, std::string& name) {
  name = raw;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.find('\0') != std::string::npos) return false;
  if (!name.empty() && name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

void CopyName(char (&dest)[260], const std::string& source) {
  size_t n = std::min(source.size(), sizeof dest - 1);
  std::memcpy(dest, source.data(), n);
  dest[n] = '\0';
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool MatchPart(const std::string& name, const std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '*') {
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0 &&
           name.size() >= pattern.size() - 1;
  }
  return name == pattern;
}

void SplitExtension(const std::string& s, std::string& base, std::string& ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string::npos) {
    base = s;
    ext.clear();
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// Seconds since 1970 of a DOS date and time (local time); -1 when invalid.
long long DosTimeToUnix(uint32_t dos_time) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((dos_time >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((dos_time >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((dos_time >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((dos_time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((dos_time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((dos_time & 0x1F) * 2);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? -1 : static_cast<long long>(t);
}

// One extraction's state: the record, the procedures and the sums.
class Extraction {
 public:
  Extraction(TUnzipReportProc report, TUnzipQuestionProc question, void* context, uint64_t max_size)
      : report_(report), question_(question), context_(context), max_size_(max_size) {}

  int Run(const std::string& zip_path, std::string folder, const std::string& pattern);

 private:
  void Report(int32_t code) {
    if (report_) report_(code, rec_, context_);
  }
  void Fill(const Entry& e, const std::string& target);
  int ExtractEntry(std::FILE* zip, const Entry& e, const platform::FolderHandle& root,
                   const std::string& relative);
  int Decode(std::FILE* zip, uint16_t method, uint16_t flags, uint64_t compress_size, uint64_t size,
             Sink& sink);

  TUnzipReportProc report_;
  TUnzipQuestionProc question_;
  void* context_;
  uint64_t max_size_;
  // The folder of the last entry, kept open for the next entry in it: most
  // archives list a folder's files one after the other.
  std::string parent_path_;
  platform::FolderHandle parent_;
  // Files that were new are not flushed one by one; the file system is
  // flushed once before the extraction ends (see Run).
  bool flush_pending_ = false;
  TUnzipReportRec rec_{};
};

// Writes decoded pieces to the output file, keeps the CRC and reports each
// piece.
class FileSink : public Sink {
 public:
  FileSink(platform::AtomicFile& f, uint64_t limit, std::function<void(size_t)> report)
      : file_(f), left_(limit), report_(std::move(report)) {}
  bool Write(const uint8_t* data, size_t size) override {
    // An entry never writes more than its recorded size: the sizes are what
    // the extraction checked against the space it may take.
    if (size > left_) {
      overrun_ = true;
      return false;
    }
    left_ -= size;
    if (!file_.Write(data, size)) return false;
    crc_ = Crc32(crc_, data, size);
    report_(size);
    return true;
  }
  uint32_t crc() const { return crc_; }
  bool overrun() const { return overrun_; }

 private:
  platform::AtomicFile& file_;
  uint64_t left_;
  bool overrun_ = false;
  std::function<void(size_t)> report_;
  uint32_t crc_ = 0;
};

void Extraction::Fill(const Entry& e, const std::string& target) {
  CopyName(rec_.FileName, target);
  rec_.Time = static_cast<int32_t>(e.time);
  rec_.Size = e.size;
  rec_.CompressSize = e.compress_size;
  rec_.Attrib = e.attrib;
  rec_.CompressionMethod = static_cast<int16_t>(e.method);
  rec_.Ratio = CompressionRatio(e.size, e.compress_size);
}

int Extraction::Decode(std::FILE* zip, uint16_t method, uint16_t flags, uint64_t compress_size,
                       uint64_t size, Sink& sink) {
  FileSource source(zip, compress_size);
  switch (method) {
    case 0: {
      std::vector<uint8_t> buffer(kWindowSize);
      uint64_t left = compress_size;
      while (left > 0) {
        long got = source.Read(buffer.data(), buffer.size());
        if (got < 0) return kUnzipReadError;
        if (got == 0) return kUnzipBadData;
        if (!sink.Write(buffer.data(), static_cast<size_t>(got))) return kUnzipWriteError;
        left -= static_cast<uint64_t>(got);
      }
      return 0;
    }
    case 1:
      return Unshrink(source, sink, size);
    case 6:
      return Explode(source, sink, size, flags & kFlagLargeWindow, flags & kFlagThreeTrees);
    case 8:
      return Inflate(source, sink);
    default:
      return kUnzipBadMethod;
  }
}

int Extraction::ExtractEntry(std::FILE* zip, const Entry& e, const platform::FolderHandle& root,
                             const std::string& relative) {
  uint8_t h[kLocalHeaderSize];
  if (!ReadAt(zip, e.local_offset, h, sizeof h) || Get32(h) != kLocalSignature) {
    return kUnzipBadData;
  }
  const uint16_t flags = Get16(h + 6);
  const uint16_t method = Get16(h + 8);
  const uint32_t dos_time = uint32_t{Get16(h + 12)} << 16 | Get16(h + 10);
  uint32_t crc = Get32(h + 14);
  uint64_t compress_size = Get32(h + 18);
  uint64_t size = Get32(h + 22);
  const uint64_t data_start =
      uint64_t{e.local_offset} + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28);
  if (flags & kFlagDescriptor) {
    // The local header has no sizes; the central directory always has them.
    compress_size = e.compress_size;
    size = e.size;
  }
  if (method != 0 && method != 1 && method != 6 && method != 8) return kUnzipBadMethod;
  if (flags & kFlagEncrypted) return kUnzipEncrypted;

  // Every folder and file is reached from the target folder without
  // following a link: a link placed in the target folder (or one of its
  // folders) can never redirect a write outside it.
  const size_t slash = relative.find_last_of('/');
  const std::string folders =
      slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (!parent_.IsOpen() || folders != parent_path_) {
    parent_ = platform::FolderHandle();
    parent_path_.clear();
    const auto opened = root.OpenBelow(folders, true, parent_);
    // Folders made here are new: flushed with the new files.
    flush_pending_ = true;
    if (opened != platform::FolderHandle::Status::Ok) return kUnzipWriteError;
    parent_path_ = folders;
  }
  const platform::FolderHandle& parent = parent_;
  if (name.empty()) return 0;  // a folder entry: created above
  const auto kind = parent.Kind(name);
  if (kind == platform::FolderHandle::Status::Link ||
      kind == platform::FolderHandle::Status::NotFolder) {
    return kUnzipWriteError;
  }
  // A file that replaces one is flushed before the rename, so a power loss
  // leaves the old file or the new one, whole. A new file has no old one to
  // protect: it is flushed with all others once, before the extraction ends.
  const bool replaces = kind == platform::FolderHandle::Status::Ok;

  // Written beside the target and put in place only when complete, so a
  // failed entry leaves neither a partial file nor a damaged earlier one.
  platform::AtomicFile out;
  if (!out.OpenAt(parent.fd(), name)) return kUnzipWriteError;
  FileSink sink(out, e.size, [this](size_t n) {
    rec_.Status = kStatusFileUnzipping;
    Report(static_cast<int32_t>(n));
  });
  if (!SeekTo(zip, data_start)) return kUnzipReadError;
  int rc = Decode(zip, method, flags, compress_size, size, sink);
  if (sink.overrun()) return kUnzipTooLarge;
  if (rc != 0) return rc;

  if (flags & kFlagDescriptor) {
    uint8_t d[8];
    if (!ReadAt(zip, data_start + compress_size, d, 8)) return kUnzipBadData;
    crc = Get32(d) == kDescriptorSignature ? Get32(d + 4) : Get32(d);
  }
  if (sink.crc() != crc) return kUnzipCrcError;
  if (!out.Commit(nullptr, replaces ? platform::AtomicFile::Flush::Now
                                    : platform::AtomicFile::Flush::Later)) {
    return kUnzipWriteError;
  }
  if (!replaces) flush_pending_ = true;
  const long long seconds = DosTimeToUnix(dos_time);
  if (seconds < 0 || !parent.SetFileTime(name, seconds)) {
    // A system that counts time in 32 bits cannot hold dates after 2038.
    platform::LogLine(0, "ZIP: " + std::string(rec_.FileName) +
                             " keeps the time of its extraction: its date in the archive "
                             "cannot be set on this system");
  }
  return 0;
}

int Extraction::Run(const std::string& zip_path, std::string folder, const std::string& pattern) {
  if (zip_path.empty() || folder.empty()) return kUnzipNoPath;
  if (!EndsWithSeparator(folder)) folder += '/';
  if (!IsZipFile(zip_path)) return kUnzipNotZip;

  const ZipTotalsResult totals = ZipTotals(zip_path);
  CopyName(rec_.FileName, zip_path);
  rec_.Size = static_cast<uint32_t>(totals.size);
  rec_.CompressSize = static_cast<uint32_t>(totals.compress_size);
  rec_.Ratio = CompressionRatio(totals.size, totals.compress_size);
  rec_.Status = kStatusUnzipStarting;
  Report(kStatusUnzipStarting);

  auto abort = [&](int code = kUnzipAborted) {
    rec_.Status = kUnzipAborted;
    Report(code);
    return kUnzipAborted;
  };

  Directory dir;
  if (dir.Open(zip_path) != 0) {
    CopyName(rec_.FileName, zip_path);
    return abort();
  }
  // The target folder itself is named by the caller; everything below it is
  // reached without following links (see ExtractEntry).
  std::error_code made;
  fs::create_directories(folder, made);

  // What the matching entries would write, against what the target may
  // take, before anything is written: a small archive can announce (and
  // produce) gigabytes. A directory damaged further on aborts in the walk
  // below at the same entry.
  {
    Directory sizes;
    uint64_t total = 0;
    Entry s;
    if (sizes.Open(zip_path) == 0) {
      while (sizes.Next(s) == 0) {
        if (MatchesPattern(s.name, pattern)) total += s.size;
      }
    }
    if (total > ExtractionRoom(folder, max_size_)) {
      CopyName(rec_.FileName, zip_path);
      rec_.Size = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFF));
      return abort(kUnzipTooLarge);
    }
  }
  platform::FolderHandle root;
  const bool rootOpen = root.Open(folder) == platform::FolderHandle::Status::Ok;
  // Whatever way the extraction ends, what it wrote is on disk before it
  // returns: one flush of the file system instead of one per file.
  struct FlushAtEnd {
    Extraction& x;
    const platform::FolderHandle& root;
    ~FlushAtEnd() {
      x.parent_ = platform::FolderHandle();
      if (x.flush_pending_ && root.IsOpen()) root.SyncFileSystem();
      x.flush_pending_ = false;
    }
  } flushAtEnd{*this, root};
  // One reader of the archive for all entries.
  File zip = rootOpen ? OpenRead(zip_path) : nullptr;
  int count = 0;
  uint64_t sum_size = 0, sum_compressed = 0;
  Entry e;
  for (;;) {
    int rc = dir.Next(e);
    if (rc == kUnzipNoMoreEntries) break;
    if (rc != 0) {
      CopyName(rec_.FileName, zip_path);
      return abort();
    }
    if (!MatchesPattern(e.name, pattern)) continue;

    std::string relative;
    const bool safe = SafeRelativeName(e.name, relative);
    const std::string target = folder + relative;
    Fill(e, target);
    rec_.Status = kStatusFileStarting;
    Report(kStatusFileStarting);
    sum_size += e.size;
    sum_compressed += e.compress_size;

    int result;
    std::error_code ec;
    if (!safe || !rootOpen) {
      result = kUnzipWriteError;
    } else if (!zip) {
      result = kUnzipReadError;
    } else if (question_ && !EndsWithSeparator(target) && fs::exists(target, ec) &&
               !fs::is_directory(target, ec) && !question_(rec_, context_)) {
      rec_.Status = kStatusFileUnzipping;
      rec_.CompressionMethod = 9;
      Report(static_cast<int32_t>(rec_.Size));
      result = 0;
    } else {
      result = ExtractEntry(zip.get(), e, root, relative);
    }

    if (result == 0) {
      ++count;
      rec_.Status = kStatusFileCompleted;
      Report(kStatusFileCompleted);
      continue;
    }
    rec_.Status = kStatusFileFailure;
    if (result == kUnzipTooLarge) return abort(kUnzipTooLarge);
    if (result == kUnzipCrcError || result == kUnzipWriteError || result == kUnzipBadMethod ||
        result == kUnzipEncrypted) {
      Report(result);
      break;
    }
    if (result >= -11 && result <= -1 && result != kUnzipNoMoreEntries) return abort();
    break;
  }

  // The flush reports a write error (EIO) that would otherwise go unseen.
  if (flush_pending_ && rootOpen) {
    flush_pending_ = false;
    if (!root.SyncFileSystem()) {
      CopyName(rec_.FileName, zip_path);
      rec_.Status = kStatusFileFailure;
      Report(kUnzipWriteError);
      return abort();
    }
  }

  CopyName(rec_.FileName, zip_path);
  rec_.Time = -1;
  rec_.Attrib = -1;
  rec_.CompressionMethod = 0;
  rec_.Size = static_cast<uint32_t>(sum_size);
  rec_.CompressSize = static_cast<uint32_t>(sum_compressed);
  rec_.Ratio = CompressionRatio(sum_size, sum_compressed);
  rec_.Status = kStatusUnzipCompleted;
  Report(kStatusUnzipCompleted);
  return count;
}

}  // namespace

const char* UnzipStatusName(int32_t status) {
  switch (status) {
    case kStatusFileStarting:
      return "file_starting";
    case kStatusFileUnzipping:
      return "file_unzipping";
    case kStatusFileCompleted:
      return "file_completed";
    case kStatusFileFailure:
      return "file_Failure";
    case kStatusUnzipStarting:
      return "unzip_starting";
    case kStatusUnzipCompleted:
      return "unzip_completed";
    default:
      return "";
  }
}

std::string UnzipResultText(int code) {
  if (code >= 0) return "entries extracted: " + std::to_string(code);
  switch (code) {
    case kUnzipCrcError:
      return "CRC-32 of the extracted data does not match the archive";
    case kUnzipWriteError:
      return "output file cannot be written, or the entry name leads out of the target folder";
    case kUnzipReadError:
      return "archive cannot be read";
    case kUnzipBadData:
      return "archive data is damaged";
    case kUnzipBadMethod:
      return "compression method not supported (only stored, shrunk, imploded, deflated)";
    case kUnzipEncrypted:
      return "entry is encrypted";
    case kUnzipBadDirectory:
      return "central directory is damaged";
    case kUnzipNoArchive:
      return "archive is empty or has no end of central directory record";
    case kUnzipNotZip:
      return "not a ZIP file (must start with PK\\3\\4, have a \".\" and no \".exe\" in its path)";
    case kUnzipTooLarge:
      return "the entries hold more bytes than the target may take (the caller's limit, or "
             "the free space less a reserve), or an entry holds more than its recorded size";
    case kUnzipAborted:
      return "archive is damaged or unreadable; extraction aborted";
    case kUnzipNoPath:
      return "ZIP path or target folder is empty";
    default:
      return "error " + std::to_string(code);
  }
}

int ExtractZip(const std::string& zip_path, const std::string& target_folder,
               const std::string& pattern, TUnzipReportProc report, TUnzipQuestionProc question,
               void* context, uint64_t max_size) {
  Extraction extraction(report, question, context, max_size);
  return extraction.Run(zip_path, target_folder, pattern);
}

uint64_t ExtractionRoom(const std::string& target_folder, uint64_t max_size) {
  std::error_code ec;
  const fs::space_info space = fs::space(target_folder, ec);
  const uint64_t free_space =
      ec ? std::numeric_limits<uint64_t>::max()
         : (space.available > kFreeSpaceReserve ? space.available - kFreeSpaceReserve : 0);
  return max_size != 0 ? std::min(max_size, free_space) : free_space;
}

bool IsZipFile(const std::string& path) {
  if (path.find('.') == std::string::npos || path.find(".exe") != std::string::npos) return false;
  File f = OpenRead(path);
  if (!f) return false;
  uint8_t sig[4];
  return std::fread(sig, 1, 4, f.get()) == 4 && Get32(sig) == kLocalSignature;
}

ZipTotalsResult ZipTotals(const std::string& path) {
  ZipTotalsResult totals;
  Directory dir;
  if (dir.Open(path) != 0) return totals;
  Entry e;
  while (dir.Next(e) == 0) {
    totals.size += e.size;
    totals.compress_size += e.compress_size;
  }
  return totals;
}

bool MatchesPattern(const std::string& entry_name, const std::string& pattern) {
  if (pattern.empty() || pattern == "*.*") return true;
  std::string name = entry_name;
  std::replace(name.begin(), name.end(), '\\', '/');
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string base, ext, pbase, pext;
  SplitExtension(Upper(name), base, ext);
  SplitExtension(Upper(pattern), pbase, pext);
  return MatchPart(base, pbase) && MatchPart(ext, pext);
}

uint8_t CompressionRatio(uint64_t size, uint64_t compress_size) {
  if (size == 0) return 0;
  const uint64_t scaled = compress_size * 100;
  uint64_t percent = scaled / size;
  const uint64_t rest = scaled % size;
  if (rest * 2 > size || (rest * 2 == size && (percent & 1))) ++percent;
  return static_cast<uint8_t>(100 - static_cast<int64_t>(percent));
}

}  // namespace unzip
