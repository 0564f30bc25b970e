#pragma once
// The read both pending-write views share (TWriteOverlay, TLoggedWrites): a
// file of logical length `size` as it will be once its pending writes are in
// place. The disk's bytes count below min(cut, diskSize), zeros after them,
// and every extent of the map is laid over; the map is disjoint and keyed by
// each extent's first byte.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tabula {

// length(extent) is an extent's length; copy(extent, from, to, out) puts its
// bytes [from, to) of the file at out. Returns how many bytes lie before the
// logical end.
template <class TMap, class TDisk, class TLength, class TCopy>
int64_t ReadLaidOver(int64_t offset, void *buffer, int64_t count, int64_t size, int64_t cut, int64_t diskSize,
                     const TDisk &disk, const TMap &extents, TLength length, TCopy copy)
{
    auto *out = static_cast<uint8_t *>(buffer);
    const int64_t avail = std::clamp<int64_t>(size - offset, 0, count);
    if (avail == 0)
        return 0;
    const int64_t diskEnd = std::min({offset + avail, cut, diskSize});
    int64_t got = 0;
    if (diskEnd > offset)
        got = std::max<int64_t>(0, disk(offset, out, diskEnd - offset));
    if (got < avail)
        std::memset(out + got, 0, size_t(avail - got));
    auto it = extents.upper_bound(offset);
    if (it != extents.begin())
        --it;
    for (; it != extents.end() && it->first < offset + avail; ++it) {
        const int64_t from = std::max(offset, it->first);
        const int64_t to = std::min(offset + avail, it->first + length(it->second));
        if (from < to)
            copy(*it, from, to, out + (from - offset));
    }
    return avail;
}

} // namespace tabula
