#include "storage/BlobFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <unordered_set>

#include "errors/EngineError.h"
#include "os/LittleEndian.h"
#include "storage/PhysicalFile.h"
#include "storage/TableCipher.h"

namespace tabula {

namespace {

constexpr int32_t kCacheBytes = 131070;
constexpr int32_t kMaxCachedBlocks = 32767;
constexpr int32_t kReadAheadBytes = 65535;
constexpr int32_t kCacheGrowth = 255;
constexpr size_t kBlockPoolReserve = 4095;

void PauseBetweenLockTries() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

// A table that keeps changing under a reader would otherwise keep it
// restarting for ever; after this many fresh starts it is told the value
// changed.
constexpr int kMaxReadRestarts = 64;

// The blocks of one chain already walked, to refuse a chain that comes back
// on itself. Chains are short: a few offsets are searched in place, and a
// long chain moves to a hash set.
class TChainSeen {
public:
    explicit TChainSeen(int32_t first) { few_[count_++] = first; }
    // False when the offset was seen before.
    bool Add(int32_t offset)
    {
        if (!many_) {
            if (std::find(few_.begin(), few_.begin() + count_, offset) != few_.begin() + count_)
                return false;
            if (count_ < few_.size()) {
                few_[count_++] = offset;
                return true;
            }
            many_ = std::make_unique<std::unordered_set<int32_t>>(few_.begin(), few_.end());
        }
        return many_->insert(offset).second;
    }

private:
    // Most chains are a few blocks long: nothing is allocated for them.
    std::array<int32_t, 16> few_;
    size_t count_ = 0;
    std::unique_ptr<std::unordered_set<int32_t>> many_;
};

} // namespace

TBlockPin &TBlockPin::operator=(TBlockPin &&o) noexcept
{
    if (this != &o) {
        Release();
        file_ = o.file_;
        block_ = o.block_;
        o.file_ = nullptr;
        o.block_ = nullptr;
    }
    return *this;
}

void TBlockPin::Release()
{
    if (block_)
        file_->ReleaseBlock(block_);
    file_ = nullptr;
    block_ = nullptr;
}

TBlobFile::TBlobFile(TBlobTableLink *table) : table_(table), readBuffer_(kFileBufferStep), writeBuffer_(kFileBufferStep)
{}

TBlobFile::~TBlobFile() { CloseBlobFile(); }

std::string TBlobFile::TableName() const { return table_ ? table_->BlobTableName() : FileName(); }

void TBlobFile::Raise(uint16_t code) const { RaiseEngineError(code, TableName()); }

void TBlobFile::SetBlockSize(uint32_t blockSize)
{
    if (blockSize == 0)
        blockSize = 512;
    // The size comes from the data file's header; one outside what a table
    // can be created with would make every block computation meaningless.
    if (blockSize < uint32_t(kMinBlockSize) || blockSize > uint32_t(kMaxBlockSize))
        Raise(err::HeaderCorrupt);
    blockSize_ = int32_t(blockSize);
    blockShift_ = (blockSize & (blockSize - 1)) == 0 ? __builtin_ctz(blockSize) : -1;
}

void TBlobFile::SetUpCache()
{
    int32_t capacity = std::min(kCacheBytes / blockSize_, kMaxCachedBlocks);
    if (!cache_ || poolBlockSize_ != blockSize_) {
        cache_.reset();
        const int32_t size = blockSize_;
        pool_ =
            std::make_unique<TObjectPool<TBlock>>([size] { return std::make_unique<TBlock>(size); }, kBlockPoolReserve);
        cache_ = std::make_unique<TWriteBackCache<TBlock>>(*pool_, size_t(capacity));
        poolBlockSize_ = blockSize_;
    } else {
        cache_->DropAll();
        cache_->SetCapacity(size_t(capacity));
    }
    readAheadCount_ = uint32_t(std::max(1, kReadAheadBytes / blockSize_));
    stats_ = {};
    windowStart_ = windowLength_ = 0;
}

void TBlobFile::CreateFile()
{
    TFileHandler::CreateFile();
    header_ = TBlobHeader::NewFile();
    SetUpCache();
}

void TBlobFile::OpenBlobFile()
{
    if (IsOpen())
        return;
    Open();
    try {
        ReadHeader();
    } catch (...) {
        Close();
        throw;
    }
    SetUpCache();
}

void TBlobFile::CloseBlobFile()
{
    if (!IsOpen())
        return;
    if (cache_)
        cache_->DropAll();
    Close();
}

void TBlobFile::ReadHeaderBytes(uint8_t (&raw)[kBlobHeaderSize])
{
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Read(raw, kBlobHeaderSize, false);
    }
    if (Encrypted())
        RecordCipherRun(raw, kBlobHeaderSize);
}

