/*
 * Decodes imploded ZIP data. Explode builds an Exploder on the heap and runs it. Run reads two or
 * three code descriptions with ReadCode, then reads one flag bit per item and either emits a
 * literal or copies a match. Each output byte goes through Put into a circular window, which Flush
 * hands to the sink whenever it fills and once more at the end. Bits serves every read from a
 * buffered Source, and error_ holds the code that each failing step returns.
 */
#include "update/implode.h"

#include <algorithm>
#include <memory>

namespace unzip {

namespace {

constexpr unsigned kMaxLength = 16;
constexpr size_t kInputSize = 16384;
// Zero bytes a stream may read past its end before it counts as cut short.
constexpr unsigned kMaxPadding = 2;

// A Shannon-Fano code as ranges: the codes of one length are consecutive, so
// each length keeps its lowest code and where its symbols start.
struct Code {
  uint16_t sorted[256];               // symbols by (length, symbol)
  uint16_t count[kMaxLength + 1];     // symbols per length
  uint32_t lowest[kMaxLength + 1];    // lowest code of each length
  uint16_t last_pos[kMaxLength + 1];  // position in sorted of the lowest code
};

class Exploder {
 public:
  Exploder(Source& in, Sink& out) : in_(in), out_(out) {}
  int Run(uint64_t size, bool large_window, bool three_trees);

 private:
  bool Bits(unsigned n, unsigned& value);
  bool ReadCode(unsigned symbols, Code& code);
  bool Decode(const Code& code, unsigned& symbol);
  bool Put(uint8_t byte) {
    window_[wpos_++] = byte;
    ++produced_;
    // A full window is flushed and wpos_ restarts at 0; the old bytes stay, so later matches can
    // still reach them through the mask.
    if (wpos_ < kWindowSize) return true;
    return Flush();
  }
  bool Flush();

