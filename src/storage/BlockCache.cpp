/*
 * Keeps a file's cached blocks in two orders at once: a vector sorted by offset, which owns them,
 * and a linked list from most to least recently used. Lookups and additions move a block to the
 * head of the list, so the search for a replaceable block starts at the tail. Blocks that leave
 * the cache go to the pool for reuse, except pinned ones, which wait in a side list until Release
 * takes their last pin. Each change must keep the vector and the list holding the same blocks.
 */
#include "storage/BlockCache.h"

#include <algorithm>
#include <cassert>

namespace tabula {

std::unique_ptr<TBlock> TBlockStack::Take(int32_t offset)
{
    std::unique_ptr<TBlock> b;
    if (spare_.empty()) {
        b = std::make_unique<TBlock>(blockSize_);
    } else {
        b = std::move(spare_.back());
        spare_.pop_back();
    }
    // Clears the old content, but a block dropped with unwritten changes still counts as modified.
    b->Reset(offset);
    return b;
}

void TBlockStack::Give(std::unique_ptr<TBlock> block)
{
    block->newer = block->older = nullptr;
    spare_.push_back(std::move(block));
}

TBlockCache::TBlockCache(int32_t blockSize, int32_t capacity)
    : blockSize_(blockSize), capacity_(capacity), pool_(blockSize)
{
}

size_t TBlockCache::LowerBound(int32_t offset) const
{
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), offset,
                               [](const std::unique_ptr<TBlock> &b, int32_t o) { return b->Offset() < o; });
    return size_t(it - sorted_.begin());
}

TBlock *TBlockCache::Peek(int32_t offset) const
{
    size_t i = LowerBound(offset);
    if (i < sorted_.size() && sorted_[i]->Offset() == offset)
        return sorted_[i].get();
    return nullptr;
}

TBlock *TBlockCache::Find(int32_t offset)
{
    // A value is read block after block, so the block wanted is usually one
    // just used.
    TBlock *b = head_;
    for (int i = 0; i < 4 && b; ++i, b = b->older) {
        if (b->Offset() == offset) {
            MoveToHead(b);
            return b;
        }
    }
    b = Peek(offset);
    if (b)
        MoveToHead(b);
    return b;
}

TBlock *TBlockCache::AddNew(int32_t offset)
{
    // Offsets must stay unique, or the binary search could return either block. Room is not
    // checked here.
    assert(!Peek(offset));
    size_t i = LowerBound(offset);
    // Only the owning pointers shift in the vector, so TBlock pointers held elsewhere stay valid.
    auto it = sorted_.insert(sorted_.begin() + ptrdiff_t(i), pool_.Take(offset));
    TBlock *b = it->get();
    LinkAtHead(b);
    return b;
}

TBlock *TBlockCache::FindReplaceable() const
{
    // Null means that every cached block is modified or pinned.
    for (TBlock *b = tail_; b; b = b->newer)
        if (!b->Modified() && b->PinCount() == 0)
            return b;
    return nullptr;
}

void TBlockCache::Renumber(TBlock *block, int32_t offset)
{
    assert(!Peek(offset));
    // Both positions are looked up while the block still has its old offset, since the search
    // relies on sorted order.
    size_t from = LowerBound(block->Offset());
    assert(from < sorted_.size() && sorted_[from].get() == block);
    // One rotation moves only the entries between the old and the new slot.
    const size_t to = LowerBound(offset);
    // Moving 512 to 2048 among 512, 1024, 1536, 2560 gives from = 0 and to = 3. The first three
    // entries rotate and the block lands at index 2, before 2560.
    if (from < to)
        std::rotate(sorted_.begin() + ptrdiff_t(from), sorted_.begin() + ptrdiff_t(from) + 1,
                    sorted_.begin() + ptrdiff_t(to));
    else
        std::rotate(sorted_.begin() + ptrdiff_t(to), sorted_.begin() + ptrdiff_t(from),
                    sorted_.begin() + ptrdiff_t(from) + 1);
    block->Reset(offset);
    MoveToHead(block);
}

void TBlockCache::DropAll()
{
    for (auto &b : sorted_) {
        if (b->PinCount() > 0) {
            // Its neighbours are leaving the list too, so the links must not outlive it.
            b->newer = b->older = nullptr;
            dropped_.push_back(std::move(b));
        }
        else
            pool_.Give(std::move(b));
    }
    sorted_.clear();
    head_ = tail_ = nullptr;
}

void TBlockCache::Release(TBlock *block)
{
    block->Unpin();
    // With pins left, or nothing waiting in the side list, there is no more to do. A block still
    // in the cache simply stays there.
    if (block->PinCount() > 0 || dropped_.empty())
        return;
    for (size_t i = 0; i < dropped_.size(); ++i) {
        if (dropped_[i].get() == block) {
            pool_.Give(std::move(dropped_[i]));
            dropped_.erase(dropped_.begin() + ptrdiff_t(i));
            return;
        }
    }
}

void TBlockCache::TrimTo(size_t limit)
{
    // Walking down by index is safe with the erase, which shifts only entries already visited. The
    // count can stay above the limit when too many blocks are modified or pinned.
    for (size_t i = sorted_.size(); i > 0 && sorted_.size() > limit; --i) {
        TBlock *b = sorted_[i - 1].get();
        if (b->Modified() || b->PinCount() > 0)
            continue;
        // Must come before Give, which clears the links: unlinking afterwards would set head and
        // tail to null and lose the list.
        Unlink(b);
        pool_.Give(std::move(sorted_[i - 1]));
        sorted_.erase(sorted_.begin() + ptrdiff_t(i - 1));
    }
}

void TBlockCache::Unlink(TBlock *b)
{
    // A missing neighbour means the block is at that end, so the head or tail moves instead.
    if (b->newer)
        b->newer->older = b->older;
    else
        head_ = b->older;
    if (b->older)
        b->older->newer = b->newer;
    else
        tail_ = b->newer;
    b->newer = b->older = nullptr;
}

void TBlockCache::LinkAtHead(TBlock *b)
{
    b->newer = nullptr;
    b->older = head_;
    if (head_)
        head_->newer = b;
    head_ = b;
    // The first block in an empty list is both head and tail.
    if (!tail_)
        tail_ = b;
}

void TBlockCache::MoveToHead(TBlock *b)
{
    if (head_ == b)
        return;
    // The block must already be in the list, because Unlink takes null links for the list's ends.
    Unlink(b);
    LinkAtHead(b);
}

} // namespace tabula
