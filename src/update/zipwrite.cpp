/*
 * Builds a stored-only ZIP archive in memory. Add checks the name and the limits, appends a local
 * header and the raw bytes to body_, and records the name, CRC-32, size and header offset. Finish
 * copies body_, appends one central header per recorded entry pointing at those offsets, then adds
 * the end record. Every header carries the same MS-DOS timestamp, packed once by the constructor.
 */
#include "update/zipwrite.h"

#include <algorithm>

#include "update/crc32.h"

namespace unzip {

namespace {

// Little-endian, low byte first; bits above the lowest 16 are dropped.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersion = 20;  // 2.0: what a stored entry needs
constexpr uint16_t kFlagUtf8Names = 0x0800;
constexpr uint32_t kUnixMadeBy = 3 << 8;  // "made by" Unix: the mode bits below count
constexpr uint32_t kFileMode = 0100600;   // a regular file, owner-only, as the archive

// Every "/"-separated part is checked, including the empty part after a trailing slash. So "a/"
// and "a//b" fail on an empty part, and "a/../b" fails on "..".
bool UsableName(const std::string& name) {
  if (name.empty() || name.size() > 0xFFFF || name.front() == '/') return false;
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

TZipWriter::TZipWriter(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  // Years before 1980 cannot be encoded, so the time becomes midnight on the first day of 1980.
  if (t.tm_year < 80) {
    t = std::tm{};
    t.tm_mday = 1;
    t.tm_year = 80;
  }
  // Seconds are halved: 13:45:31 packs to 13<<11 | 45<<5 | 15 = 28079 and reads back as 13:45:30.
  dosTime_ = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  dosDate_ = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

bool TZipWriter::Add(const std::string& name, std::string_view data) {
  if (!UsableName(name) || entries_.size() >= kMaxEntries) return false;
  if (std::any_of(entries_.begin(), entries_.end(),
                  [&](const Entry& e) { return e.name == name; })) {
    return false;
  }
  // Everything before the end record must stay addressable with 32 bits.
  const uint64_t grows = 30 + name.size() + data.size();
  const uint64_t directory = [&] {
    uint64_t d = 46 + name.size();
    for (const auto& e : entries_) d += 46 + e.name.size();
    return d;
  }();
  // Counts the new local header and data, 46 bytes plus the name for every central header
  // including this one, and the 22-byte end record. A first entry "a.txt" with 10 bytes needs 45 +
  // 51 + 22 = 118 bytes. Passing this check keeps every uint32_t cast here and in Finish lossless.
  if (body_.size() + grows + directory + 22 > kMaxSize) return false;

  Entry e{name, Crc32(0, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
          static_cast<uint32_t>(data.size()), static_cast<uint32_t>(body_.size())};
  Put32(body_, kLocalSignature);
  Put16(body_, kVersion);
  Put16(body_, kFlagUtf8Names);
  Put16(body_, 0);  // stored
  Put16(body_, dosTime_);
  Put16(body_, dosDate_);
  Put32(body_, e.crc);
  Put32(body_, e.size);  // compressed size: the same, stored
  Put32(body_, e.size);
  Put16(body_, static_cast<uint32_t>(name.size()));
  Put16(body_, 0);  // no extra field
  body_ += name;
  body_.append(data.data(), data.size());
  entries_.push_back(std::move(e));
  return true;
}

std::string TZipWriter::Finish() const {
  // Works on a copy, so Finish can be called again and Add still works afterwards.
  std::string out = body_;
  const auto start = static_cast<uint32_t>(out.size());
  for (const auto& e : entries_) {
    Put32(out, kCentralSignature);
    Put16(out, kUnixMadeBy | kVersion);
    Put16(out, kVersion);
    Put16(out, kFlagUtf8Names);
    Put16(out, 0);
    Put16(out, dosTime_);
    Put16(out, dosDate_);
    Put32(out, e.crc);
    Put32(out, e.size);
    Put32(out, e.size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);  // extra
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    // The Unix mode sits in the high half of the external attributes; readers take it because of
    // the Unix "made by" value.
    Put32(out, kFileMode << 16);
    Put32(out, e.offset);
    out += e.name;
  }
  const auto size = static_cast<uint32_t>(out.size() - start);
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put32(out, size);
  Put32(out, start);
  Put16(out, 0);  // no comment
  return out;
}

}  // namespace unzip
