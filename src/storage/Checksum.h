#pragma once
// CRC-32 (the IEEE polynomial, reflected, as zlib and PNG compute it), for
// the table journal's groups. Every byte a save writes passes through it, so
// it is zlib's word-at-a-time routine rather than a byte table.

#include <cstddef>
#include <cstdint>

namespace tabula {

// Continues a checksum: start with crc = 0.
uint32_t Crc32(uint32_t crc, const void *data, size_t length);

} // namespace tabula
