#include "storage/WriteOverlay.h"

#include "storage/LaidOverRead.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

namespace tabula {

namespace {
// A region that grows by appends stays one vector up to this size; past it a
// new region starts, so a long run of appends copies little of what it has
// and leaves little unused room.
constexpr size_t kAppendLimit = 64 * 1024;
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
        if (offset == prevEnd && prev->second.size() < kAppendLimit && (it == regions_.end() || it->first >= end)) {
            std::vector<uint8_t> &grown = prev->second;
            // Doubling, but not past the limit: a full region keeps no slack.
            if (grown.size() + size_t(count) > grown.capacity())
                grown.reserve(std::max(grown.size() + size_t(count), std::min(2 * grown.capacity(), kAppendLimit)));
            grown.insert(grown.end(), bytes, bytes + count);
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
    return ReadLaidOver(
        offset, buffer, count, size_, cut_, diskSize_, disk, regions_,
        [](const std::vector<uint8_t> &bytes) { return int64_t(bytes.size()); },
        [](const auto &region, int64_t from, int64_t to, uint8_t *out) {
            std::memcpy(out, region.second.data() + (from - region.first), size_t(to - from));
        });
}

void TWriteOverlay::Spill(int64_t from, const TSpillWrite &write)
{
    assert(touched_ && !HasCut());
    for (auto it = regions_.lower_bound(from); it != regions_.end();) {
        const int64_t n = int64_t(it->second.size());
        write(it->first, it->second.data(), n);
        // Written: the disk's bytes now reach this far (a write that fails
        // leaves the rest here, and the disk's length where it was).
        diskSize_ = std::max(diskSize_, it->first + n);
        pendingBytes_ -= n;
        it = regions_.erase(it);
    }
}

void TWriteOverlay::Clear()
{
    touched_ = false;
    diskSize_ = size_ = pendingBytes_ = 0;
    cut_ = INT64_MAX;
    regions_.clear();
}

} // namespace tabula
