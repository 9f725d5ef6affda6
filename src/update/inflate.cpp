#include "update/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace unzip {

namespace {

// Decoding table entry:
//   bits 0-4    bits of the code to drop (for a link: index bits of the sub-table)
//   bits 5-9    extra bits that follow the code
//   bits 10-14  kind
//   bits 16-31  literal byte, length or distance base, or sub-table offset
constexpr uint32_t kLiteral = 1u << 10;  // also: plain value of the code-length code
constexpr uint32_t kBase = 1u << 11;     // length or distance base plus extra bits
constexpr uint32_t kEndOfBlock = 1u << 12;
constexpr uint32_t kLink = 1u << 13;     // codes longer than the root: go to a sub-table
constexpr uint32_t kInvalid = 1u << 14;  // unused code or a symbol that must not appear

constexpr uint32_t MakeEntry(uint32_t value, uint32_t kind, uint32_t extra = 0, uint32_t bits = 0) {
  return value << 16 | kind | extra << 5 | bits;
}

// Root bits and capacities. Long codes use sub-tables behind the root table;
// the capacities cover the largest sum of sub-tables any valid code can need.
constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kLenCodeRoot = 7;
constexpr unsigned kLitCapacity = 4096;
constexpr unsigned kDistCapacity = 2048;
constexpr unsigned kLenCodeCapacity = 1u << kLenCodeRoot;

constexpr unsigned kMaxBits = 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kLenCodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Entries without their code length, per symbol.
struct SymbolEntries {
  uint32_t lit[288];
  uint32_t dist[32];
  uint32_t len_code[19];
  constexpr SymbolEntries() : lit{}, dist{}, len_code{} {
    for (uint32_t s = 0; s < 256; ++s) lit[s] = MakeEntry(s, kLiteral);
    lit[256] = MakeEntry(0, kEndOfBlock);
    for (uint32_t s = 257; s < 286; ++s) {
      lit[s] = MakeEntry(kLengthBase[s - 257], kBase, kLengthExtra[s - 257]);
    }
    lit[286] = lit[287] = MakeEntry(0, kInvalid);
    for (uint32_t s = 0; s < 30; ++s) dist[s] = MakeEntry(kDistBase[s], kBase, kDistExtra[s]);
    dist[30] = dist[31] = MakeEntry(0, kInvalid);
    for (uint32_t s = 0; s < 19; ++s) len_code[s] = MakeEntry(s, kLiteral);
  }
};
constexpr SymbolEntries kSymbols;

// Builds the decoding table of a canonical code given by its code lengths
// (0 = symbol unused). Returns false for an over-subscribed code, and for an
// incomplete one unless `single_ok` and the code is one code of one bit (a
// stream may define a single distance or literal code that way). Unused codes
// decode as kInvalid; a code with no symbols at all gives a table of kInvalid.
bool BuildTable(const uint8_t* lens, unsigned n, const uint32_t* symbols, unsigned root,
                uint32_t* table, unsigned capacity, bool single_ok) {
  unsigned count[kMaxBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) count[lens[s]]++;
  count[0] = 0;
  const uint32_t invalid = MakeEntry(0, kInvalid, 0, 1);
  for (unsigned i = 0; i < (1u << root); ++i) table[i] = invalid;

  unsigned max = kMaxBits;
  while (max > 0 && count[max] == 0) --max;
  if (max == 0) return true;

  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && !(single_ok && max == 1)) return false;

