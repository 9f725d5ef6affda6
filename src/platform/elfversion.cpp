/*
 * Reads an ELF header and section table to find the embedded version section and return its four
 * numbers, and separately reads a file's machine, class and byte order. The same templates run on
 * a file read piecewise with pread (File) or on bytes in memory (Image). Both offer only Size and
 * a bounds-checked Read, which is all ReadVersion and ReadTarget use. Header fields are decoded in
 * the file's byte order; the version payload is always little-endian. The running program's target
 * is read once, from /proc/self/exe or else from compile-time values.
 */
#include "platform/elfversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/uniquefd.h"

namespace platform {

namespace {

// The payload is 16 bytes: an 8-byte marker compared with kMagic, then four 2-byte numbers (major,
// minor, release, build) at offsets 8, 10, 12 and 14.
constexpr std::string_view kSectionName = ".vorlick_version";
constexpr unsigned char kMagic[8] = {'V', 'L', 'K', 'V', 'E', 'R', 'S', 0};
constexpr size_t kPayloadSize = 16;
// Far more sections than any program has; bounds the table we read.
constexpr uint64_t kMaxSections = 65536;
// The same for the table of section names.
constexpr uint64_t kMaxNameTable = 16 << 20;

class File {
 public:
  // A file that cannot be opened or stat'ed, or is not a regular file, keeps size 0, so every read
  // of one or more bytes fails.
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_.valid() && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<uint64_t>(st.st_size);
  }

  uint64_t Size() const { return size_; }

  // Reads exactly COUNT bytes at OFFSET; false when they are not all in the file.
  bool Read(uint64_t offset, uint64_t count, std::vector<unsigned char>& out) const {
    // Comparing COUNT with size_ - offset, rather than adding OFFSET + COUNT, keeps the check from
    // wrapping on huge header values.
    if (!fd_.valid() || offset > size_ || count > size_ - offset) return false;
    out.resize(static_cast<size_t>(count));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
      // Short reads are resumed. End of file or an error fails the whole read.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
};

// The same reads on bytes already in memory (a program file read whole).
class Image {
 public:
  explicit Image(std::string_view data) : data_(data) {}
  uint64_t Size() const { return data_.size(); }
  // The same bounds rule as File::Read. Image holds only a view, so the caller's bytes must
  // outlive it; OUT receives a copy.
  bool Read(uint64_t offset, uint64_t count, std::vector<unsigned char>& out) const {
    if (offset > data_.size() || count > data_.size() - offset) return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(data_.data()) + offset;
    out.assign(begin, begin + count);
    return true;
  }

 private:
  std::string_view data_;
};

// Reads integers of the file's byte order from a buffer.
struct Decoder {
  bool big_endian;
  // Assembles WIDTH bytes starting at AT, most significant first. For little-endian {0x34, 0x12},
  // k runs 1 then 0, giving 0x1234. Callers must already have AT + WIDTH inside BUF.
  uint64_t Get(const std::vector<unsigned char>& buf, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      size_t k = big_endian ? i : width - 1 - i;
      v = (v << 8) | buf[at + k];
    }
    return v;
  }
};

struct SectionHeader {
  uint64_t name = 0;
  uint64_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// SHT_NOBITS sections occupy no file bytes, so their offset holds no data. SHN_XINDEX means the
// real name-table index is stored in section 0.
constexpr uint64_t kShtNobits = 8;
constexpr uint64_t kShnXindex = 0xffff;

template <class Source>
std::optional<FileVersion> ReadVersion(const Source& file) {
  std::vector<unsigned char> ident;
  if (!file.Read(0, 16, ident)) return std::nullopt;
  if (std::memcmp(ident.data(),
                  "\x7f"
                  "ELF",
                  4) != 0)
    return std::nullopt;
  // Byte 4 is the class (1: 32-bit, 2: 64-bit) and byte 5 the byte order (1: little, 2: big);
  // other values are refused.
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  const Decoder d{ident[5] == 2};
  const size_t addr = is64 ? 8 : 4;

  // ELF header: the section header table's place and shape.
  std::vector<unsigned char> eh;
  if (!file.Read(0, is64 ? 64 : 52, eh)) return std::nullopt;
  // Field offsets differ between 52-byte and 64-byte headers. Entries shorter than the standard
  // section header are refused, so every field read below lies inside an entry.
  const uint64_t shoff = d.Get(eh, is64 ? 40 : 32, addr);
  const uint64_t shentsize = d.Get(eh, is64 ? 58 : 46, 2);
  uint64_t shnum = d.Get(eh, is64 ? 60 : 48, 2);
  uint64_t shstrndx = d.Get(eh, is64 ? 62 : 50, 2);
  const uint64_t min_entsize = is64 ? 64 : 40;
  if (shoff == 0 || shentsize < min_entsize) return std::nullopt;

  auto header = [&](uint64_t index, SectionHeader& out) {
    std::vector<unsigned char> sh;
    // An index whose entry would start past the end of the file is rejected before multiplying, so
    // index * shentsize cannot overflow. Read then checks that the whole entry is present.
    if (shoff > file.Size() || index > (file.Size() - shoff) / shentsize) return false;
    if (!file.Read(shoff + index * shentsize, min_entsize, sh)) return false;
    out.name = d.Get(sh, 0, 4);
    out.type = d.Get(sh, 4, 4);
    out.offset = d.Get(sh, is64 ? 24 : 16, addr);
    out.size = d.Get(sh, is64 ? 32 : 20, addr);
    return true;
  };

  // Large files keep the real counts in section 0.
  if (shnum == 0 || shstrndx == kShnXindex) {
    std::vector<unsigned char> sh0;
    if (!file.Read(shoff, min_entsize, sh0)) return std::nullopt;
    // When the header fields overflow, section 0 holds the count in sh_size and the name-table
    // index in sh_link.
    if (shnum == 0) shnum = d.Get(sh0, is64 ? 32 : 20, addr);
    if (shstrndx == kShnXindex) shstrndx = d.Get(sh0, is64 ? 40 : 24, 4);
  }
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum) return std::nullopt;
  // The whole table must lie in the file; a count that runs past its end
  // means the header is damaged.
  if (shoff > file.Size() || shnum > (file.Size() - shoff) / shentsize) return std::nullopt;