void TBlobFile::ReadHeader()
{
    uint8_t raw[kBlobHeaderSize];
    ReadHeaderBytes(raw);
    std::copy(raw, raw + kBlobHeaderSize, header_.Bytes());
    header_.SetModified(false);
}

bool TBlobFile::HeaderChanged()
{
    // The counter alone first (the cipher deciphers a prefix on its own).
    uint8_t counter[4];
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Read(counter, sizeof counter, false);
    }
    if (Encrypted())
        RecordCipherRun(counter, sizeof counter);
    if (GetI32(counter) == header_.ChangeCounter())
        return false;
    uint8_t raw[kBlobHeaderSize];
    ReadHeaderBytes(raw);
    std::copy(raw, raw + kBlobHeaderSize, header_.Bytes());
    return true;
}

void TBlobFile::WriteHeader(bool force)
{
    if (!force && !header_.Modified())
        return;
    header_.BumpChangeCounter();
    uint8_t raw[kBlobHeaderSize];
    std::copy(header_.Bytes(), header_.Bytes() + kBlobHeaderSize, raw);
    if (Encrypted())
        RecordCipherRun(raw, kBlobHeaderSize);
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Write(raw, kBlobHeaderSize);
    }
    header_.SetModified(false);
}

void TBlobFile::EmptyBlobFile()
{
    {
        TFileLockGuard guard(*this);
        Seek(kBlobHeaderSize, soFromBeginning);
        Write(nullptr, 0);
    }
    if (cache_)
        cache_->DropAll();
    header_.SetVersion(kBlobFileVersion);
    header_.SetEndOffset(kBlobHeaderSize);
    header_.SetFreeHead(0);
    header_.SetModified(true);
}

void TBlobFile::CheckBlobVersion() const
{
    if (header_.Version() != kBlobFileVersion)
        Raise(err::WrongVersion);
}

bool TBlobFile::OnBlockBoundary(int64_t offset) const
{
    return offset >= kBlobHeaderSize && OnBlockGrid(offset - kBlobHeaderSize);
}

bool TBlobFile::AskCursor(TCursorLink *cursor) const { return cursor && !(table_ && table_->StrictChangeDetection()); }

TBlockPin TBlobFile::GetExistingBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount)
{
    if (!OnBlockBoundary(offset))
        Raise(err::BlobCorrupt);
    if (offset >= header_.EndOffset()) {
        // Perhaps written by another process since our header was read; if
        // the cursor finds no change, the offset is simply wrong.
        if (AskCursor(cursor) && cursor->CheckTableChanged())
            return TBlockPin();
        Raise(err::BlobCorrupt);
    }
    return GetBlock(cursor, offset, readAheadCount, true);
}

bool TBlobFile::ValidBlockOffset(int64_t offset) const
{
    return offset >= kBlobHeaderSize && offset < header_.EndOffset() && OnBlockGrid(offset - kBlobHeaderSize);
}

int64_t TBlobFile::BlockCount() const
{
    int64_t end = header_.EndOffset();
    return end <= kBlobHeaderSize ? 0 : WholeBlocks(end - kBlobHeaderSize);
}

void TBlobFile::CheckEndOffset() const
{
    int64_t end = header_.EndOffset();
    if (end < kBlobHeaderSize || !OnBlockGrid(end - kBlobHeaderSize))
        Raise(err::BlobCorrupt);
}

TBlock *TBlobFile::TakeBlockObject(int32_t offset)
{
    TBlock *b = nullptr;
    if (cache_->Full()) {
        b = cache_->FindReplaceable();
        if (!b && !HoldBackWrites()) {
            WriteModifiedBlocks();
            b = cache_->FindReplaceable();
        }
        if (b)
            cache_->Remove(b);
        else
            cache_->SetCapacity(cache_->Capacity() + kCacheGrowth);
    }
    if (!b)
        b = pool_->Take();
    b->Reset(offset);
    return cache_->Insert(b);
}

void TBlobFile::PrefetchBlock(int32_t offset)
{
    if (!cache_ || !FileObject() || !ValidBlockOffset(offset))
        return;
    FileObject()->Prefetch(offset, blockSize_);
}

