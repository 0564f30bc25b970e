/*
 * Holds one BLOB value in memory and moves it to and from a chain of fixed-size blocks.
 * firstBlock_ ties the value to its chain, and 0 means it has none yet, in which case StoreBlob
 * allocates the first block. Loading and storing clear modified_, while a change of size sets it.
 */
#include "storage/BlobBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "errors/EngineError.h"

namespace tabula {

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
    file.ReadValue(cursor, firstBlock_, changeNumber_, bytes_);
    // Reached only when ReadValue did not raise.
    modified_ = false;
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
            // The old total size is only an estimate for read-ahead; the chain's length comes from
            // following its links. It has to be read before SetTotalSize below replaces it.
            TBlockPin first = file.GetBlock(nullptr, firstBlock_, 1, true);
            old = file.ChainOffsets(nullptr, firstBlock_, file.BlocksFor(first->TotalSize()));
        }
        current = file.GetBlock(nullptr, firstBlock_, 1, false);
    } else {
        current = file.AllocateBlock();
        firstBlock_ = current->Offset();
    }
    current->SetChangeNumber(changeNumber_);
    // Only the first block carries the size of the whole value; the blocks after it get 0.
    current->SetTotalSize(int32_t(size));
    current->SetPrevious(0);

    int64_t written = 0;
    size_t index = 0; // of `current` in the old chain
    for (;;) {
        // With room for 500 bytes, a value of 1200 is written as 500, 500 and 200.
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
        // Both links are set by now, and moving the pin in releases the finished block.
        current = std::move(next);
        ++index;
    }
    // If the old chain had 5 blocks and the value now fills 2, index is 1 and the 3 blocks from
    // old[2] on are freed.
    if (index + 1 < old.size()) {
        TBlockPin rest = file.GetBlock(nullptr, old[index + 1], 1, false);
        file.FreeChainAfter(std::move(rest), changeNumber_, int32_t(old.size() - index - 1));
    }
    // A reused last block may still point to a block just freed, so the chain is ended here.
    current->SetNext(0);
    modified_ = false;
}

void TBlobBuffer::DeleteBlob(TBlobFile &file)
{
    // Without a chain FreeChain returns at once. The bytes in memory stay as they are.
    file.FreeChain(firstBlock_, changeNumber_);
    firstBlock_ = 0;
}

} // namespace tabula