  // Symbols in canonical order: by code length, then by symbol.
  unsigned offs[kMaxBits + 2] = {};
  for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
  uint16_t sorted[288];
  for (unsigned s = 0; s < n; ++s) {
    if (lens[s] != 0) sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);
  }

  // Walk the codes in order. `huff` is the current code reversed (the order
  // the bits arrive in) and is incremented in that reversed form. Codes whose
  // first `root` bits agree share a sub-table, sized to hold the longest of
  // them.
  unsigned len = 1;
  while (count[len] == 0) ++len;
  unsigned huff = 0, sym = 0, curr = root, drop = 0, used = 1u << root;
  const unsigned mask = (1u << root) - 1;
  unsigned low = ~0u;
  uint32_t* next = table;
  for (;;) {
    if (len > root && (huff & mask) != low) {
      if (drop == 0) drop = root;
      next += 1u << curr;
      curr = len - drop;
      int room = 1 << curr;
      while (curr + drop < max) {
        room -= static_cast<int>(count[curr + drop]);
        if (room <= 0) break;
        ++curr;
        room <<= 1;
      }
      used += 1u << curr;
      if (used > capacity) return false;
      low = huff & mask;
      table[low] = MakeEntry(static_cast<uint32_t>(next - table), kLink, 0, curr);
      for (unsigned i = 0; i < (1u << curr); ++i) next[i] = invalid;
    }
    const uint32_t entry = symbols[sorted[sym]] | (len - drop);
    unsigned step = 1u << (len - drop);
    unsigned fill = 1u << curr;
    do {
      fill -= step;
      next[(huff >> drop) + fill] = entry;
    } while (fill != 0);

    unsigned incr = 1u << (len - 1);
    while (huff & incr) incr >>= 1;
    huff = incr != 0 ? (huff & (incr - 1)) + incr : 0;

    ++sym;
    if (--count[len] == 0) {
      if (len == max) break;
      len = lens[sorted[sym]];
    }
  }
  return true;
}

