#pragma once
// One user's view of an open table: which index orders the records, where
// the user stands, the record image read last, and the range and filters
// that narrow what is walked. Every cursor of a table in one directory shares
// the one TDataTable, so its caches, counters and locks.
//
// Position. The cursor is before the first selected record (BOF), on a
// record, after the last one (EOF), or on nothing at all (BOF and EOF). In
// index order the position is a copy of the leaf holding the current key,
// the entry and the key's ordinal among all keys of the index; in
// record-number order (no index, or a table without primary key fields) it is
// the physical record number and its rank among the selected records.
//
// Bitmap mode (any active filter, and always in record-number order): the
// selected records are the result bitmap, live & in-range & every active
// filter, rebuilt only by Reset; index order then skips every key whose
// record is not set in it.
//
// Change detection. Every navigation runs as one step: at its start the
// cursor compares the change counters it saved with the table's (and under
// strict change detection takes the read lock, which re-reads the headers
// from disk). Without strict detection the files ask the cursor on every
// cache miss (TCursorLink); when the table changed, the cursor Resets, goes
// back to where the step began and the move starts over. Exclusive cursors
// and tables whose files are read-only skip all of this.
//
// Files. Source files are split by concern: CursorOpen.cpp (open, close,
// first-open checks, index rebuild), CursorNavigation.cpp (steps, Reset,
// First/Last/Next/Prior, ordinals, bookmarks), CursorUpdate.cpp (new
// records, value checks, insert, modify, delete, BLOBs), CreateTable.cpp,
// CursorSearch.cpp (index switch, key search, ranges, clone, sync),
// CursorFilter.cpp (filters) and Locate.cpp (the locate of the search box).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/DataDirectory.h"
#include "engine/Filter.h"
#include "engine/Locate.h"
#include "engine/RecordsBitmap.h"
#include "index/IndexFile.h"
#include "index/Key.h"
#include "index/Search.h"
#include "storage/BlobValue.h"
#include "storage/CursorLink.h"
#include "storage/FieldDefs.h"

namespace tabula {

class TDataTable;
class TDataSession;

// The cursor's place in index order, as the index searches leave it.
struct TCursorPosition : TIndexPosition {
    void Clear() { SetEmpty(); }
};

// What CreateTable makes: fields and indexes as the caller gives them, before
// they are checked and laid out.
struct TCreateTableParams {
    uint16_t LanguageID = 0;
    uint16_t SortID = 0;
    bool Overwrite = false;
    // A primary index with no fields is allowed: the table then has no
    // primary key and keeps its records in insertion order.
    bool PrimaryMayBeEmpty = false;
    TIndexDefinition PrimaryIndex;
    std::vector<TIndexDefinition> SecondaryIndexes;
    std::vector<TFieldDef> Fields;
    uint32_t BlobBlockSize = 512;
    std::string Description;
    std::string Password;
    bool Encrypted = false;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
};

class TDataCursor : public TCursorLink {
public:
    // Asked to make the table's password known to the session (AddPassword);
    // false gives up.
    using TPasswordRequest = std::function<bool(TDataCursor &cursor)>;
    using TProgressCallback = std::function<void(const std::string &text, int percent)>;
    using TLogCallback = std::function<void(const std::string &line)>;

    explicit TDataCursor(TDataDirectory &directory);
    ~TDataCursor() override;
    TDataCursor(const TDataCursor &) = delete;
    TDataCursor &operator=(const TDataCursor &) = delete;

    // --- options: set while closed (10031 otherwise) ----------------------------

    void SetTableName(const std::string &name);
    const std::string &TableName() const { return tableName_; }
    void SetExclusive(bool v);
    bool Exclusive() const { return exclusive_; }
    void SetShareExclusive(bool v);
    void SetReadOnly(bool v);
    // Forced on while the table's files are read-only.
    bool ReadOnly() const { return readOnly_ || filesReadOnly_; }
    void SetInMemory(bool v);
    bool InMemory() const { return inMemory_; }
    void SetNoIndex(bool v);
    void SetKeepRecordID(bool v) { keepRecordID_ = v; }
    // Maintenance opens: no first-open check, no positioning.
    void SetMaintenanceOpen(bool v);
    // Maintenance of the closed cursor's table: tabula::UpgradeTable and
    // tabula::RepairTable (engine/Maintenance.h).
    void UpgradeTable();
    void RepairTable(bool verifyOnly);
    void SetDefinitionsOpen(bool v);

