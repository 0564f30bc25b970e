#include "storage/WriteOverlay.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

namespace tabula {

namespace {
// A region that grows by appends stays one vector up to this size; past it a
// new region starts, so a long run of appends never copies what it has.
constexpr size_t kAppendLimit = 256 * 1024;
} // namespace

void TWriteOverlay::Touch(int64_t diskSize)
{
    if (touched_)
        return;
    touched_ = true;
    diskSize_ = size_ = diskSize;
    cut_ = INT64_MAX;
}

void TWriteOverlay::Write(int64_t offset, const void *data, int64_t count)
{
    assert(touched_ && offset >= 0 && count > 0);
    const auto *bytes = static_cast<const uint8_t *>(data);
    const int64_t end = offset + count;
    size_ = std::max(size_, end);

    auto it = regions_.upper_bound(offset);
    if (it != regions_.begin()) {
        auto prev = std::prev(it);
        const int64_t prevEnd = prev->first + int64_t(prev->second.size());
        if (end <= prevEnd) {
            // Inside one region: the common rewrite of a record, page or block.
            std::memcpy(prev->second.data() + (offset - prev->first), bytes, size_t(count));
            return;
        }
        if (offset == prevEnd && prev->second.size() < kAppendLimit &&
            (it == regions_.end() || it->first >= end)) {
            prev->second.insert(prev->second.end(), bytes, bytes + count);
            pendingBytes_ += count;
            return;
        }
        if (prevEnd > offset)
            it = prev;
    }
    // Merge every region the write overlaps into one.
    auto first = it;
    int64_t start = offset;
    int64_t stop = end;
    while (it != regions_.end() && it->first < end) {
        start = std::min(start, it->first);
        stop = std::max(stop, it->first + int64_t(it->second.size()));
        ++it;
    }
    std::vector<uint8_t> merged(size_t(stop - start));
    for (auto j = first; j != it; ++j) {
        std::memcpy(merged.data() + (j->first - start), j->second.data(), j->second.size());
        pendingBytes_ -= int64_t(j->second.size());
    }
    std::memcpy(merged.data() + (offset - start), bytes, size_t(count));
    regions_.erase(first, it);
    pendingBytes_ += int64_t(merged.size());
    regions_.emplace(start, std::move(merged));
}

void TWriteOverlay::Cut(int64_t length)
{
    assert(touched_ && length >= 0);
    size_ = length;
    cut_ = std::min(cut_, length);
    auto it = regions_.lower_bound(length);
    for (auto j = it; j != regions_.end(); ++j)
        pendingBytes_ -= int64_t(j->second.size());
    regions_.erase(it, regions_.end());
    if (!regions_.empty()) {
        auto &[start, bytes] = *std::prev(regions_.end());
        if (start + int64_t(bytes.size()) > length) {
            pendingBytes_ -= start + int64_t(bytes.size()) - length;
            bytes.resize(size_t(length - start));
        }
    }
}

int64_t TWriteOverlay::Read(int64_t offset, void *buffer, int64_t count, const TDiskRead &disk) const
{
    auto *out = static_cast<uint8_t *>(buffer);
    const int64_t avail = std::clamp<int64_t>(size_ - offset, 0, count);
    if (avail == 0)
        return 0;
    const int64_t diskEnd = std::min({offset + avail, cut_, diskSize_});
    int64_t got = 0;
    if (diskEnd > offset)
        got = std::max<int64_t>(0, disk(offset, out, diskEnd - offset));
    if (got < avail)
        std::memset(out + got, 0, size_t(avail - got));

    auto it = regions_.upper_bound(offset);
    if (it != regions_.begin())
        --it;
    for (; it != regions_.end() && it->first < offset + avail; ++it) {
        const int64_t from = std::max(offset, it->first);
        const int64_t to = std::min(offset + avail, it->first + int64_t(it->second.size()));
        if (from < to)
            std::memcpy(out + (from - offset), it->second.data() + (from - it->first), size_t(to - from));
    }
    return avail;
}

void TWriteOverlay::Clear()
{
    touched_ = false;
    diskSize_ = size_ = pendingBytes_ = 0;
    cut_ = INT64_MAX;
    regions_.clear();
}

} // namespace tabula
