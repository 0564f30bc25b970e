#pragma once
// The file bytes of an index file's interior pages, kept below the page
// cache. A key search goes through the root and one interior page per level
// above its leaf; the page cache keeps only seven pages per index, so at
// every search most of those interior pages were pushed out by the leaves
// of the searches before, and each came back with a read of the file. They
// are few (one per 65 leaves of a 52-byte key) and read by every search, so
// their bytes stay here and a search reads only its leaf from the file.
//
// The copies are exactly what a read of the file would give at the moment
// they were taken, and they stay so: the index file forgets a page's copy
// before it writes that page, and forgets all of them whenever it drops its
// cached pages (another process changed the file, a rollback, a cut) and at
// open, create and close. A copy is used only where the file would be read:
// after a page-cache miss and its change check, so the page cache behaves as
// it would without them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "index/IndexHeader.h"

namespace tabula {

class TInteriorPages {
public:
    // Pages: the interior pages of about 1,000,000 keys of 52 bytes, 1 MB.
    // Past it the least recently used copy goes.
    static constexpr size_t kCapacity = 256;

    // The copy of the page at offset, made the most recently used; null
    // when there is none.
    const uint8_t *Find(int32_t offset);
    // Keeps a copy of the block read at offset.
    void Keep(int32_t offset, const uint8_t *block);
    void Forget(int32_t offset);
    void Clear();
    size_t Count() const { return where_.size(); }

private:
    struct TCopy {
        int32_t Offset = 0;
        std::array<uint8_t, kIndexBlockSize> Bytes;
    };
    std::list<TCopy> copies_; // most recently used first
    std::unordered_map<int32_t, std::list<TCopy>::iterator> where_;
};

} // namespace tabula
