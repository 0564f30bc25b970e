#include "storage/Checksum.h"

#include <climits>
#include <zlib.h>

namespace tabula {

uint32_t Crc32(uint32_t crc, const void *data, size_t length)
{
    const auto *p = static_cast<const Bytef *>(data);
    uLong c = crc;
    // zlib takes at most a uInt's worth at a time.
    while (length > 0) {
        const uInt n = length > UINT_MAX ? UINT_MAX : uInt(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return uint32_t(c);
}

} // namespace tabula