    void SetPasswordRequest(TPasswordRequest request) { passwordRequest_ = std::move(request); }
    const TPasswordRequest &PasswordRequest() const { return passwordRequest_; }
    void SetProgressCallback(TProgressCallback cb) { progress_ = std::move(cb); }
    void SetLogCallback(TLogCallback cb) { log_ = std::move(cb); }
    const TProgressCallback &ProgressCallback() const { return progress_; }
    const TLogCallback &LogCallback() const { return log_; }

    // --- open and close -----------------------------------------------------------

    void Open();
    void Close(bool discard = false);
    bool IsOpen() const { return open_; }

    TDataDirectory &Directory() const { return directory_; }
    TDataSession &Session() const;
    TDataTable *Table() const { return table_; }
    uint16_t FieldCount() const { return fieldCount_; }
    uint16_t RecordSize() const { return recordSize_; }
    // Field n (1-based); 9985 outside 1..FieldCount.
    const TFieldDef &FieldDef(uint16_t n) const
    {
        if (n < 1 || n > fields_.size()) [[unlikely]]
            RaiseNoField(n);
        return fields_[n - 1];
    }
    const std::vector<TFieldDef> &FieldDefs() const { return fields_; }
    uint16_t LanguageID() const { return languageId_; }
    uint16_t SortID() const { return sortId_; }
    // The single-byte code page that case-blind text comparisons fold by: the
    // table's language's, or the session's for tables without one.
    uint16_t TextCodePage() const;

    // --- navigation -----------------------------------------------------------------

    void First();
    void Last();
    // Statuses 0, 8705, 8706 or 8709. With lock, the current record is locked
    // for editing: 8708 when it differs from the caller's copy in buffer.
    uint16_t GetCurrent(uint8_t *buffer, bool lock = false);
    uint16_t GetNext(uint8_t *buffer);
    uint16_t GetPrior(uint8_t *buffer);
    void MoveToOrdinal(int32_t ordinal);
    int32_t RecordCount();
    int32_t RecordNumber() const;
    int32_t PhysicalRecordNumber() const { return Bof() || Eof() ? 0 : physical_; }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // Read batches: a caller that walks many records (an export, a
    // First...Next loop) keeps the shared table's read lock across its steps
    // instead of taking it at each, so the steps in between cost no lock
    // calls and no header reads. The lock is given back and taken again
    // every few milliseconds at the next step, letting a waiting writer of
    // another process in first. Between two steps of a batch nothing may
    // wait long (for input, on a full pipe): writers would wait with it.
    // Batches nest; nothing happens for an exclusive cursor.
    void BeginReadBatch();
    void EndReadBatch();
    // Write batches: the changes of a long run (an import) under one write
    // lock and one flush, given back every few tens of milliseconds
    // (TDataTable::BeginWriteBatch). EndWriteBatch flushes, and raises when
    // that fails. Nothing may wait long (for input) inside a batch.
    void BeginWriteBatch();
    void EndWriteBatch();

    uint16_t BookmarkSize() const;
    void GetBookmark(uint8_t *buffer) const;
    // Always true with nearest; otherwise whether the bookmarked record was found.
    bool GotoBookmark(const uint8_t *bookmark, bool nearest);
    int CompareBookmarks(const uint8_t *a, const uint8_t *b) const;
    void Refresh();
    void InitRecordBuffer(uint8_t *buffer) const;
    // The record image read last (record-size bytes).
    std::span<const uint8_t> RecordImage() const { return image_; }

    // --- updates ------------------------------------------------------------------------

    void InitNewRecord(uint8_t *buffer) const;
    void InsertRecord(uint8_t *buffer, bool reposition);
    void ModifyRecord(uint8_t *buffer, bool unlock, bool reposition);
    void DeleteRecord(const uint8_t *buffer, bool reposition);
    // 0 means the current record.
    void UnlockCurrent(int32_t physicalRecord = 0);