  Source& in_;
  Sink& out_;
  // Starts as corrupt, so any false return that sets nothing else (bad description, no matching
  // code, input cut short) reports kDecodeCorrupt; only read and write failures overwrite it.
  int error_ = kDecodeCorrupt;
  uint8_t input_[kInputSize];
  size_t in_pos_ = 0, in_len_ = 0;
  bool eof_ = false;
  unsigned padding_ = 0;
  uint32_t bits_ = 0;
  unsigned nbits_ = 0;
  uint8_t window_[kWindowSize];
  size_t wpos_ = 0;
  uint64_t produced_ = 0;
  Code literal_, length_, distance_;
};

bool Exploder::Bits(unsigned n, unsigned& value) {
  while (nbits_ < n) {
    uint32_t byte = 0;
    if (in_pos_ == in_len_ && !eof_) {
      long got = in_.Read(input_, kInputSize);
      if (got < 0) {
        error_ = kDecodeReadError;
        return false;
      }
      if (got == 0) eof_ = true;
      in_pos_ = 0;
      in_len_ = got > 0 ? static_cast<size_t>(got) : 0;
    }
    if (in_pos_ < in_len_) {
      byte = input_[in_pos_++];
    } else if (++padding_ > kMaxPadding) {
      return false;
    }
    // Bits are gathered least significant first; nbits_ stays below 16 because n is at most 8.
    bits_ |= byte << nbits_;
    nbits_ += 8;
  }
  value = bits_ & ((1u << n) - 1);
  bits_ >>= n;
  nbits_ -= n;
  return true;
}

bool Exploder::ReadCode(unsigned symbols, Code& code) {
  uint8_t lens[256];
  unsigned bytes;
  if (!Bits(8, bytes)) return false;
  unsigned filled = 0;
  for (unsigned i = 0; i <= bytes; ++i) {
    unsigned b;
    if (!Bits(8, b)) return false;
    unsigned len = (b & 15) + 1, repeat = (b >> 4) + 1;
    // Rejects a description that assigns more lengths than there are symbols, so lens is never
    // written out of range.
    if (filled + repeat > symbols) return false;
    while (repeat--) lens[filled++] = static_cast<uint8_t>(len);
  }
  if (filled != symbols) return false;

  std::fill(std::begin(code.count), std::end(code.count), uint16_t{0});
  for (unsigned s = 0; s < symbols; ++s) code.count[lens[s]]++;
  uint16_t start[kMaxLength + 2] = {};
  for (unsigned len = 1; len <= kMaxLength; ++len) start[len + 1] = start[len] + code.count[len];
  uint16_t pos[kMaxLength + 1];
  std::copy(start, start + kMaxLength + 1, pos);
  for (unsigned s = 0; s < symbols; ++s) code.sorted[pos[lens[s]]++] = static_cast<uint16_t>(s);

  // From the end of the sorted list: the code grows by 1 << (16 - length of
  // the symbol before). Within one length the codes then fall by one per
  // position, so the last position of a length holds its lowest code.
  uint32_t value = 0, increment = 0;
  unsigned last_len = 0;
  for (int i = static_cast<int>(symbols) - 1; i >= 0; --i) {
    value += increment;
    unsigned len = lens[code.sorted[i]];
    if (len != last_len) {
      last_len = len;
      // Example with lengths C=1, A=2, B=2 (sorted C, A, B): B gets value 0, so lowest[2]=0; A
      // gets 16384, code 1; C gets 32768, so lowest[1]=1. Codes: B=00, A=01, C=1.
      increment = 1u << (16 - len);
      code.lowest[len] = value >> (16 - len);
      code.last_pos[len] = static_cast<uint16_t>(i);
    }
  }
  return true;
}

bool Exploder::Decode(const Code& code, unsigned& symbol) {
  uint32_t value = 0;
  for (unsigned len = 1; len <= kMaxLength; ++len) {
    unsigned bit;
    if (!Bits(1, bit)) return false;
    value = value << 1 | bit;
    if (code.count[len] != 0 && value >= code.lowest[len] &&
        value - code.lowest[len] < code.count[len]) {
      // Within one length, code lowest+d sits d positions before last_pos; with the example above,
      // bits 0 then 1 give value 1 at length 2, which is sorted[2-1], A.
      symbol = code.sorted[code.last_pos[len] - (value - code.lowest[len])];
      return true;
    }
  }
  return false;
}

bool Exploder::Flush() {
  if (wpos_ != 0 && !out_.Write(window_, wpos_)) {
    error_ = kDecodeWriteError;
    return false;
  }
  wpos_ = 0;
  return true;
}

int Exploder::Run(uint64_t size, bool large_window, bool three_trees) {
  if (three_trees && !ReadCode(256, literal_)) return error_;
  if (!ReadCode(64, length_) || !ReadCode(64, distance_)) return error_;
  const unsigned low_bits = large_window ? 7 : 6;
  const unsigned min_match = three_trees ? 3 : 2;

  while (produced_ < size) {
    unsigned flag;
    if (!Bits(1, flag)) return error_;
    if (flag) {
      unsigned byte;
      if (three_trees ? !Decode(literal_, byte) : !Bits(8, byte)) return error_;
      if (!Put(static_cast<uint8_t>(byte))) return error_;
      continue;
    }
    unsigned low, high, len;
    if (!Bits(low_bits, low) || !Decode(distance_, high) || !Decode(length_, len)) return error_;
    if (len == 63) {
      unsigned more;
      if (!Bits(8, more)) return error_;
      len += more;
    }
    // Example with the 8 KB window: high 3 and low 5 give 3*128+5+1 = 390 bytes back.
    uint64_t distance = (high << low_bits | low) + 1;
    // The copy is clipped to what remains of size, so output never passes the entry's size.
    uint64_t count = std::min<uint64_t>(len + min_match, size - produced_);
    while (count--) {
      // A distance reaching before the first output byte yields zeros; otherwise the mask wraps
      // the index around the circular window.
      uint8_t byte = distance > produced_ ? 0 : window_[(wpos_ - distance) & (kWindowSize - 1)];
      if (!Put(byte)) return error_;
    }
  }
  // Writes the last, partly filled window.
  if (!Flush()) return error_;
  return kDecodeOk;
}

}  // namespace

int Explode(Source& in, Sink& out, uint64_t size, bool large_window, bool three_trees) {
  auto exploder = std::make_unique<Exploder>(in, out);
  return exploder->Run(size, large_window, three_trees);
}

}  // namespace unzip
