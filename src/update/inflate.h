// Deflate decoder (ZIP method 8): a raw deflate stream, no zlib or gzip
// wrapper.
//
// Format notes. Bits are packed into bytes starting at the least significant
// bit. Each block starts with BFINAL (1 bit) and BTYPE (2 bits):
//   0 stored:  skip to the byte boundary, LEN (16) and NLEN (16, = ~LEN),
//              then LEN raw bytes;
//   1 fixed:   literal/length and distance codes from a fixed table;
//   2 dynamic: HLIT (5) + 257, HDIST (5) + 1, HCLEN (4) + 4, HCLEN 3-bit
//              lengths of the code-length code (in the order 16 17 18 0 8 7
//              9 6 10 5 11 4 12 3 13 2 14 1 15), then the literal/length and
//              distance code lengths coded with it (16 repeats the previous
//              length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros);
//   3:         invalid.
// Huffman codes are sent most significant bit first, so a code is read bit by
// bit against the packing order; the tables here are indexed by the bits as
// they arrive (the code reversed). Symbols 0-255 are literals, 256 ends the
// block, 257-285 are lengths 3-258 with 0-5 extra bits, followed by a
// distance symbol 0-29 (distances 1-32768, 0-13 extra bits). Extra bits are
// plain numbers, least significant bit first.
#pragma once

#include <cstdint>

#include "update/unzip.h"

namespace unzip {

// Decodes one deflate stream from `in` into `out`, keeping a 32 KB window.
// `consumed` (optional) receives the number of input bytes the stream used,
// counting its last byte in full; the source may have had more.
// Returns:
//   kDecodeOk (0)          the final block was decoded and written
//   kDecodeWriteError (-2) out refused a piece
//   kDecodeReadError (-3)  in reported a read error
//   kDecodeCorrupt (-4)    the data is not a valid deflate stream: invalid
//                          block type, stored length check failed, bad or
//                          incomplete code lengths, invalid symbol, distance
//                          beyond the output so far, or the input ended early
int Inflate(Source& in, Sink& out, uint64_t* consumed = nullptr);

}  // namespace unzip