    // BLOB values of a record buffer (statuses as TBlobValues gives them).
    uint16_t OpenBlob(uint16_t fieldNumber, uint8_t *record, TBlobOpenMode mode);
    uint16_t CloseBlob(uint16_t fieldNumber, uint8_t *record);
    uint16_t ReadBlob(uint16_t fieldNumber, const uint8_t *record, int64_t offset, int64_t count, uint8_t *destination,
                      int64_t &bytesRead);
    uint16_t WriteBlob(uint16_t fieldNumber, const uint8_t *record, int64_t offset, int64_t count,
                       const uint8_t *source);
    uint16_t TruncateBlob(uint16_t fieldNumber, const uint8_t *record, int64_t size);
    uint16_t BlobSize(uint16_t fieldNumber, const uint8_t *record, int64_t &size);
    // A value read whole without opening it, for a reader that only looks
    // (TBlobValues::ReadClosed): false when it must be opened instead.
    bool ReadClosedBlob(uint16_t fieldNumber, const uint8_t *record, std::string &out);
    TBlobValues &BlobValues() { return blobs_; }

    // On a closed cursor with its name, exclusive and in-memory options set.
    void CreateTable(const TCreateTableParams &params);
    void DeleteTable();
    void RenameTable(const std::string &newName);

    // --- index, key search, ranges --------------------------------------------------

    // "" is the primary index; 10022 for an unknown name.
    void SetIndexName(const std::string &name);
    const std::string &IndexName() const { return indexName_; }
    uint8_t IndexNumber() const { return indexNumber_; }
    bool RecordNumberOrder() const { return indexNumber_ == kNoIndex || activeKey_ == nullptr; }
    // The active index's key of a record image (KeyLength bytes).
    std::vector<uint8_t> KeyOf(const uint8_t *record) const;
    uint16_t KeyLength() const { return RecordNumberOrder() ? 0 : activeKey_->KeyLength; }
    // Two keys of the active index (KeyLength bytes each) in its order: -1, 0
    // or 1; 0 in record-number order.
    int CompareKeys(const uint8_t *a, const uint8_t *b) const
    {
        return RecordNumberOrder() ? 0 : activeKey_->CompareKeys(a, b);
    }

    // data is a key (isKey) or a record buffer. partialLength > 0 compares
    // that many characters of the field after the fieldCount complete ones.
    bool FindKey(const uint8_t *data, bool isKey, int partialLength, bool nearest, int fieldCount, uint8_t *output);
    // Each bound from a record buffer (or key) and its field count (0 = all).
    void SetRange(const uint8_t *start, int startFields, const uint8_t *end, int endFields, bool isKey = false);
    void CancelRange();
    bool RangeActive() const { return rangeActive_; }

    // --- filters and locate ----------------------------------------------------------

    TFilter *AddFilter(TRecordCondition condition);
    void RemoveFilter(TFilter *filter);
    // null: every filter of the cursor.
    void ActivateFilter(TFilter *filter = nullptr);
    void DeactivateFilter(TFilter *filter = nullptr);
    bool BitmapMode() const { return bitmapMode_; }

    // Lands on the first record in the active order whose located fields all
    // match; false (the cursor back where it stood) when there is none.
    bool Locate(const std::vector<TLocateField> &fields, const TLocateOptions &options);
    // The same through a temporary filter over every live record, whatever
    // the active index (the reference the index-assisted locate agrees with).
    bool LocateByFilter(const std::vector<TLocateField> &fields, const TLocateOptions &options);
    // Number of records read by the last Locate (how much work it did).
    int32_t LastLocateRecordReads() const { return locateReads_; }

    std::unique_ptr<TDataCursor> Clone();
    // 0, or 8710 when the other cursor's record is not found here.
    uint16_t SyncTo(TDataCursor &other);

    // --- what the table files ask -----------------------------------------------------

    bool CheckTableChanged() override;
    uint32_t ReadAheadEstimate(TReadDirection direction) override;

private:
    friend class TCursorStep;
    struct TMark {
        enum TState : uint8_t { Empty, AtBof, On, AtEof } State = Empty;
        uint8_t Slot = 0; // the index the key belongs to
        std::vector<uint8_t> Key;
        int32_t Record = 0;
    };

    // Options and state checks.
    void CheckClosed() const;
    void CheckOpen() const
    {
        if (!open_) [[unlikely]]
            RaiseNotOpen();
    }
    [[noreturn]] void RaiseNotOpen() const;
    [[noreturn]] void RaiseNoField(uint16_t n) const;
    [[noreturn]] void Raise(uint16_t code, const std::string &field = {}, const std::string &extra = {},
                            const std::string &index = {}) const;

    // Open (CursorOpen.cpp).
    void FirstOpenCheck();
    void RequestPassword();
    void LoadDefinitions();
    void BuildKeyDefs();
    void RebuildIndex();
    void ActivateIndex(uint8_t slot);

