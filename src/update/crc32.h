// CRC-32 of ZIP entries: polynomial 0xEDB88320 (reflected), initial value all
// ones, final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip {

// Continues `crc` (the finished CRC of the bytes so far; 0 for none) over
// `size` more bytes and returns the finished CRC of all of them.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace unzip