struct FixedTables {
  uint32_t lit[kLitCapacity];
  uint32_t dist[kDistCapacity];
  FixedTables() {
    uint8_t lens[288];
    unsigned s = 0;
    for (; s < 144; ++s) lens[s] = 8;
    for (; s < 256; ++s) lens[s] = 9;
    for (; s < 280; ++s) lens[s] = 7;
    for (; s < 288; ++s) lens[s] = 8;
    BuildTable(lens, 288, kSymbols.lit, kLitRoot, lit, kLitCapacity, false);
    // Distance symbols 30 and 31 have codes but are invalid (kSymbols.dist).
    uint8_t dlens[32];
    for (unsigned d = 0; d < 32; ++d) dlens[d] = 5;
    BuildTable(dlens, 32, kSymbols.dist, kDistRoot, dist, kDistCapacity, false);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr size_t kInputSize = 32768;
// Zero bytes a stream may read past its end: table lookups peek further than
// the last code needs. Reading more than this means the data is cut short.
constexpr unsigned kMaxPadding = 16;

class Inflater {
 public:
  Inflater(Source& in, Sink& out) : in_(in), out_(out) {}
  int Run(uint64_t* consumed);

 private:
  bool FillInput();
  bool Refill();
  // n <= 56.
  bool Need(unsigned n) { return nbits_ >= n || Refill(); }
  uint32_t Take(unsigned n) {
    uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    nbits_ -= n;
    return v;
  }
  bool Flush();
  int Stored();
  int Dynamic();
  int Codes(const uint32_t* lit, const uint32_t* dist);

  Source& in_;
  Sink& out_;
  uint8_t input_[kInputSize];
  uint8_t window_[kWindowSize];
  uint32_t lit_[kLitCapacity];
  uint32_t dist_[kDistCapacity];
  const uint8_t* next_ = input_;
  const uint8_t* end_ = input_;
  uint64_t bits_ = 0;  // bits above nbits_ are zero or the stream's next bits
  unsigned nbits_ = 0;
  uint64_t total_in_ = 0;
  unsigned padding_ = 0;
  bool eof_ = false;
  int error_ = kDecodeCorrupt;
  size_t wpos_ = 0;
  bool full_ = false;  // the window has wrapped: all 32 KB are history
};

bool Inflater::FillInput() {
  if (eof_) return false;
  long n = in_.Read(input_, kInputSize);
  if (n < 0) {
    error_ = kDecodeReadError;
    eof_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  total_in_ += static_cast<uint64_t>(n);
  next_ = input_;
  end_ = input_ + n;
  return true;
}

// Tops the bit buffer up to at least 56 bits, with zero bytes past the end of
// the input (bounded by kMaxPadding).
bool Inflater::Refill() {
  while (nbits_ < 56) {
    if (next_ == end_ && !FillInput()) {
      if (error_ == kDecodeReadError || padding_ >= kMaxPadding) return false;
      ++padding_;
      nbits_ += 8;
      continue;
    }
    if (end_ - next_ >= 8) {
      bits_ |= Load64(next_) << nbits_;
      next_ += (63 - nbits_) >> 3;
      nbits_ |= 56;
    } else {
      bits_ |= uint64_t{*next_++} << nbits_;
      nbits_ += 8;
    }
  }
  return true;
}

bool Inflater::Flush() {
  if (wpos_ != 0 && !out_.Write(window_, wpos_)) {
    error_ = kDecodeWriteError;
    return false;
  }
  if (wpos_ == kWindowSize) full_ = true;
  wpos_ = 0;
  return true;
}

int Inflater::Stored() {
  Take(nbits_ & 7);
  if (!Need(32)) return error_;
  uint32_t len = Take(16);
  uint32_t nlen = Take(16);
  if (len != (~nlen & 0xFFFF)) return kDecodeCorrupt;
  if (padding_ * 8 > nbits_) return kDecodeCorrupt;
  // Whole bytes still in the bit buffer come first, then the input itself.
  unsigned buffered = nbits_ / 8 - padding_;
  while (len > 0 && buffered > 0) {
    window_[wpos_++] = static_cast<uint8_t>(Take(8));
    --len;
    --buffered;
    if (wpos_ == kWindowSize && !Flush()) return error_;
  }
  if (len == 0) return kDecodeOk;
  if (padding_ != 0) return kDecodeCorrupt;
  bits_ = 0;
  nbits_ = 0;
  while (len > 0) {
    if (next_ == end_ && !FillInput()) return error_;
    size_t n = std::min<size_t>({len, static_cast<size_t>(end_ - next_), kWindowSize - wpos_});
    std::memcpy(window_ + wpos_, next_, n);
    next_ += n;
    wpos_ += n;
    len -= static_cast<uint32_t>(n);
    if (wpos_ == kWindowSize && !Flush()) return error_;
  }
  return kDecodeOk;
}

int Inflater::Dynamic() {
  if (!Need(14)) return error_;
  unsigned nlit = Take(5) + 257;
  unsigned ndist = Take(5) + 1;
  unsigned ncode = Take(4) + 4;
  if (nlit > 286 || ndist > 30) return kDecodeCorrupt;

  uint8_t lens[320] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!Need(3)) return error_;
    lens[kLenCodeOrder[i]] = static_cast<uint8_t>(Take(3));
  }
  uint32_t code_table[kLenCodeCapacity];
  if (!BuildTable(lens, 19, kSymbols.len_code, kLenCodeRoot, code_table, kLenCodeCapacity, false)) {
    return kDecodeCorrupt;
  }

  std::memset(lens, 0, sizeof lens);
  unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    if (!Need(kLenCodeRoot + 7)) return error_;
    uint32_t e = code_table[bits_ & (kLenCodeCapacity - 1)];
    if (!(e & kLiteral)) return kDecodeCorrupt;
    Take(e & 31);
    unsigned sym = e >> 16;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return kDecodeCorrupt;
      value = lens[i - 1];
      repeat = 3 + Take(2);
    } else if (sym == 17) {
      repeat = 3 + Take(3);
    } else {
      repeat = 11 + Take(7);
    }
    if (i + repeat > total) return kDecodeCorrupt;
    while (repeat--) lens[i++] = value;
  }
  if (lens[256] == 0) return kDecodeCorrupt;  // a block must be able to end

  if (!BuildTable(lens, nlit, kSymbols.lit, kLitRoot, lit_, kLitCapacity, true) ||
      !BuildTable(lens + nlit, ndist, kSymbols.dist, kDistRoot, dist_, kDistCapacity, true)) {
    return kDecodeCorrupt;
  }
  return Codes(lit_, dist_);
}

