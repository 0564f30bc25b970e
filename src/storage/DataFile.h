#pragma once
// The data file of a table (.DAT): the 127-byte header (DataHeader.h), the
// N x 768-byte field definitions (FieldDefs.h) and the records (Record.h),
// with the record cache every record read and write passes through.
//
//   offset              size            contents
//   ------------------  --------------  ------------------------------------
//   0                   127             header
//   127                 N x 768         field definitions 1..N
//   127 + N x 768       R x length      physical records 1..R
//
// A new table has only its empty file until the table's first flush writes
// the header and the definitions. In an encrypted table the definitions are
// one cipher run, each record image one run, and the header only its two
// texts (TableCipher.h).
//
// The cache (WriteBackCache.h) holds plain images under their record
// numbers, with a least-recently-used list for replacement, a pool of unused
// objects, read-ahead in the cursor's direction and write-back of modified
// records in runs of consecutive numbers, one write per run.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/CursorLink.h"
#include "storage/DataHeader.h"
#include "storage/DataTableLink.h"
#include "storage/EngineBuffer.h"
#include "storage/FieldDefs.h"
#include "storage/FileHandler.h"
#include "storage/RecordCache.h"
#include "storage/WriteBackCache.h"

namespace tabula {

// Where verify and repair write their findings (the cursor's log).
class TDataVerifyLog {
public:
    virtual ~TDataVerifyLog() = default;
    virtual void VerifyMessage(const std::string &text) = 0;
};

struct TRecordCacheStats {
    uint32_t CacheHits = 0;
    uint32_t ReadRequests = 0;
    uint32_t ReadsDone = 0;
    uint32_t WritesDone = 0;
};

inline constexpr int64_t kTableWriteLockOffset = 0x7FFFFFFF;
inline constexpr int64_t kRecordLockBase = 0x7FFFFFFE; // record r locks kRecordLockBase - r
inline constexpr int kTableWriteLockTries = 8193;
inline constexpr uint32_t kTableWriteLockPauseMs = 3;
inline constexpr uint32_t kRecordCacheBytes = 131070;
inline constexpr uint32_t kMaxRecordCacheCapacity = 8191;
inline constexpr uint32_t kRecordCacheGrowth = 255;
inline constexpr uint32_t kReadAheadBytes = 65535;

class TDataFile : public TFileHandler {
public:
    explicit TDataFile(TDataTableLink *table = nullptr);
    ~TDataFile() override;

    void SetTable(TDataTableLink *table) { table_ = table; }
    std::string TableName() const;

    // TFileHandler: Open reads the header and the definitions; Close returns
    // every cached record to the pool first.
    bool Open() override;
    void Close() override;

    // --- header and definitions ---------------------------------------------

    // Builds the header and definitions of a new table (definitions already
    // validated and laid out) and creates the empty file. Raises 9498 for a
    // 65th BLOB field and 9477 for a record over 65,535 bytes, before the file
    // is touched.
    void CreateDataHeader(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                          const std::string &password, const std::string &description, uint32_t blobBlockSize,
                          const std::vector<TFieldDef> &defs);
    void OpenDataFile();
    void CloseDataFile();

    void ReadHeader();
    // True when another handle wrote the header since we last read it; the
    // new image is adopted and the caller drops its cached records.
    bool HeaderChanged();
    void WriteHeader(bool force);
    void BumpChangeCounter();
    void ReadFieldDefs();
    void WriteFieldDefs();
    void EmptyDataFile();

    int32_t NextRecordID();
    void SetLastRecordID(int32_t id);
    int32_t NextBlobChangeNumber();

    // Consistency check at a table's first open: 12035, 15878 or 8961.
    void CheckDataStructure();
    // Verify (verifyOnly) or repair the header, reporting to the log.
    void VerifyDataHeader(TDataVerifyLog &log, bool verifyOnly);

    // Copies a definition out; false (output untouched) when there is none.
    bool GetFieldDef(uint16_t position, TFieldDefImage &out) const;
    bool FindFieldDef(uint16_t fieldNumber, TFieldDefImage &out) const;
    bool FindFieldDefByName(const std::string &name, TFieldDefImage &out) const;
    // Decoded definitions 1..N (index 0 is field 1).
    const std::vector<TFieldDef> &FieldDefs() const { return decoded_; }
    void UpdateFieldDefText(uint16_t position, const TFieldDef &def);
    void SetTableInfo(const std::string &password, const std::string &description, int32_t lastRecordId,
                      uint16_t userMajor, uint16_t userMinor);
    std::string GetDescription() const;
    std::string GetPassword() const;

