#pragma once
// CRC-32 (the IEEE polynomial, reflected, as zlib and PNG compute it), for
// the table journal's groups. Small and table-driven: the journal checks a
// few kilobytes per save, so speed beyond this is not worth a dependency.

#include <cstddef>
#include <cstdint>

namespace tabula {

// Continues a checksum: start with crc = 0.
uint32_t Crc32(uint32_t crc, const void *data, size_t length);

} // namespace tabula
