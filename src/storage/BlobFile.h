#pragma once
// The .BLB file of a table: its header, the block cache, block allocation and
// the free-block chain, and the lock regions other processes coordinate by.
// The file format is drawn in BlobHeader.h (header) and Block.h (blocks).
//
// Invariants the code keeps and checks whenever it follows an offset read
// from the file: a block offset is 512 + k * B and lies below the end offset;
// a chain never visits a block twice; a value's size fits in the blocks the
// file can hold. A damaged file gives error 8963 (or 8711 for sizes), never a
// loop or a read outside a buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/BlobHeader.h"
#include "storage/BlobTableLink.h"
#include "storage/Block.h"
#include "storage/CursorLink.h"
#include "storage/EngineBuffer.h"
#include "storage/FileHandler.h"
#include "storage/WriteBackCache.h"

namespace tabula {

class TBlobFile;

// A pin on a cached block; released when it goes out of scope. An empty pin
// is the answer "the table changed, start over".
class TBlockPin {
public:
    TBlockPin() = default;
    TBlockPin(TBlobFile *file, TBlock *block) : file_(file), block_(block) {}
    TBlockPin(TBlockPin &&o) noexcept : file_(o.file_), block_(o.block_) { o.file_ = nullptr, o.block_ = nullptr; }
    TBlockPin &operator=(TBlockPin &&o) noexcept;
    TBlockPin(const TBlockPin &) = delete;
    TBlockPin &operator=(const TBlockPin &) = delete;
    ~TBlockPin() { Release(); }

    void Release();
    explicit operator bool() const { return block_ != nullptr; }
    TBlock *operator->() const { return block_; }
    TBlock &operator*() const { return *block_; }
    TBlock *get() const { return block_; }

private:
    TBlobFile *file_ = nullptr;
    TBlock *block_ = nullptr;
};

struct TBlobCacheStats {
    uint32_t CacheHits = 0;
    uint32_t ReadRequests = 0;
    uint32_t ReadsDone = 0;
    uint32_t WritesDone = 0;
};

inline constexpr int32_t kMaxBlobFileOffset = 2'000'000'000;

class TBlobFile : public TFileHandler {
public:
    // A file without a table link behaves as one of a plain table that holds
    // no locks, is not encrypted and uses lazy change detection.
    explicit TBlobFile(TBlobTableLink *table = nullptr);
    ~TBlobFile() override;

    // The table's block size; 0 means 512. Set before the file is opened or
    // created.
    void SetBlockSize(uint32_t blockSize);
    int32_t BlockSize() const { return blockSize_; }
    // Data bytes per block.
    int32_t DataPerBlock() const { return blockSize_ - kBlockHeaderSize; }

    void CreateFile() override;
    void OpenBlobFile();
    void CloseBlobFile();
    void ReadHeader();
    // Re-reads the header; true (and the new header adopted) when another
    // handle wrote it since. The caller then drops the cached blocks.
    bool HeaderChanged();
    void WriteHeader(bool force);
    void BumpChangeCounter() { header_.BumpChangeCounter(); }
    void EmptyBlobFile();
    void CheckBlobVersion() const;

    TBlobHeader &Header() { return header_; }
    const TBlobHeader &Header() const { return header_; }
    void MarkHeaderModified() { header_.SetModified(true); }