    const TDataHeader &Header() const { return header_; }
    uint16_t FieldCount() const { return header_.FieldCount(); }
    int16_t BlobFieldCount() const { return header_.BlobFieldCount(); }
    uint16_t RecordLength() const { return header_.RecordLength(); }
    uint32_t BlobBlockSize() const { return header_.BlobBlockSize(); }
    uint16_t LanguageID() const { return header_.LanguageID(); }
    uint16_t SortID() const { return header_.SortID(); }
    uint16_t UserMajorVersion() const { return header_.UserMajorVersion(); }
    uint16_t UserMinorVersion() const { return header_.UserMinorVersion(); }
    int32_t LastRecordID() const { return header_.LastRecordID(); }
    bool Encrypted() const { return header_.Encrypted(); }
    int32_t NextPhysicalRecord() const { return header_.NextPhysicalRecord(); }
    // A damaged header may hold any 32-bit number; one below 1 counts no
    // records (and INT32_MIN must not wrap to the highest count).
    int32_t PhysicalRecordCount() const
    {
        const int32_t next = header_.NextPhysicalRecord();
        return next > 0 ? next - 1 : 0;
    }
    bool HeaderModified() const { return header_.Modified(); }
    bool DefinitionsModified() const { return defsModified_; }

    // --- locks -----------------------------------------------------------------

    bool LockRecordRegion(int32_t record);
    bool UnlockRecordRegion(int32_t record);
    // Up to 8193 tries, 3 ms apart.
    bool LockTableWriteRegion();
    bool UnlockTableWriteRegion();

    // --- records ---------------------------------------------------------------

    // A pinned record, or nullptr when the cursor reported that the table
    // changed and must restart. n == next physical record appends.
    TRecord *GetRecord(TCursorLink *cursor, int32_t n, TReadDirection direction, bool readAhead,
                       bool useCursorEstimate);
    // The plain image of record n (RecordLength bytes) into out, for a
    // cursor's step: from the cache when it holds the record (a modified
    // image is newer than the file), else straight from the file's map,
    // without taking a cache object for it - the map is the system's page
    // cache, and a walk would only push the cache's records out with images
    // it reads once. Unavailable when neither applies (no map, a journal
    // holding writes, a number outside the file): the caller then uses
    // GetRecord.
    TDirectRead ReadRecordImage(TCursorLink *cursor, int32_t n, uint8_t *out);
    void ReleaseRecord(TRecord *record);
    // A pinned record for a new row: the head of the free chain or a new one
    // at the end; nullptr on restart.
    TRecord *AllocateRecord(TCursorLink *cursor);
    void FreeRecord(TRecord *record);
    int32_t FirstFreeRecord() const;
    bool WriteModifiedRecords();
    void DropCachedRecords();
    void TrimRecordCache();

    uint32_t ReadAheadCount() const { return readAhead_; }
    uint32_t RecordCacheCapacity() const { return uint32_t(cache_.Capacity()); }
    size_t CachedRecordCount() const { return cache_.Count(); }
    const TRecordCacheStats &CacheStats() const { return stats_; }
    // Hints for a walk (AbstractFile.h): record n's bytes on their way in;
    // count bytes of the stored record n from byte
    // `at` on, as the file holds them (false when that would cost a system
    // call, the table is encrypted, or n is no record).
    void PrefetchRecord(int32_t n);
    bool PeekRecordBytes(int32_t n, uint32_t at, void *buffer, uint32_t count);
    // The cached record of a number, without touching the recency order.
    TRecord *FindCachedRecord(int32_t n) const { return cache_.Find(n); }
    const TWriteBackCache<TRecord> &RecordCache() const { return cache_; }

private:
    [[noreturn]] void RaiseTable(uint16_t code) const;
    void ResetCache();
    // The stored header into the read buffer.
    void ReadHeaderBytes();
    int64_t DataStart() const;
    bool WriteLockHeld() const { return table_ && table_->DataWriteLockHeld(); }
    // A writer in the middle of a change keeps its changed objects in memory
    // until the change is whole, so that no other process sees half of it;
    // a journaled file needs no such care, since what it writes lands in the
    // journal's overlay, unseen by others until the commit (and dropped with
    // a rollback), which leaves the cache free to write back and stay small.
    bool HoldBackWrites() const { return WriteLockHeld() && !Journaled(); }

    // A record object for number n, cached as the most recently used, image
    // cleared. May write back or grow the cache.
    TRecord *TakeRecordFor(int32_t n);
    void ReadRecords(int32_t n, uint32_t count, bool forward);

    // Definitions.
    void DecodeDefinitions();
    // Physical length and decimals recomputed from type, size and decimals,
    // in the decoded definition and in its image.
    void RederivePhysical(size_t index);
    // How many leading bytes of the definitions pass through the cipher under
    // the header's current version stamp.
    size_t DefinitionsCipherLength() const;

    TDataTableLink *table_;
    TDataHeader header_;
    std::vector<TFieldDefImage> defs_; // slots 1..N as indexes 0..N-1
    std::vector<TFieldDef> decoded_;
    bool defsModified_ = false;
    TEngineBuffer readBuffer_{kFileBufferStep};
    TEngineBuffer writeBuffer_{kFileBufferStep};

    uint32_t readAhead_ = 1;
    TObjectPool<TRecord> pool_; // before the cache, which gives back to it
    TWriteBackCache<TRecord> cache_;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    TRecordCacheStats stats_;
};

} // namespace tabula
