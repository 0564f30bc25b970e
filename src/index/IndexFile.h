#pragma once
// The .IDX file of a table: its header, a small page cache per index slot,
// the pool of unused page objects, page allocation with the per-index free
// lists, and the index descriptors. The file format is drawn in
// IndexHeader.h (header) and Page.h (pages).
//
// Every page offset taken from the file (a root, a free-list head, a child
// or sibling link) is checked before it is followed: a positive multiple of
// 4096 below the end offset. A damaged file gives 8965 (pages) or 8961
// (header), never a read outside a buffer.
//
// Cache: each slot keeps its pages in a write-back cache of their own
// (WriteBackCache.h, one pool for all slots) with a capacity of 7 (grown by 64 at a time inside a transaction, since pages
// changed there are never written before it ends). A page object for a new
// page comes from the pool while the slot is below capacity, otherwise the
// least recently used page that is neither modified nor pinned is reused;
// outside a transaction a slot without one gets room by a flush.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "index/IndexHeader.h"
#include "index/IndexTableLink.h"
#include "index/Page.h"
#include "storage/CursorLink.h"
#include "storage/EngineBuffer.h"
#include "storage/FieldDefs.h"
#include "storage/FileHandler.h"
#include "storage/WriteBackCache.h"

namespace tabula {

class TIndexFile;

// A pin on a cached page; released when it goes out of scope. An empty pin
// from GetPage is the answer "the table changed, start over".
class TPagePin {
public:
    TPagePin() = default;
    TPagePin(TIndexFile *file, TPage *page) : file_(file), page_(page) {}
    TPagePin(TPagePin &&o) noexcept : file_(o.file_), page_(o.page_) { o.file_ = nullptr, o.page_ = nullptr; }
    TPagePin &operator=(TPagePin &&o) noexcept;
    TPagePin(const TPagePin &) = delete;
    TPagePin &operator=(const TPagePin &) = delete;
    ~TPagePin() { Release(); }

    void Release();
    explicit operator bool() const { return page_ != nullptr; }
    TPage *operator->() const { return page_; }
    TPage &operator*() const { return *page_; }
    TPage *get() const { return page_; }

private:
    TIndexFile *file_ = nullptr;
    TPage *page_ = nullptr;
};

// A new index as table creation or the index statements give it. The key
// length is computed by the caller (ComputeKeyLength).
struct TIndexDefinition {
    std::string Name;
    std::vector<uint16_t> FieldNumbers;
    std::vector<bool> FieldDescending;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = true;
    uint8_t Compression = 0;
    uint16_t KeyLength = 0;
};

inline constexpr int kPageCacheCapacity = 7;
inline constexpr int kPageCacheGrowth = 64;

class TIndexFile : public TFileHandler {
public:
    explicit TIndexFile(TIndexTableLink *table = nullptr);
    ~TIndexFile() override;

    // Opens the file and reads the header; a secondary-index count beyond
    // the 30 slots, or an end offset that is not a whole number of pages,
    // is 8961.
    bool Open() override;
    // Drops every cached page unwritten and closes the file.
    void Close() override;
    // A new file: the header of an empty table, written by the first flush.
    void CreateFile() override;

    void ReadHeader();
    void WriteHeader(bool force);
    // Re-reads the header; true (and the new header adopted) when another
    // handle wrote it since. The caller then discards the cached pages.
    bool HeaderChanged();
    void BumpChangeCounter() { header_.BumpChangeCounter(); }
    // 12035 unless the format version is 4.
    void CheckIndexVersion() const;
    TIndexHeader &Header() { return header_; }
    const TIndexHeader &Header() const { return header_; }
    void MarkHeaderModified() { header_.SetModified(true); }
    bool HeaderModified() const { return header_.Modified(); }

