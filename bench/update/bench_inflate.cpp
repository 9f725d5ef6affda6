// Our inflate against zlib's on the same raw deflate stream, in one process.
// Both decode into 32 KB pieces handed to a sink that only touches the bytes,
// which is how the ZIP reader uses it. Report: time(ours) / time(zlib).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/inflate.h"

namespace {

// About 24 MB: text lines from a word list, structured binary records and
// stretches of random bytes, in alternating pieces.
std::vector<uint8_t> MixedData() {
  // A fixed seed makes every run build the same bytes, so both benchmarks always decode one
  // identical stream.
  std::mt19937 rng(20261215);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    // Word lengths run from 2 to 10 letters.
    int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<uint8_t> data;
  // The loop stops only after passing 24 MB, and one piece adds at most about 330 KB (2000 lines
  // of up to 15 words of up to 11 bytes), so 25 MB leaves room and avoids regrowth.
  data.reserve(25u << 20);
  while (data.size() < (24u << 20)) {
    switch (rng() % 3) {
      case 0:  // text
        for (int line = 0; line < 2000; ++line) {
          int n = 4 + static_cast<int>(rng() % 12);
          for (int k = 0; k < n; ++k) {
            // The product of two values in 0..63 is at most 3969, so it stays below 4000 and the
            // modulo never wraps. Products near zero are far more likely, so a few words repeat
            // often and give deflate matches.
            const std::string& w = words[(rng() % 64) * (rng() % 64) % words.size()];
            data.insert(data.end(), w.begin(), w.end());
            data.push_back(k + 1 == n ? '\n' : ' ');
          }
        }
        break;
      case 1:  // records: counters, small values, fixed tags
        for (uint32_t r = 0; r < 8000; ++r) {
          // Bytes past the "REC" tag start at zero: 4..7 hold the counter, 8..11 a value under
          // 1000 and 12 a value 0..3, all in native byte order. Bytes 13..15 stay zero.
          uint8_t rec[16] = {'R', 'E', 'C', 0};
          std::memcpy(rec + 4, &r, 4);
          uint32_t v = rng() % 1000;
          std::memcpy(rec + 8, &v, 4);
          rec[12] = static_cast<uint8_t>(rng() % 4);
          data.insert(data.end(), rec, rec + 16);
        }
        break;
      default:  // incompressible
        for (int k = 0; k < 65536; ++k) data.push_back(static_cast<uint8_t>(rng()));
        break;
    }
  }
  return data;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  // Window bits -15 produce a raw deflate stream with a 32 KB window and no zlib header or
  // trailer.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound is large enough for one Z_FINISH call, so any result other than Z_STREAM_END is
  // treated as failure.
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Members initialise in declaration order, which matters because packed is built from plain.
struct Corpus {
  std::vector<uint8_t> plain = MixedData();
  std::vector<uint8_t> packed = Deflate(plain, 6);
};
const Corpus& TheCorpus() {
  // The corpus is built once, on first use, before any timed loop begins.
  static const Corpus corpus;
  return corpus;
}

class MemorySource : public unzip::Source {
 public:
  // Only a reference is kept, so the vector must outlive the source; the static corpus does.
  explicit MemorySource(const std::vector<uint8_t>& data) : data_(data) {}
  long Read(uint8_t* buffer, size_t capacity) override {
    // pos_ never passes the size, so the subtraction cannot wrap, and Read returns 0 once all
    // bytes are consumed.
    size_t n = std::min(capacity, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

class TouchSink : public unzip::Sink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    total += size;
    // Touching only the last byte keeps the sink's cost near zero. The zlib loop calls it only
    // when got is nonzero.
    last ^= data[size - 1];
    return true;
  }
  size_t total = 0;
  uint8_t last = 0;
};

void BM_OurInflate(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) {
    MemorySource in(c.packed);
    TouchSink out;
    // Checking the length as well catches a stream that ends early but still reports success.
    if (unzip::Inflate(in, out) != unzip::kDecodeOk || out.total != c.plain.size()) {
      state.SkipWithError("inflate failed");
      return;
    }
    benchmark::DoNotOptimize(out.last);
  }
  // Throughput counts uncompressed bytes, so the rate is output bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  std::vector<uint8_t> piece(unzip::kWindowSize);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(c.packed.data());
    z.avail_in = static_cast<uInt>(c.packed.size());
    TouchSink out;
    int rc;
    // Each round refills the piece. inflate returns Z_OK while it makes progress; Z_STREAM_END or
    // any error ends the loop and is judged below.
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      rc = inflate(&z, Z_NO_FLUSH);
      size_t got = piece.size() - z.avail_out;
      if (got) out.Write(piece.data(), got);
    } while (rc == Z_OK);
    // The stream state is freed before the check, so the failure path frees it too.
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.total != c.plain.size()) {
      state.SkipWithError("zlib inflate failed");
      return;
    }
    benchmark::DoNotOptimize(out.last);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}

// Both run for at least 2 seconds; the report is the ratio of their times.
BENCHMARK(BM_OurInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