TBlockPin TBlobFile::GetBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount, bool readAhead)
{
    if (!cache_)
        Raise(err::BlobCorrupt);
    if (offset == 0)
        Raise(err::BlobCorrupt);
    CheckEndOffset();
    if (offset == header_.EndOffset()) {
        if (header_.EndOffset() > kMaxBlobFileOffset)
            Raise(err::TableFull);
        // A block left in the cache at this offset (the end moved back
        // under it) is stale; it is reused as the new block.
        TBlock *b = cache_->Use(offset);
        if (b && b->PinCount() > 0)
            Raise(err::BlobCorrupt);
        if (b)
            b->Reset(offset);
        else
            b = TakeBlockObject(offset);
        b->Pin();
        ++stats_.CacheHits;
        header_.SetEndOffset(header_.EndOffset() + blockSize_);
        header_.SetModified(true);
        return TBlockPin(this, b);
    }
    if (TBlock *b = cache_->Use(offset)) {
        ++stats_.CacheHits;
        b->Pin();
        return TBlockPin(this, b);
    }
    if (!OnBlockBoundary(offset))
        Raise(err::BlobCorrupt);
    if (AskCursor(cursor) && cursor->CheckTableChanged())
        return TBlockPin();
    // Checked after the cursor had its say: a block another process added
    // lies beyond our end offset until the header is read again.
    if (!ValidBlockOffset(offset))
        Raise(err::BlobCorrupt);
    uint32_t count = 1;
    if (readAhead) {
        int64_t left = (int64_t(header_.EndOffset()) - offset) / blockSize_;
        count = uint32_t(std::max<int64_t>(
            1, std::min<int64_t>({int64_t(readAheadCount_), int64_t(std::max<uint32_t>(readAheadCount, 1)), left})));
    }
    ReadBlocks(offset, count);
    TBlock *b = cache_->Use(offset);
    if (!b)
        Raise(err::BlobCorrupt);
    b->Pin();
    return TBlockPin(this, b);
}

bool TBlobFile::ReadChainBlock(TCursorLink *cursor, int32_t offset, uint32_t readAheadCount, TChainBlock &block)
{
    block.Pin.Release();
    if (!OnBlockBoundary(offset))
        Raise(err::BlobCorrupt);
    if (offset >= header_.EndOffset()) {
        // Perhaps written by another process since our header was read; if
        // the cursor finds no change, the offset is simply wrong.
        if (AskCursor(cursor) && cursor->CheckTableChanged())
            return false;
        Raise(err::BlobCorrupt);
    }
    if (TBlock *b = cache_->Use(offset)) {
        ++stats_.CacheHits;
        b->Pin();
        block.Pin = TBlockPin(this, b);
    } else {
        if (AskCursor(cursor) && cursor->CheckTableChanged())
            return false;
        if (!ValidBlockOffset(offset))
            Raise(err::BlobCorrupt);
        readBuffer_.Reserve(size_t(blockSize_));
        uint8_t *raw = readBuffer_.Data();
        if (ReadMapped(offset, raw, blockSize_)) {
            ++stats_.ReadRequests;
            ++stats_.ReadsDone;
            if (Encrypted()) {
                RecordCipherRun(raw, kBlockHeaderSize);
                RecordCipherRun(raw + kBlockHeaderSize, size_t(DataPerBlock()));
            }
            // The fields as TBlock::Load takes them.
            block.Next = GetI32(raw + 4);
            block.Used = GetU16(raw + 8);
            block.ChangeNumber = GetI32(raw + 10);
            block.TotalSize = GetI32(raw + 14);
            block.Data = raw + kBlockHeaderSize;
            return true;
        }
        // The cursor had its say above.
        block.Pin = GetBlock(nullptr, offset, readAheadCount, true);
    }
    const TBlock &b = *block.Pin;
    block.Next = b.Next();
    block.Used = b.Used();
    block.ChangeNumber = b.ChangeNumber();
    block.TotalSize = b.TotalSize();
    block.Data = b.Data();
    return true;
}