    // Steps (CursorNavigation.cpp).
    template <class F>
    // readOnly: the step writes nothing (no record lock, no post), so it
    // never lets go of a read lock it holds.
    auto RunStep(F &&op, bool alwaysLock = false, bool readOnly = false) -> decltype(op());
    void BeginStep(bool alwaysLock, bool readOnly);
    void NoteChecked();
    void EndStep();
    // Close ends every batch still open.
    void EndReadBatches();
    void EndWriteBatches();
    bool CountersDiffer() const;
    void SaveCounters();
    void Reset();
    // The work of ActivateFilter and DeactivateFilter.
    void SetFiltersActive(TFilter *filter, bool active);
    void ComputeRangeOrdinals();
    void BuildBitmaps();
    void EvaluateFilter(TFilter &filter);
    TMark CurrentMark() const;
    // The same into a mark kept by the caller, reusing its key's room.
    void FillMark(TMark &mark) const;
    // On record, under the active index, by the key that image makes.
    TMark MarkOn(int32_t record, const uint8_t *image) const;
    void GotoMark(const TMark &mark);
    // A locate that found nothing leaves the cursor where it stood.
    void ReturnAfterLocate(const TMark &before);
    // After a change by someone else: new counters, Reset, back to mark.
    void ResyncTo(const TMark &mark);
    bool HasSelected();
    void SetEmpty();
    void SetBof();
    void SetEof();
    // The index searches over the active index; selecting: with the range
    // and, in bitmap mode, the result bitmap. A search that finds the table
    // changed throws TSearchRestart, and the step repeats its move.
    TIndexSearch Search(bool selecting = true);
    // What RecordCount answers, without a step of its own.
    int32_t SelectedCount() const;
    bool Selected(int32_t record) const { return !bitmapMode_ || result_.Test(record); }
    bool KeyInRange(const uint8_t *key) const;
    bool StepSelected(TIndexPosition &pos, bool forward);
    // Starts bringing in what the next steps in this direction will read:
    // the record a few keys on, and the BLOBs of the next one.
    void PrefetchAhead(bool forward);
    // Fills siblingAhead_ for the leaf next to `leaf` that way; false when
    // that leaf may not or cannot be looked at now.
    bool SiblingAhead(const TPage &leaf, bool forward);
    // Whether a step from the current key stays inside the leaf copy, so
    // that no page is fetched and nothing can restart it.
    bool StepsInsideLeaf(bool forward) const;
    // Nearest: the first selected key not below `key` inside the range, else
    // the last selected one; false when nothing is selected. equal: that key
    // equals `key`.
    bool SeekNearest(const uint8_t *key, TIndexPosition &pos, bool &equal);
    // Exact: true and positioned only when an equal, selected key exists.
    bool SeekExact(const uint8_t *key, TIndexPosition &pos);
    void Adopt(TIndexPosition &&pos);
    // The current position itself was moved.
    void AdoptInPlace();
    void AdoptRecord(int32_t record, int32_t rank);
    int32_t NextSelectedRecord(int32_t after) const;
    int32_t PriorSelectedRecord(int32_t before) const;
    int32_t RankOf(int32_t record) const;
    void ReadImage(int32_t record, TReadDirection direction);
    void ReadCurrent(TReadDirection direction) { ReadImage(physical_, direction); }
    void CopyOut(uint8_t *buffer) const;
    uint16_t NoRecordStatus(uint8_t *buffer) const;
    uint16_t MoveNext(uint8_t *buffer);
    uint16_t MovePrior(uint8_t *buffer);

    // Updates (CursorUpdate.cpp).
    void CheckWritable() const;
    void ValueChecks(const uint8_t *buffer) const;
    std::vector<uint8_t> SlotsWithKeys() const;
    const TKeyDef &KeyDefOf(uint8_t slot) const { return *keyDefs_[slot]; }
    bool PrimaryHasFields() const;
    void FlushShared(bool bumpData, bool bumpIndex);
    // membership: +1 the record joined the live records, -1 it left them.
    void AfterUpdate(uint8_t savedIndex, bool reposition, const TMark &target, int32_t record = 0, int membership = 0);

    // Locate (Locate.cpp).
    bool IndexLocate(const TLocateMatcher &matcher, bool &found);