// The hot loop. State lives in locals while it runs (stores into the window
// would otherwise force the members to be reloaded) and is written back
// around every call that uses the members.
int Inflater::Codes(const uint32_t* lit, const uint32_t* dist) {
  constexpr uint64_t kLitMask = (1u << kLitRoot) - 1;
  constexpr uint64_t kDistMask = (1u << kDistRoot) - 1;
  uint8_t* const w = window_;
  uint64_t b = bits_;
  unsigned n = nbits_;
  const uint8_t* nx = next_;
  size_t wp = wpos_;
  auto save = [&] {
    bits_ = b;
    nbits_ = n;
    next_ = nx;
    wpos_ = wp;
  };
  auto load = [&] {
    b = bits_;
    n = nbits_;
    nx = next_;
    wp = wpos_;
  };

  for (;;) {
    // 48 bits at most are used per pass: length code 15 + 5, distance 15 + 13.
    if (end_ - nx >= 8) {
      b |= Load64(nx) << n;
      nx += (63 - n) >> 3;
      n |= 56;
    } else {
      save();
      if (!Refill()) return error_;
      load();
    }
    uint32_t e = lit[b & kLitMask];
    if (e & kLink) {
      b >>= kLitRoot;
      n -= kLitRoot;
      e = lit[(e >> 16) + (b & ((1u << (e & 31)) - 1))];
    }
    unsigned drop = e & 31;
    b >>= drop;
    n -= drop;
    if (e & kLiteral) {
      w[wp++] = static_cast<uint8_t>(e >> 16);
      if (wp == kWindowSize) {
        save();
        if (!Flush()) return error_;
        load();
      }
      // A second literal often fits in the bits already there.
      if (n >= kMaxBits) {
        e = lit[b & kLitMask];
        if ((e & (kLiteral | kLink)) == kLiteral) {
          drop = e & 31;
          b >>= drop;
          n -= drop;
          w[wp++] = static_cast<uint8_t>(e >> 16);
          if (wp == kWindowSize) {
            save();
            if (!Flush()) return error_;
            load();
          }
        }
      }
      continue;
    }
    if (!(e & kBase)) {
      if (e & kEndOfBlock) break;
      save();
      return kDecodeCorrupt;
    }
    unsigned extra = (e >> 5) & 31;
    size_t len = (e >> 16) + (b & ((uint64_t{1} << extra) - 1));
    b >>= extra;
    n -= extra;

    uint32_t d = dist[b & kDistMask];
    if (d & kLink) {
      b >>= kDistRoot;
      n -= kDistRoot;
      d = dist[(d >> 16) + (b & ((1u << (d & 31)) - 1))];
    }
    if (!(d & kBase)) {
      save();
      return kDecodeCorrupt;
    }
    drop = d & 31;
    b >>= drop;
    n -= drop;
    extra = (d >> 5) & 31;
    size_t distance = (d >> 16) + (b & ((uint64_t{1} << extra) - 1));
    b >>= extra;
    n -= extra;

    if (distance <= wp && wp + len <= kWindowSize) {
      // Source and destination both inside the window without wrapping.
      uint8_t* dp = w + wp;
      const uint8_t* sp = dp - distance;
      wp += len;
      if (distance >= 8) {
        while (len >= 8) {
          std::memcpy(dp, sp, 8);
          dp += 8;
          sp += 8;
          len -= 8;
        }
        while (len--) *dp++ = *sp++;
      } else if (distance == 1) {
        std::memset(dp, *sp, len);
      } else {
        while (len--) *dp++ = *sp++;
      }
      if (wp == kWindowSize) {
        save();
        if (!Flush()) return error_;
        load();
      }
    } else {
      if (!full_ && distance > wp) {
        save();
        return kDecodeCorrupt;
      }
      while (len--) {
        w[wp] = w[(wp - distance) & (kWindowSize - 1)];
        if (++wp == kWindowSize) {
          save();
          if (!Flush()) return error_;
          load();
        }
      }
    }
  }
  save();
  return kDecodeOk;
}

int Inflater::Run(uint64_t* consumed) {
  bool last = false;
  while (!last) {
    if (!Need(3)) return error_;
    last = Take(1) != 0;
    int rc;
    switch (Take(2)) {
      case 0:
        rc = Stored();
        break;
      case 1:
        rc = Codes(Fixed().lit, Fixed().dist);
        break;
      case 2:
        rc = Dynamic();
        break;
      default:
        return kDecodeCorrupt;
    }
    if (rc != kDecodeOk) return rc;
  }
  if (!Flush()) return error_;
  // Bits used so far must all have come from the input, not from padding.
  uint64_t loaded = total_in_ - static_cast<uint64_t>(end_ - next_);
  uint64_t used_bits = (loaded + padding_) * 8 - nbits_;
  if (used_bits > loaded * 8) return kDecodeCorrupt;
  if (consumed) *consumed = (used_bits + 7) / 8;
  return kDecodeOk;
}

}  // namespace

int Inflate(Source& in, Sink& out, uint64_t* consumed) {
  auto inflater = std::make_unique<Inflater>(in, out);
  return inflater->Run(consumed);
}

}  // namespace unzip