    // Pages. A null cursor skips the change check (writers hold the write
    // lock, which already reloaded the headers).
    TPagePin GetPage(TCursorLink *cursor, uint8_t slot, int32_t offset, bool allocating = false);
    void ReleasePage(TPage *page) { pool_.Release(page); }
    // The slot's root pinned, its primary or search position on entry 1; an
    // empty pin with restart false when the index has no root.
    TPagePin GetRootPage(TCursorLink *cursor, uint8_t slot, bool searchPosition, bool &restart);
    // A cleared page for the slot: the head of its free list, or a new page
    // at the end of the file. The caller sets the type.
    TPagePin AllocatePage(uint8_t slot);
    void FreePage(uint8_t slot, TPage &page);
    void SetRoot(uint8_t slot, int32_t offset);
    int32_t Root(uint8_t slot) const { return header_.Root(slot); }
    // Whether an offset from the file can name a page of it.
    bool ValidPageOffset(int64_t offset) const;

    // Writes every modified, unpinned page in runs of adjacent offsets;
    // true when anything was written.
    bool FlushPages();
    void DiscardPages(bool withStatusIndex);
    void TrimPageCache(bool withStatusIndex);
    // Cuts the file back to its header and empties every index.
    void EmptyIndexFile();

    int32_t RecordCount() const { return header_.RecordCount(); }
    void SetRecordCount(int32_t count);
    void IncRecordCount() { SetRecordCount(RecordCount() + 1); }
    void DecRecordCount() { SetRecordCount(RecordCount() - 1); }

    // Descriptors. tableFields[i] is field number i + 1.
    void DefinePrimaryIndex(const TIndexDefinition &def, std::span<const TFieldDef> tableFields);
    // Returns the slot taken (n + 1).
    uint8_t AddSecondaryIndex(const TIndexDefinition &def, std::span<const TFieldDef> tableFields);
    // After every page of the slot's tree went to its free list.
    void DeleteIndex(uint8_t slot);
    TIndexDescriptor Descriptor(uint8_t slot) const { return header_.Descriptor(slot); }
    void ReplaceIndexNameAndFields(uint8_t slot, const std::string &name, std::span<const uint16_t> fieldNumbers);
    uint8_t SecondaryCount() const { return header_.SecondaryCount(); }
    TPageSettings SlotSettings(uint8_t slot) const;

    // Cache inspection.
    int CachedPageCount(uint8_t slot) const { return int(slots_[slot].Count()); }
    int SlotCapacity(uint8_t slot) const { return int(slots_[slot].Capacity()); }
    // In offset order.
    std::vector<int32_t> CachedOffsets(uint8_t slot) const;
    const TWriteBackCache<TPage> &SlotCache(uint8_t slot) const { return slots_[slot]; }

    // Lock regions, laid out as in the BLOB file.
    static constexpr int64_t kWriteLockOffset = 0x7FFF0000;
    static constexpr int64_t kWriteLockLength = 65535;
    static constexpr int64_t kReadLockTop = 0x7FFFFFFF;
    static constexpr int kLockTries = 8193;
    bool LockWrite();
    bool UnlockWrite();
    bool LockRead(int32_t &slot);
    bool UnlockRead(int32_t slot);

    std::string TableName() const;
    [[noreturn]] void Raise(uint16_t code) const;

private:
    bool Encrypted() const { return table_ && table_->IndexEncrypted(); }
    bool InTransaction() const { return table_ && table_->TransactionActive(); }
    bool Strict() const { return table_ && table_->StrictChangeDetection(); }
    // A loose, cleared page object.
    TPage *TakeFromPool();
    // A loose, cleared page object for the slot: from the pool while the slot
    // has room, else its least recently used clean, unpinned page.
    TPage *GetPageObject(uint8_t slot);
    void DropSlot(int slot);
    void ReadBlock(int64_t offset, uint8_t *block);
    bool SlotInUse(int slot) const { return slot <= header_.SecondaryCount() || slot == kStatusIndexSlot; }
    void CheckIndexName(const std::string &name, int ignoreSlot) const;

    TIndexTableLink *table_;
    TIndexHeader header_;
    TObjectPool<TPage> pool_; // before the slots, which give back to it
    std::vector<TWriteBackCache<TPage>> slots_;
    TEngineBuffer writeBuffer_;
};

} // namespace tabula
