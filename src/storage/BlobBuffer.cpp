#include "storage/BlobBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "errors/EngineError.h"

namespace tabula {

namespace {
// A table that keeps changing under a reader would otherwise keep it
// restarting for ever; after this many fresh starts it is told the value
// changed.
constexpr int kMaxLoadRestarts = 64;

// The blocks of one chain already walked, to refuse a chain that comes back
// on itself. Chains are short: a few offsets are searched in place, and a
// long chain moves to a hash set.
class TChainSeen {
public:
    explicit TChainSeen(int32_t first) { few_.push_back(first); }
    // False when the offset was seen before.
    bool Add(int32_t offset)
    {
        if (many_.empty()) {
            if (std::find(few_.begin(), few_.end(), offset) != few_.end())
                return false;
            if (few_.size() < kFew) {
                few_.push_back(offset);
                return true;
            }
            many_.insert(few_.begin(), few_.end());
        }
        return many_.insert(offset).second;
    }

private:
    static constexpr size_t kFew = 16;
    std::vector<int32_t> few_;
    std::unordered_set<int32_t> many_;
};

} // namespace

void TBlobBuffer::SetBlobSize(int64_t size)
{
    if (size < 0 || size > kMaxBlobSize)
        RaiseEngineError(err::InvalidBlobLength);
    if (size == int64_t(bytes_.size()))
        return;
    try {
        bytes_.resize(size_t(size), 0);
    } catch (const std::bad_alloc &) {
        RaiseEngineError(err::OutOfMemory);
    }
    modified_ = true;
}

void TBlobBuffer::LoadBlob(TBlobFile &file, TCursorLink *cursor)
{
    const int32_t room = file.DataPerBlock();
    // The first block alone: its size says how many follow, and the rest of
    // the chain is read ahead from there. (Reads come from the map of the
    // file, so a second one costs a copy, not a system call.)
    const uint32_t firstAhead = 1;
    for (int attempt = 0; attempt < kMaxLoadRestarts; ++attempt) {
        TBlockPin block = file.GetExistingBlock(cursor, firstBlock_, firstAhead);
        if (!block)
            continue;
        if (block->ChangeNumber() != changeNumber_)
            file.Raise(err::RecordChanged);
        const int32_t size = block->TotalSize();
        // Checked before anything is allocated: a damaged size must not make
        // the reader claim gigabytes the file cannot hold.
        if (size < 0 || file.BlocksFor(size) > file.BlockCount())
            file.Raise(err::EndOfBlob);
        try {
            bytes_.assign(size_t(size), 0);
        } catch (const std::bad_alloc &) {
            file.Raise(err::OutOfMemory);
        }

        int64_t copied = 0;
        TChainSeen seen(firstBlock_);
        bool restart = false;
        while (copied < size) {
            if (block->ChangeNumber() != changeNumber_)
                file.Raise(err::RecordChanged);
            if (block->Used() > room)
                file.Raise(err::BlobCorrupt);
            const int32_t want = int32_t(std::min<int64_t>(room, size - copied));
            const int32_t n = std::min<int32_t>(want, block->Used());
            std::memcpy(bytes_.data() + copied, block->Data(), size_t(n));
            copied += n;
            if (n == 0 || n < want || copied == size || block->Next() == 0)
                break;
            const int32_t next = block->Next();
            if (!seen.Add(next))
                file.Raise(err::BlobCorrupt);
            const uint32_t ahead = uint32_t(file.BlocksFor(size - copied));
            // Let go of this block before asking for the next: a cache miss
            // may drop every cached block when the table changed.
            block.Release();
            block = file.GetExistingBlock(cursor, next, ahead);
            if (!block) {
                restart = true;
                break;
            }
        }
        if (restart)
            continue;
        modified_ = false;
        if (copied != size)
            file.Raise(err::EndOfBlob);
        return;
    }
    file.Raise(err::RecordChanged);
}

void TBlobBuffer::StoreBlob(TBlobFile &file)
{
    const int64_t size = int64_t(bytes_.size());
    if (size <= 0)
        file.Raise(err::EndOfBlob);
    const int32_t room = file.DataPerBlock();

    // The old chain is walked and checked before anything changes, so that a
    // damaged chain fails the store without leaving half a value behind.
    std::vector<int32_t> old;
    TBlockPin current;
    if (firstBlock_ != 0) {
        if (!file.ValidBlockOffset(firstBlock_))
            file.Raise(err::BlobCorrupt);
        {
            TBlockPin first = file.GetBlock(nullptr, firstBlock_, 1, true);
            old = file.ChainOffsets(nullptr, firstBlock_, file.BlocksFor(first->TotalSize()));
        }
        current = file.GetBlock(nullptr, firstBlock_, 1, false);
    } else {
        current = file.AllocateBlock();
        firstBlock_ = current->Offset();
    }
    current->SetChangeNumber(changeNumber_);
    current->SetTotalSize(int32_t(size));
    current->SetPrevious(0);

    int64_t written = 0;
    size_t index = 0; // of `current` in the old chain
    for (;;) {
        const int32_t n = int32_t(std::min<int64_t>(room, size - written));
        current->WriteData(0, bytes_.data() + written, n);
        current->SetUsed(uint16_t(n));
        written += n;
        if (written == size)
            break;
        TBlockPin next;
        if (index + 1 < old.size()) {
            const uint32_t ahead = uint32_t(std::max<int64_t>(1, int64_t(old.size() - index - 1)));
            next = file.GetBlock(nullptr, old[index + 1], ahead, true);
        } else {
            next = file.AllocateBlock();
        }
        current->SetNext(next->Offset());
        next->SetPrevious(current->Offset());
        next->SetChangeNumber(changeNumber_);
        next->SetTotalSize(0);
        current = std::move(next);
        ++index;
    }
    if (index + 1 < old.size()) {
        TBlockPin rest = file.GetBlock(nullptr, old[index + 1], 1, false);
        file.FreeChainAfter(std::move(rest), changeNumber_, int32_t(old.size() - index - 1));
    }
    current->SetNext(0);
    modified_ = false;
}

void TBlobBuffer::DeleteBlob(TBlobFile &file)
{
    file.FreeChain(firstBlock_, changeNumber_);
    firstBlock_ = 0;
}

} // namespace tabula
