/*
 * Keeps the extents disjoint as writes and cuts arrive, and answers reads by laying the log's
 * bytes over the disk's. Touch comes before Write or Cut; only its first call after construction
 * or Clear takes the disk size, so repeating it keeps pending changes.
 */
#include "storage/LoggedWrites.h"

#include "storage/LaidOverRead.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <vector>

namespace tabula {

void TLoggedWrites::Touch(int64_t diskSize)
{
    if (touched_)
        return;
    touched_ = true;
    diskSize_ = size_ = diskSize;
    cut_ = INT64_MAX;
}

void TLoggedWrites::Write(int64_t offset, int64_t length, int64_t logOffset)
{
    assert(touched_ && offset >= 0 && length > 0);
    const int64_t end = offset + length;
    size_ = std::max(size_, end);
    // What older extents keep outside [offset, end): at most a head of the
    // first one and a tail of the last one.
    std::vector<std::pair<int64_t, TExtent>> kept;
    auto first = extents_.upper_bound(offset);
    if (first != extents_.begin() && std::prev(first)->first + std::prev(first)->second.Length > offset)
        --first;
    auto last = first;
    for (; last != extents_.end() && last->first < end; ++last) {
        const int64_t start = last->first;
        const TExtent e = last->second;
        if (start < offset)
            kept.push_back({start, {offset - start, e.LogOffset}});
        // With [0, 100) at log offset 500, a write to [30, 50) keeps [0, 30) at 500 and [50, 100)
        // at 550.
        if (start + e.Length > end)
            kept.push_back({end, {start + e.Length - end, e.LogOffset + (end - start)}});
    }
    extents_.erase(first, last);
    // Added after the erase, since a kept head has its old extent's key and emplace never replaces
    // an entry.
    for (const auto &k : kept)
        extents_.emplace(k.first, k.second);
    extents_.emplace(offset, TExtent{length, logOffset});
}

bool TLoggedWrites::Overlaps(int64_t offset, int64_t length) const
{
    auto it = extents_.lower_bound(offset + length);
    // Extents are disjoint, so only the last one starting before the end needs checking.
    return it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.Length > offset;
}

void TLoggedWrites::Cut(int64_t length)
{
    assert(touched_ && length >= 0);
    size_ = length;
    // The lowest cut stays: after a cut to 100 and a write at 300, bytes 100 to 299 read as zeros,
    // not as old disk content.
    cut_ = std::min(cut_, length);
    extents_.erase(extents_.lower_bound(length), extents_.end());
    if (!extents_.empty()) {
        auto &[start, e] = *std::prev(extents_.end());
        e.Length = std::min(e.Length, length - start);
    }
}

int64_t TLoggedWrites::Read(int64_t offset, void *buffer, int64_t count, const TRead &disk, const TRead &log) const
{
    return ReadLaidOver(
        offset, buffer, count, size_, cut_, diskSize_, disk, extents_, [](const TExtent &e) { return e.Length; },
        [&log](const auto &extent, int64_t from, int64_t to, uint8_t *out) {
            log(extent.second.LogOffset + (from - extent.first), out, to - from);
        });
}

void TLoggedWrites::Clear()
{
    touched_ = false;
    diskSize_ = size_ = 0;
    cut_ = INT64_MAX;
    extents_.clear();
}

} // namespace tabula
