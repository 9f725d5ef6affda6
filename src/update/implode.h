// Implode decoder (ZIP method 6): a sliding window of 4 KB or 8 KB with
// Shannon-Fano coded literals, lengths and distances.
//
// Format notes. Bits are packed least significant bit first. The data starts
// with two or three code descriptions: the literal code (256 symbols, only
// with three trees), the length code (64) and the distance code (64). A
// description is one byte (number of bytes following, minus 1), then bytes
// whose low nibble is a code length minus 1 and high nibble a count minus 1:
// that many consecutive symbols have that length. Codes are assigned to the
// symbols sorted by length (ties keep symbol order), walking from the longest:
// the last one gets code 0 and each next one the previous plus 1 << (16 -
// length of the previous), in 16 bits; a symbol's code is the top `length`
// bits, sent most significant bit first.
// Then, until the entry's size is reached: a 1 bit and a literal (coded, or 8
// plain bits with two trees); or a 0 bit, the low 7 (8 KB) or 6 (4 KB) plain
// bits of distance - 1, its high 6 bits coded, and a coded length (63 adds 8
// plain bits) plus 3 (three trees) or 2. A match may reach back before the
// start of the data; those bytes are zeros.
#pragma once

#include <cstdint>

#include "update/unzip.h"

namespace unzip {

// Decodes imploded data from `in` into `out` until `size` bytes are written.
// `large_window` and `three_trees` are bits 1 and 2 of the entry's flags.
// Returns:
//   kDecodeOk (0)          `size` bytes decoded and written
//   kDecodeWriteError (-2) out refused a piece
//   kDecodeReadError (-3)  in reported a read error
//   kDecodeCorrupt (-4)    a code description with the wrong number of
//                          symbols, a bit sequence that is no code, or the
//                          input ended early
int Explode(Source& in, Sink& out, uint64_t size, bool large_window, bool three_trees);

}  // namespace unzip