    // The pinned block at offset. Empty when, on a cache miss, the cursor
    // reported that the table was changed by someone else (the caller starts
    // over). A null cursor skips that check; writers pass none, since they
    // hold the write lock, which already reloaded the headers.
    // readAheadCount is how many blocks of the value the caller expects to
    // read from here on.
    // The first block of a value on its way in (a hint for a walk,
    // AbstractFile.h).
    void PrefetchBlock(int32_t offset);
    TBlockPin GetBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount = 1, bool readAhead = true);
    // The same for a block a value's chain leads to: an offset at or beyond
    // the end never makes a new block here (8963 instead), and one beyond
    // our end offset first lets the cursor look for a change by others.
    TBlockPin GetExistingBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount = 1);
    void ReleaseBlock(TBlock *block) { pool_->Release(block); }
    // The whole value whose chain starts at first, into out (sized to the
    // value). Each block comes from the cache when it holds it (a modified
    // block there is newer than the file), else straight from the file's map
    // without taking a cache object for it, else read into the cache. The
    // chain is checked as it is walked: a block with another change number
    // is 8708 (someone else rewrote the value), a chain that leaves the file,
    // overfills a block or comes back on itself 8963, sizes that do not add
    // up 8711. When the cursor finds on a read that the table changed, the
    // walk starts over; a table that keeps changing ends it with 8708.
    void ReadValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, std::string &out);
    void ReadValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, std::vector<uint8_t> &out);
    // A cleared block for a new part of a value: the head of the free chain,
    // or a new block at the end of the file.
    TBlockPin AllocateBlock();
    void FreeBlock(TBlock &block);
    // Frees every block of the value whose first block is at `first`.
    void FreeChain(int32_t first, int32_t changeNumber);
    // Frees `from` and every block after it; `estimate` is the expected
    // number of blocks (read-ahead).
    void FreeChainAfter(TBlockPin from, int32_t changeNumber, int32_t estimate);
    // The offsets of a chain in order, checked: each lies inside the file
    // and none comes twice (error 8963 otherwise). `estimate` is the expected
    // length (read-ahead). When the cursor reports a change by someone else
    // the result is empty and *changed is set.
    std::vector<int32_t> ChainOffsets(TCursorLink *cursor, int32_t first, int32_t estimate = 1,
                                      bool *changed = nullptr);

    bool WriteModifiedBlocks();
    void DropCachedBlocks();
    void TrimBlockCache();

    // An offset a block can lie at: 512 + k * B and below the end offset.
    bool ValidBlockOffset(int64_t offset) const;
    bool OnBlockBoundary(int64_t offset) const;
    // How many blocks the file holds up to its end offset.
    int64_t BlockCount() const;
    int32_t BlocksFor(int64_t bytes) const
    {
        return bytes <= 0 ? 0 : int32_t((bytes + DataPerBlock() - 1) / DataPerBlock());
    }

    // Lock regions. The writer range excludes every reader slot and other
    // writers; a reader takes one random byte of it.
    static constexpr int64_t kWriteLockOffset = 0x7FFF0000;
    static constexpr int64_t kWriteLockLength = 65535;
    static constexpr int64_t kReadLockTop = 0x7FFFFFFF;
    static constexpr int kLockTries = 8193;
    bool LockWrite();
    bool UnlockWrite();
    // On success the slot taken is stored for UnlockRead.
    bool LockRead(int32_t &slot);
    bool UnlockRead(int32_t slot);

    const TBlobCacheStats &Stats() const { return stats_; }
    const TWriteBackCache<TBlock> &Cache() const { return *cache_; }
    uint32_t ReadAheadCount() const { return readAheadCount_; }

    std::string TableName() const;
    [[noreturn]] void Raise(uint16_t code) const;

private:
    bool WriteLockHeld() const { return table_ && table_->BlobWriteLockHeld(); }
    // A writer in the middle of a change keeps its changed objects in memory
    // until the change is whole, so that no other process sees half of it;
    // a journaled file needs no such care, since what it writes lands in the
    // journal's overlay, unseen by others until the commit (and dropped with
    // a rollback), which leaves the cache free to write back and stay small.
    bool HoldBackWrites() const { return WriteLockHeld() && !Journaled(); }
    bool Encrypted() const { return table_ && table_->BlobEncrypted(); }
    // Whether a cache miss is to be reported to the cursor.
    bool AskCursor(TCursorLink *cursor) const;
    void SetUpCache();
    // One block of a chain as a reader sees it: its header fields and where
    // its data lie (in the pinned cached block, or in the read buffer until
    // the next read). False when the cursor found the table changed.
    struct TChainBlock {
        TBlockPin Pin;
        const uint8_t *Data = nullptr;
        int32_t Next = 0;
        uint16_t Used = 0;
        int32_t ChangeNumber = 0;
        int32_t TotalSize = 0;
    };
    bool ReadChainBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount, TChainBlock &block);
    // One walk of ReadValue; false to start over.
    template <class TBytes>
    bool WalkValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, TBytes &out);
    template <class TBytes>
    void ReadValueInto(TCursorLink *cursor, int32_t first, int32_t changeNumber, TBytes &out);
    TBlock *TakeBlockObject(int32_t offset);
    void ReadBlocks(int32_t offset, uint32_t count);
    void CheckEndOffset() const;
    // The header as stored, deciphered.
    void ReadHeaderBytes(uint8_t (&raw)[kBlobHeaderSize]);

    TBlobTableLink *table_;
    int32_t blockSize_ = 512;
    // log2 of blockSize_ when it is a power of two (the usual sizes), else
    // -1: a walk checks several offsets a block, and a division costs more
    // than the rest of such a check.
    int blockShift_ = 9;
    // (offset - kBlobHeaderSize) in whole blocks, and whether it is whole.
    int64_t WholeBlocks(int64_t bytes) const { return blockShift_ >= 0 ? bytes >> blockShift_ : bytes / blockSize_; }
    bool OnBlockGrid(int64_t bytes) const
    {
        return blockShift_ >= 0 ? (bytes & (int64_t(blockSize_) - 1)) == 0 : bytes % blockSize_ == 0;
    }
    TBlobHeader header_;
    // Made for the block size; the pool outlives its cache.
    std::unique_ptr<TObjectPool<TBlock>> pool_;
    std::unique_ptr<TWriteBackCache<TBlock>> cache_;
    int32_t poolBlockSize_ = 0;
    uint32_t readAheadCount_ = 1;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    TEngineBuffer readBuffer_;
    TEngineBuffer writeBuffer_;
    TBlobCacheStats stats_;
};

} // namespace tabula
