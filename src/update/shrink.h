// Shrink decoder (ZIP method 1): dynamic LZW with partial clearing.
//
// Format notes. Codes are 9 to 13 bits wide, packed least significant bit
// first, and start at 9 bits. Codes 0-255 are the bytes themselves; 256 is a
// control code whose next code (same width) says what to do: 1 widens the
// codes by one bit, 2 frees every code from 257 up that is no other code's
// prefix ("partial clear"). Every code after the first adds one string to
// the table: the previous code's string plus the first byte of this code's
// string, stored at the lowest free code from 257 up (nothing is added once
// all 8192 codes are taken). A code may name the string being added by this
// very step; its string is then the previous string plus its own first byte.
// A partial clear can free the previous code itself; a string added on such
// a freed prefix is unknown (using its code is an error), yet it keeps its
// prefix out of the free codes until a later clear, as the encoder does.
// The data has no end mark: decoding stops after the entry's size.
#pragma once

#include <cstdint>

#include "update/unzip.h"

namespace unzip {

// Decodes shrunk data from `in` into `out` until `size` bytes are written.
// Returns:
//   kDecodeOk (0)          `size` bytes decoded and written
//   kDecodeWriteError (-2) out refused a piece
//   kDecodeReadError (-3)  in reported a read error
//   kDecodeCorrupt (-4)    a control code other than 1 or 2, codes wider than
//                          13 bits, a free or undefined code, a first code
//                          that is not a byte, or the input ended early
int Unshrink(Source& in, Sink& out, uint64_t size);

}  // namespace unzip
