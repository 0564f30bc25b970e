#pragma once
// The file bytes of an index file's interior pages, kept below the page
// cache. A key search goes through the root and one interior page per level
// above its leaf; the page cache keeps only seven pages per index, so at
// every search most of those interior pages were pushed out by the leaves
// of the searches before, and each came back with a read of the file. They
// are few (one per 45 to 65 leaves of a 52-byte key) and read by every
// search, so their bytes stay here and a search reads only its leaf from the
// file.
//
// A copy holds the page header and its entries, the part of the block that
// decoding an interior page reads; the rest of the block is zeros in the
// file and comes back as zeros. The copies are exactly what a read of the
// file would give at the moment they were taken, and they stay so: the
// index file forgets a page's copy before it writes that page, and forgets
// all of them whenever it drops its cached pages (another process changed
// the file, a rollback, a cut) and at open, create and close. A copy is used
// only where the file would be read: after a page-cache miss and its change
// check, so the page cache behaves as it would without them.

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "index/IndexHeader.h"

namespace tabula {

class TInteriorPages {
public:
    // Bytes of all copies together: the interior pages of about 1,000,000
    // keys of 52 bytes. Past it the least recently used copies go.
    static constexpr size_t kBudget = 1024 * 1024;

    // Fills block (kIndexBlockSize bytes) from the copy of the page at
    // offset, made the most recently used; false when there is none.
    bool Fill(int32_t offset, uint8_t *block);
    // Keeps the first `length` bytes of the block read at offset.
    void Keep(int32_t offset, const uint8_t *block, size_t length);
    void Forget(int32_t offset);
    void Clear();
    size_t Count() const { return where_.size(); }
    size_t Bytes() const { return bytes_; }

private:
    struct TCopy {
        int32_t Offset = 0;
        std::vector<uint8_t> Bytes;
    };
    void Drop(std::list<TCopy>::iterator it);

    std::list<TCopy> copies_; // most recently used first
    std::unordered_map<int32_t, std::list<TCopy>::iterator> where_;
    size_t bytes_ = 0;
};

} // namespace tabula
