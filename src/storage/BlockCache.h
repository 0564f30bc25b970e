#pragma once
// The block cache of one BLOB file: the cached blocks sorted by offset (found
// by binary search after a look at the four most recently used), a
// recently-used list for replacement, and the pool of spare block objects
// (TBlockStack). Reading, writing and the replacement policy that needs them
// belong to TBlobFile; this unit only keeps the objects in order.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/Block.h"

namespace tabula {

// Spare block objects, kept for reuse instead of being freed.
class TBlockStack {
public:
    explicit TBlockStack(int32_t blockSize) : blockSize_(blockSize) { spare_.reserve(4095); }

    std::unique_ptr<TBlock> Take(int32_t offset);
    void Give(std::unique_ptr<TBlock> block);
    size_t SpareCount() const { return spare_.size(); }

private:
    int32_t blockSize_;
    std::vector<std::unique_ptr<TBlock>> spare_;
};

class TBlockCache {
public:
    TBlockCache(int32_t blockSize, int32_t capacity);

    int32_t BlockSize() const { return blockSize_; }
    int32_t Capacity() const { return capacity_; }
    void SetCapacity(int32_t c) { capacity_ = c; }
    size_t Count() const { return sorted_.size(); }
    bool Full() const { return int64_t(sorted_.size()) >= capacity_; }

    // The cached block at offset, made the most recently used; null when not
    // cached.
    TBlock *Find(int32_t offset);
    // Without touching the recently-used order.
    TBlock *Peek(int32_t offset) const;

    // A fresh object from the pool for offset, entered in the sorted list and
    // at the head of the recently-used list.
    TBlock *AddNew(int32_t offset);
    // The least recently used block that is clean and unpinned, or null.
    TBlock *FindReplaceable() const;
    // Gives a cached block a new offset: moves it in the sorted list, makes
    // it the most recently used and clears it.
    void Renumber(TBlock *block, int32_t offset);

    // Every block back to the pool, modified or not. A block still pinned
    // leaves the cache at once but goes back to the pool only when its last
    // pin is released, so that a holder never touches a reused object.
    void DropAll();
    // Takes one pin off a block.
    void Release(TBlock *block);
    // Hands blocks back to the pool from the highest offset down until at
    // most `limit` remain; modified or pinned blocks are kept.
    void TrimTo(size_t limit);

    // The cached blocks in ascending offset order.
    const std::vector<std::unique_ptr<TBlock>> &Blocks() const { return sorted_; }
    TBlock *MostRecent() const { return head_; }
    TBlock *LeastRecent() const { return tail_; }

private:
    size_t LowerBound(int32_t offset) const;
    void Unlink(TBlock *b);
    void LinkAtHead(TBlock *b);
    void MoveToHead(TBlock *b);

    int32_t blockSize_;
    int32_t capacity_;
    std::vector<std::unique_ptr<TBlock>> sorted_;
    TBlock *head_ = nullptr; // most recently used
    TBlock *tail_ = nullptr;
    TBlockStack pool_;
    std::vector<std::unique_ptr<TBlock>> dropped_; // out of the cache, still pinned
};

} // namespace tabula