template <class TBytes>
bool TBlobFile::WalkValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, TBytes &out)
{
    const int32_t room = DataPerBlock();
    TChainBlock block;
    // The first block alone: its size says how many follow.
    if (!ReadChainBlock(cursor, first, 1, block))
        return false;
    if (block.ChangeNumber != changeNumber)
        Raise(err::RecordChanged);
    const int32_t size = block.TotalSize;
    // Checked before anything is allocated: a damaged size must not make the
    // reader claim gigabytes the file cannot hold.
    // (BlocksFor(size) > BlockCount(), without its division.)
    if (size < 0 || int64_t(size) > BlockCount() * DataPerBlock())
        Raise(err::EndOfBlob);
    try {
        out.resize(size_t(size));
    } catch (const std::bad_alloc &) {
        Raise(err::OutOfMemory);
    }
    auto *bytes = reinterpret_cast<uint8_t *>(out.data());
    int64_t copied = 0;
    // Most values fit one block: the loop guard is only made for a chain.
    std::optional<TChainSeen> seen;
    while (copied < size) {
        if (block.ChangeNumber != changeNumber)
            Raise(err::RecordChanged);
        if (block.Used > room)
            Raise(err::BlobCorrupt);
        const int32_t want = int32_t(std::min<int64_t>(room, size - copied));
        const int32_t n = std::min<int32_t>(want, block.Used);
        std::memcpy(bytes + copied, block.Data, size_t(n));
        copied += n;
        if (n == 0 || n < want || copied == size || block.Next == 0)
            break;
        const int32_t next = block.Next;
        if (!seen)
            seen.emplace(first);
        if (!seen->Add(next))
            Raise(err::BlobCorrupt);
        // This block goes before the next is asked for: a cache miss may drop
        // every cached block when the table changed.
        if (!ReadChainBlock(cursor, next, uint32_t(BlocksFor(size - copied)), block))
            return false;
    }
    if (copied != size)
        Raise(err::EndOfBlob);
    return true;
}

template <class TBytes>
void TBlobFile::ReadValueInto(TCursorLink *cursor, int32_t first, int32_t changeNumber, TBytes &out)
{
    if (!cache_)
        Raise(err::BlobCorrupt);
    CheckEndOffset();
    for (int attempt = 0; attempt < kMaxReadRestarts; ++attempt)
        if (WalkValue(cursor, first, changeNumber, out))
            return;
    Raise(err::RecordChanged);
}

void TBlobFile::ReadValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, std::string &out)
{
    ReadValueInto(cursor, first, changeNumber, out);
}

void TBlobFile::ReadValue(TCursorLink *cursor, int32_t first, int32_t changeNumber, std::vector<uint8_t> &out)
{
    ReadValueInto(cursor, first, changeNumber, out);
}

void TBlobFile::ReadBlocks(int32_t offset, uint32_t count)
{
    ++stats_.ReadRequests;
    const size_t length = size_t(count) * size_t(blockSize_);
    readBuffer_.Reserve(length);
    windowStart_ = offset;
    windowLength_ = int64_t(length);
    struct WindowReset {
        TBlobFile *f;
        ~WindowReset() { f->windowStart_ = f->windowLength_ = 0; }
    } reset{this};

    // A writer that extended the file has blocks in its cache that are
    // not on disk yet; anyone else reading short has a damaged file.
    const int64_t got = ReadAt(offset, readBuffer_.Data(), int64_t(length), Exclusive() || WriteLockHeld());
    ++stats_.ReadsDone;
    const int64_t whole = got / blockSize_;
    for (int64_t i = whole - 1; i >= 0; --i) {
        const int32_t at = offset + int32_t(i) * blockSize_;
        uint8_t *raw = readBuffer_.Data() + size_t(i) * size_t(blockSize_);
        TBlock *b = cache_->Find(at);
        if (b && (b->Modified() || b->PinCount() > 0))
            continue;
        if (Encrypted()) {
            RecordCipherRun(raw, kBlockHeaderSize);
            RecordCipherRun(raw + kBlockHeaderSize, size_t(DataPerBlock()));
        }
        if (!b)
            b = TakeBlockObject(at);
        b->Load(raw);
    }
}

bool TBlobFile::WriteModifiedBlocks()
{
    if (!cache_)
        return false;
    std::vector<TBlock *> dirty;
    cache_->CollectDirty(dirty);
    // Blocks inside a read in progress wait for the next write-back.
    if (windowLength_ > 0)
        std::erase_if(dirty, [&](const TBlock *b) {
            return b->Offset() >= windowStart_ && b->Offset() < windowStart_ + windowLength_;
        });
    if (dirty.empty())
        return false;
    const bool encrypted = Encrypted();
    const int32_t dataBytes = DataPerBlock();
    WriteBackRuns(
        std::move(dirty), blockSize_, size_t(blockSize_), writeBuffer_,
        [&](const TBlock &b, uint8_t *out) {
            b.Store(out);
            if (encrypted) {
                RecordCipherRun(out, kBlockHeaderSize);
                RecordCipherRun(out + kBlockHeaderSize, size_t(dataBytes));
            }
        },
        [&](int64_t first, const uint8_t *run, size_t bytes) {
            TFileLockGuard guard(*this);
            Seek(first, soFromBeginning);
            Write(run, int64_t(bytes));
            ++stats_.WritesDone;
        });
    return true;
}

