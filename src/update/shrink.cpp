#include "update/shrink.h"

#include <algorithm>
#include <memory>

namespace unzip {

namespace {

constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kFirstFree = 257;
constexpr unsigned kControl = 256;
constexpr int16_t kFree = -1;
constexpr size_t kInputSize = 16384;

class Unshrinker {
 public:
  Unshrinker(Source& in, Sink& out) : in_(in), out_(out) {
    for (unsigned c = 0; c < kMaxCodes; ++c) parent_[c] = kFree;
    for (unsigned c = 0; c < 256; ++c) suffix_[c] = static_cast<uint8_t>(c);
    for (unsigned c = kFirstFree; c < kMaxCodes; ++c)
      queue_[queue_len_++] = static_cast<uint16_t>(c);
  }
  int Run(uint64_t size);

 private:
  bool ReadCode(unsigned width, unsigned& code);
  void PartialClear();
  unsigned NextFree() const { return queue_head_ < queue_len_ ? queue_[queue_head_] : kMaxCodes; }
  bool Emit(const uint8_t* data, size_t n);
  // Writes the string of `code` (a byte or a defined code) backwards into
  // stack_ and returns its length, 0 when the chain is broken.
  size_t Spell(unsigned code);

  Source& in_;
  Sink& out_;
  int error_ = kDecodeCorrupt;
  uint8_t input_[kInputSize];
  size_t in_pos_ = 0, in_len_ = 0;
  uint32_t bits_ = 0;
  unsigned nbits_ = 0;
  // A code's prefix may be a free code: a string added right after a
  // partial clear freed its prefix. Such a code is spelled with whatever its
  // prefix holds when it is used, so it becomes usable once the free prefix
  // code has been given a new string (the compressor counts on that).
  int16_t parent_[kMaxCodes];
  uint8_t suffix_[kMaxCodes];
  uint8_t stack_[kMaxCodes];
  // Codes to add strings at, lowest first. A partial clear refills it with
  // every free code, including free codes that are some code's prefix.
  uint16_t queue_[kMaxCodes];
  unsigned queue_head_ = 0, queue_len_ = 0;
  uint8_t out_buf_[kWindowSize];
  size_t out_len_ = 0;
};

bool Unshrinker::ReadCode(unsigned width, unsigned& code) {
  while (nbits_ < width) {
    if (in_pos_ == in_len_) {
      long n = in_.Read(input_, kInputSize);
      if (n <= 0) {
        if (n < 0) error_ = kDecodeReadError;
        return false;
      }
      in_pos_ = 0;
      in_len_ = static_cast<size_t>(n);
    }
    bits_ |= uint32_t{input_[in_pos_++]} << nbits_;
    nbits_ += 8;
  }
  code = bits_ & ((1u << width) - 1);
  bits_ >>= width;
  nbits_ -= width;
  return true;
}

void Unshrinker::PartialClear() {
  bool is_prefix[kMaxCodes] = {};
  for (unsigned c = kFirstFree; c < kMaxCodes; ++c) {
    if (parent_[c] >= 0) is_prefix[parent_[c]] = true;
  }
  queue_head_ = queue_len_ = 0;
  for (unsigned c = kFirstFree; c < kMaxCodes; ++c) {
    if (!is_prefix[c]) parent_[c] = kFree;
    if (parent_[c] == kFree) queue_[queue_len_++] = static_cast<uint16_t>(c);
  }
}

size_t Unshrinker::Spell(unsigned code) {
  size_t n = 0;
  while (code >= 256) {
    if (parent_[code] == kFree || n == kMaxCodes - 1) return 0;
    stack_[n++] = suffix_[code];
    code = static_cast<unsigned>(parent_[code]);
  }
  stack_[n++] = static_cast<uint8_t>(code);
  return n;
}

bool Unshrinker::Emit(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t k = std::min(n, kWindowSize - out_len_);
    std::copy(data, data + k, out_buf_ + out_len_);
    out_len_ += k;
    data += k;
    n -= k;
    if (out_len_ == kWindowSize) {
      if (!out_.Write(out_buf_, out_len_)) {
        error_ = kDecodeWriteError;
        return false;
      }
      out_len_ = 0;
    }
  }
  return true;
}

int Unshrinker::Run(uint64_t size) {
  unsigned width = 9;
  int prev = -1;
  uint64_t produced = 0;
  uint8_t piece[kMaxCodes + 1];
  while (produced < size) {
    unsigned code;
    if (!ReadCode(width, code)) return error_;
    if (code == kControl) {
      unsigned action;
      if (!ReadCode(width, action)) return error_;
      if (action == 1 && width < 13) {
        ++width;
      } else if (action == 2) {
        PartialClear();
      } else {
        return kDecodeCorrupt;
      }
      continue;
    }

    size_t len;
    if (code >= 256 && parent_[code] == kFree) {
      // The code being defined by this step: previous string + its first byte.
      if (code != NextFree() || prev < 0) return kDecodeCorrupt;
      len = Spell(static_cast<unsigned>(prev));
      if (len == 0) return kDecodeCorrupt;
      for (size_t i = 0; i < len; ++i) piece[i] = stack_[len - 1 - i];
      piece[len] = piece[0];
      ++len;
    } else {
      len = Spell(code);
      if (len == 0) return kDecodeCorrupt;
      for (size_t i = 0; i < len; ++i) piece[i] = stack_[len - 1 - i];
    }
    if (prev < 0 && code >= 256) return kDecodeCorrupt;

    size_t keep = static_cast<size_t>(std::min<uint64_t>(len, size - produced));
    if (!Emit(piece, keep)) return error_;
    produced += keep;

    if (prev >= 0 && queue_head_ < queue_len_) {
      const unsigned added = queue_[queue_head_++];
      parent_[added] = static_cast<int16_t>(prev);
      suffix_[added] = piece[0];
    }
    prev = static_cast<int>(code);
  }
  if (out_len_ != 0 && !out_.Write(out_buf_, out_len_)) return kDecodeWriteError;
  return kDecodeOk;
}

}  // namespace

int Unshrink(Source& in, Sink& out, uint64_t size) {
  auto unshrinker = std::make_unique<Unshrinker>(in, out);
  return unshrinker->Run(size);
}

}  // namespace unzip