  SectionHeader names;
  if (!header(shstrndx, names) || names.type == kShtNobits) return std::nullopt;
  // The name table is read whole, so its size is capped at 16 MiB (16 << 20).
  if (names.size > kMaxNameTable) return std::nullopt;
  std::vector<unsigned char> strtab;
  if (!file.Read(names.offset, names.size, strtab)) return std::nullopt;

  for (uint64_t i = 1; i < shnum; ++i) {
    SectionHeader sh;
    if (!header(i, sh)) return std::nullopt;
    // A name must start inside the table and end with a zero byte inside it. Other names are
    // skipped, not treated as damage.
    if (sh.name >= strtab.size()) continue;
    const char* begin = reinterpret_cast<const char*>(strtab.data()) + sh.name;
    const void* end = std::memchr(begin, 0, strtab.size() - sh.name);
    if (end == nullptr) continue;
    std::string_view name(begin, static_cast<size_t>(static_cast<const char*>(end) - begin));
    if (name != kSectionName) continue;
    std::vector<unsigned char> payload;
    // Once the section is found, any fault in it ends the search with nothing; a later section of
    // the same name is never examined.
    if (sh.type == kShtNobits || sh.size < kPayloadSize) return std::nullopt;
    if (!file.Read(sh.offset, kPayloadSize, payload)) return std::nullopt;
    if (std::memcmp(payload.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    // The payload is little-endian whatever the file's byte order.
    const Decoder le{false};
    return FileVersion{static_cast<uint16_t>(le.Get(payload, 8, 2)),
                       static_cast<uint16_t>(le.Get(payload, 10, 2)),
                       static_cast<uint16_t>(le.Get(payload, 12, 2)),
                       static_cast<uint16_t>(le.Get(payload, 14, 2))};
  }
  return std::nullopt;
}

template <class Source>
std::optional<ProgramTarget> ReadTarget(const Source& file) {
  std::vector<unsigned char> eh;
  // 20 bytes cover e_ident and e_machine, which sits at offset 18 in both classes.
  if (!file.Read(0, 20, eh)) return std::nullopt;
  if (std::memcmp(eh.data(),
                  "\x7f"
                  "ELF",
                  4) != 0)
    return std::nullopt;
  if ((eh[4] != 1 && eh[4] != 2) || (eh[5] != 1 && eh[5] != 2)) return std::nullopt;
  const Decoder d{eh[5] == 2};
  return ProgramTarget{static_cast<uint16_t>(d.Get(eh, 18, 2)), eh[4], eh[5]};
}

// The running program's target as its compiler saw it; used when its file
// cannot be read.
ProgramTarget CompiledTarget() {
  ProgramTarget t;
  // Class and byte order use the ELF codes. The machine numbers are among those named in
  // ProcessorName, and an unlisted processor keeps machine 0.
  t.elfClass = sizeof(void*) == 8 ? 2 : 1;
  t.byteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 2 : 1;
#if defined(__x86_64__)
  t.machine = 62;
#elif defined(__i386__)
  t.machine = 3;
#elif defined(__aarch64__)
  t.machine = 183;
#elif defined(__arm__)
  t.machine = 40;
#elif defined(__riscv)
  t.machine = 243;
#elif defined(__powerpc64__)
  t.machine = 21;
#elif defined(__powerpc__)
  t.machine = 20;
#elif defined(__s390__)
  t.machine = 22;
#elif defined(__mips__)
  t.machine = 8;
#endif
  return t;
}

}  // namespace

std::optional<ProgramTarget> ReadFileTarget(const std::string& path) {
  return ReadTarget(File(path));
}

std::optional<ProgramTarget> ReadImageTarget(std::string_view image) {
  return ReadTarget(Image(image));
}

// Computed on the first call and reused afterwards. The compiled values are used only when that
// file cannot be read as ELF.
ProgramTarget RunningTarget() {
  // The kernel (and a user-mode emulator) shows the running program here.
  static const ProgramTarget running = ReadFileTarget("/proc/self/exe").value_or(CompiledTarget());
  return running;
}

std::string ProcessorName(const ProgramTarget& target) {
  switch (target.machine) {
    case 3:
      return "i386";
    case 8:
      return "MIPS";
    case 20:
      return "PowerPC";
    case 21:
      return "PowerPC64";
    case 22:
      return "S/390";
    case 40:
      return "ARM";
    case 62:
      return "x86-64";
    case 183:
      return "AArch64";
    case 243:
      return "RISC-V";
    case 258:
      return "LoongArch";
    default:
      return "ELF machine " + std::to_string(target.machine);
  }
}

// Different machines are told apart by name alone. For the same machine, for instance two
// PowerPC64 targets of different byte order, the class and byte order are appended.
std::string ProcessorName(const ProgramTarget& target, const ProgramTarget& other) {
  std::string name = ProcessorName(target);
  if (target.machine != other.machine) return name;
  return name + " (" + (target.elfClass == 2 ? "64-bit" : "32-bit") + ", " +
         (target.byteOrder == 2 ? "big-endian" : "little-endian") + ")";
}

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  return ReadVersion(File(path));
}

std::optional<FileVersion> ReadImageVersion(std::string_view image) {
  return ReadVersion(Image(image));
}

}  // namespace platform