void TBlobFile::DropCachedBlocks()
{
    if (cache_)
        cache_->DropAll();
    // Whatever made the blocks stale made the file's read window stale too.
    DropReadWindow(*this);
}

void TBlobFile::TrimBlockCache()
{
    if (!cache_)
        return;
    int32_t capacity = std::min(kCacheBytes / blockSize_, kMaxCachedBlocks);
    cache_->TrimHighest(size_t(capacity));
    cache_->SetCapacity(size_t(capacity));
}

TBlockPin TBlobFile::AllocateBlock()
{
    const int32_t head = header_.FreeHead();
    if (head != 0 && !ValidBlockOffset(head))
        Raise(err::BlobCorrupt);
    TBlockPin b = GetBlock(nullptr, head != 0 ? head : header_.EndOffset(), 1, false);
    if (head != 0) {
        const int32_t next = b->Next();
        // The free chain ends in 0 or goes on inside the file, and never to
        // the block just taken (that would hand it out twice).
        if (next == head || (next != 0 && !ValidBlockOffset(next)))
            Raise(err::BlobCorrupt);
        header_.SetFreeHead(next);
        header_.SetModified(true);
    }
    b->Clear();
    return b;
}

void TBlobFile::FreeBlock(TBlock &block)
{
    block.SetNext(header_.FreeHead());
    if (header_.FreeHead() != block.Offset()) {
        header_.SetFreeHead(block.Offset());
        header_.SetModified(true);
    }
}

std::vector<int32_t> TBlobFile::ChainOffsets(TCursorLink *cursor, int32_t first, int32_t estimate, bool *changed)
{
    std::vector<int32_t> chain;
    std::unordered_set<int32_t> seen;
    uint32_t ahead = uint32_t(std::max(estimate, 1));
    for (int32_t at = first; at != 0;) {
        if (!ValidBlockOffset(at) || !seen.insert(at).second)
            Raise(err::BlobCorrupt);
        chain.push_back(at);
        TBlockPin b = GetBlock(cursor, at, ahead, true);
        if (!b) {
            if (changed)
                *changed = true;
            return {};
        }
        ahead = ahead > 1 ? ahead - 1 : 1;
        at = b->Next();
    }
    return chain;
}

void TBlobFile::FreeChainAfter(TBlockPin from, int32_t changeNumber, int32_t estimate)
{
    // The whole chain is checked before the first block is freed: freeing
    // part of a damaged chain would put blocks on the free chain that the
    // record still points to.
    const int32_t start = from->Offset();
    from.Release();
    for (int32_t at : ChainOffsets(nullptr, start, estimate)) {
        TBlockPin b = GetBlock(nullptr, at, 1, false);
        b->SetChangeNumber(changeNumber);
        FreeBlock(*b);
    }
}

void TBlobFile::FreeChain(int32_t first, int32_t changeNumber)
{
    if (first == 0)
        return;
    if (!ValidBlockOffset(first))
        Raise(err::BlobCorrupt);
    TBlockPin b = GetBlock(nullptr, first, 1, true);
    b->SetChangeNumber(changeNumber);
    const int32_t n = BlocksFor(b->TotalSize());
    FreeChainAfter(std::move(b), changeNumber, n);
}

bool TBlobFile::LockWrite()
{
    for (int i = 0; i < kLockTries; ++i) {
        if (i > 0)
            PauseBetweenLockTries();
        if (LockRegion(kWriteLockOffset, kWriteLockLength))
            return true;
    }
    return false;
}

bool TBlobFile::UnlockWrite() { return UnlockRegion(kWriteLockOffset, kWriteLockLength); }

bool TBlobFile::LockRead(int32_t &slot)
{
    static thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<int32_t> pick(1, 65534);
    for (int i = 0; i < kLockTries; ++i) {
        if (i > 0)
            PauseBetweenLockTries();
        const int32_t s = pick(random);
        if (LockRegion(kReadLockTop - s, 1)) {
            slot = s;
            return true;
        }
    }
    return false;
}

bool TBlobFile::UnlockRead(int32_t slot) { return UnlockRegion(kReadLockTop - slot, 1); }

} // namespace tabula