    TDataDirectory &directory_;
    TDataTable *table_ = nullptr;
    std::string tableName_;
    int32_t savedDataCounter_ = 0;
    int32_t savedIndexCounter_ = 0;
    int32_t savedBlobCounter_ = 0;
    bool open_ = false;
    bool exclusive_ = false;
    bool shareExclusive_ = false;
    bool readOnly_ = false;
    bool filesReadOnly_ = false;
    bool inMemory_ = false;
    bool temporary_ = false;
    bool sequential_ = false;
    bool noIndex_ = false;
    bool maintenanceOpen_ = false;
    bool definitionsOpen_ = false;
    bool keepRecordID_ = false;

    std::vector<uint8_t> image_;
    int32_t imageRecord_ = 0;
    TPasswordRequest passwordRequest_;
    TProgressCallback progress_;
    TLogCallback log_;

    TCursorPosition pos_;
    int32_t ordinal_ = 0;
    int32_t physical_ = 0;
    std::string indexName_;
    uint8_t indexNumber_ = 0;
    const TKeyDef *activeKey_ = nullptr;
    bool eof_ = true;
    bool bof_ = true;

    int32_t rangeFirst_ = 1;
    int32_t rangeLast_ = 0;
    int32_t selectedCount_ = 0;
    std::vector<uint8_t> rangeStart_;
    std::vector<uint8_t> rangeEnd_;
    bool rangeActive_ = false;

    std::vector<std::unique_ptr<TFilter>> filters_;
    bool bitmapMode_ = false;
    TRecordsBitmap result_;
    TRecordsBitmap range_;
    TRecordsBitmap live_;

    std::vector<TFieldDef> fields_;
    std::array<std::unique_ptr<TKeyDef>, 33> keyDefs_;
    uint16_t languageId_ = 0;
    uint16_t sortId_ = 0;
    std::array<uint8_t, 256> charMap_{};
    uint16_t fieldCount_ = 0;
    uint16_t recordSize_ = 0;
    bool hasValueChecks_ = false;
    bool hasDefaults_ = false;
    bool hasAutoInc_ = false;

    TBlobValues blobs_;

    int stepDepth_ = 0;
    // The table's read lock was held when the outermost step began (by an
    // enclosing scope or another cursor), so the step leaves it alone.
    bool stepHeldRead_ = false;
    int readBatchDepth_ = 0;
    int writeBatchDepth_ = 0;
    // The read lock was held already when the outermost batch began.
    bool batchFoundRead_ = false;
    bool stepReset_ = false;
    TMark stepMark_;
    // The record numbers nearest to a walk in the leaf after the one it is
    // on (the page at From's next or previous link), for its hints.
    struct TSiblingAhead {
        int32_t From = 0;
        bool Forward = true;
        int Count = 0;
        std::array<int32_t, 12> Refs{};
    } siblingAhead_;
    // The table's read lock epoch under which this step last found the table
    // unchanged (0: none); while it holds, a fetch inside the step need not ask again.
    uint32_t stepCheckedEpoch_ = 0;
    // The step left stepMark_ as an earlier step had it (see BeginStep).
    bool stepMarkMissing_ = false;
    bool inCheck_ = false;
    bool resetting_ = false;
    int32_t readingRecord_ = 0;
    int32_t locateReads_ = 0;
    int64_t recordReads_ = 0;
};

// One write batch of a cursor for the length of a scope. End publishes the
// changes and raises when that fails; a scope left without End (an error
// on the way) still flushes, silently.
class TCursorWriteBatch {
public:
    explicit TCursorWriteBatch(TDataCursor &cursor) : cursor_(&cursor) { cursor.BeginWriteBatch(); }
    ~TCursorWriteBatch()
    {
        try {
            End();
        } catch (...) {
        }
    }
    TCursorWriteBatch(const TCursorWriteBatch &) = delete;
    TCursorWriteBatch &operator=(const TCursorWriteBatch &) = delete;
    void End()
    {
        if (TDataCursor *c = std::exchange(cursor_, nullptr))
            c->EndWriteBatch();
    }

private:
    TDataCursor *cursor_;
};

// One read batch of a cursor for the length of a scope.
class TCursorReadBatch {
public:
    explicit TCursorReadBatch(TDataCursor &cursor) : cursor_(cursor) { cursor_.BeginReadBatch(); }
    ~TCursorReadBatch() { cursor_.EndReadBatch(); }
    TCursorReadBatch(const TCursorReadBatch &) = delete;
    TCursorReadBatch &operator=(const TCursorReadBatch &) = delete;

private:
    TDataCursor &cursor_;
};

} // namespace tabula
