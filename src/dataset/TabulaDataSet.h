#pragma once
// The dataset over one engine cursor: the framework's internal operations
// (fetching, positioning, posting, deleting, field values) translated into
// cursor operations, bookmarks, key buffers, key search, locate, and the BLOB
// streams. A subclass supplies the cursor (which table, which directory).
//
// Record buffers hold the engine's record image first, so the cursor reads
// into and posts from them directly:
//
//   +----------------------+-------------+-------+------+----------------+
//   | engine record image  | calculated  | seq.  | flag | bookmark       |
//   | cursor RecordSize()  | fields      | int32 | 1    | BookmarkSize() |
//   +----------------------+-------------+-------+------+----------------+
//
// The bookmark room is the longest key of the table's indexes (at least the
// four bytes of a record number), so switching the index needs no new buffers.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/DataCursor.h"
#include "dataaccess/DataSet.h"

namespace tabula {

class TTabulaSession;

class TTabulaDataSet : public platform::TDataSet {
public:
    TTabulaDataSet();
    ~TTabulaDataSet() override;

    bool AutoDisplayLabels = false;
    bool CopyOnAppend = false;
    // Filter texts need the filter language, which this engine does not
    // compile; Filtered with a text raises, OnFilterRecord works.
    std::string Filter;
    void SetFiltered(bool value) override;

    // The engine cursor while open.
    TDataCursor *Handle() const { return cursor_.get(); }

    // One read lock across the steps of a walk over many records
    // (TDataCursor::BeginReadBatch); nothing slow may happen in between.
    void BeginReadBatch()
    {
        if (IsCursorOpen())
            cursor_->BeginReadBatch();
    }
    void EndReadBatch()
    {
        if (cursor_)
            cursor_->EndReadBatch();
    }
    // The posts of a long run under one write lock and one flush
    // (TDataCursor::BeginWriteBatch); EndWriteBatch raises when the flush fails.
    void BeginWriteBatch()
    {
        if (IsCursorOpen())
            cursor_->BeginWriteBatch();
    }
    void EndWriteBatch()
    {
        if (cursor_)
            cursor_->EndWriteBatch();
    }

    bool BookmarkValid(const platform::TBookmark &bookmark) override;
    int CompareBookmarks(const platform::TBookmark &a, const platform::TBookmark &b) override;

    bool Locate(std::string_view keyFields, const std::vector<platform::TVariant> &keyValues,
                platform::TLocateOptions options) override;
    using platform::TDataSet::Locate;
    std::vector<platform::TVariant> Lookup(std::string_view keyFields, const std::vector<platform::TVariant> &keyValues,
                                           std::string_view resultFields) override;

    // Set-key state ends with its own post (keep the key) and cancel.
    void Post() override;
    void Cancel() override;

    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField &field,
                                                        platform::TBlobStreamMode mode) override;
    void CloseBlob(platform::TField &field) override;

    // The field's value in the current record as the table holds it, before
    // this edit's changes; null for a new record.
    platform::TVariant OldValue(const platform::TField &field);

    // The text of a data field (not a BLOB) in the record at a 1-based
    // position of the active index and range, as the field gives it; read
    // through a second cursor, so the dataset does not move. For views that
    // show many records at once. Empty when there is no such record.
    std::string FieldTextAt(int ordinal, const platform::TField &field);

    // Finds the record whose key equals key buffer 0 on the key fields set
    // there (letter case as the index compares it). Not found: the dataset
    // does not move.
    bool SeekKeyBuffer();

    // The active index as the dataset knows it.
    int IndexFieldCount() const { return indexFieldCount_; }
    uint16_t IndexFieldNo(int i) const { return indexFields_.at(size_t(i)); }
    bool IndexCaseInsensitive() const { return indexCaseInsensitive_; }

protected:
    // A new, closed cursor with its table name, options and callbacks set.
    virtual std::unique_ptr<TDataCursor> CreateCursor() = 0;
    // Called after the cursor was closed and released.
    virtual void CursorClosed() {}
    // The session whose text settings cursors get; null for the defaults.
    virtual TTabulaSession *CursorSession() const { return nullptr; }
    // Index definitions a locate may use for a second cursor; null: none.
    virtual const platform::TIndexDefs *LocateIndexDefs() { return nullptr; }

    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursor_ && cursor_->IsOpen(); }
    void InternalInitFieldDefs() override;
    int GetRecordSize() const override { return cursor_ ? cursor_->RecordSize() : 0; }
    platform::TGetResult GetRecord(uint8_t *buffer, platform::TGetMode mode, bool doCheck) override;
    void InternalFirst() override { cursor_->First(); }
    void InternalLast() override { cursor_->Last(); }
    void InternalGotoBookmark(const platform::TBookmark &bookmark) override;
    int GetRecordCount() override;
    void InternalSetRecNo(int value) override;
    void InternalInitRecord(uint8_t *buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    bool GetFieldData(const platform::TField &field, const uint8_t *recordBuffer, void *out) override;
    std::optional<std::string_view> GetFieldView(const platform::TField &field, const uint8_t *recordBuffer) override;
    bool GetBlobValue(const platform::TField &field, const uint8_t *recordBuffer, std::string &out) override;
    void SetFieldData(platform::TField &field, uint8_t *recordBuffer, const void *data) override;
    uint8_t *GetStateRecordBuffer(platform::TDataSetState state) override;
    void CheckFieldWrite(const platform::TField &field) override;
    bool GetCanModify() const override;
    void InternalFieldsBound() override;
    std::string FoldCase(std::string_view text) const override;

    // Fills the definitions from an open cursor's field descriptors.
    void FieldDefsFromCursor(TDataCursor &cursor);
    // Reads the active index's key fields from the cursor.
    void ReadIndexInfo();
    // Leaves the second cursors of locate and FieldTextAt (index switched,
    // range changed), which follow the old index.
    void FreeSecondCursors()
    {
        locateCursor_.reset();
        rowCursor_.reset();
    }
    // Runs work with the fields reading and writing the scratch record.
    void WithScratchRecord(const std::function<void()> &work);

    // Key buffers: key search, and the two ends of a range.
    enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurrentRangeStart, kiCurrentRangeEnd, kiSave };
    struct TKeyBuffer {
        bool Modified = false;
        int FieldCount = 0;
        std::vector<uint8_t> Image;
    };
    TKeyBuffer &KeyBuffer(TKeyIndex i) { return keyBuffers_[i]; }
    void InitKeyBuffer(TKeyBuffer &buffer);
    // Writes values into the first key fields of the active index in the key
    // buffer (temporarily in set-key state).
    void SetKeyFields(TKeyIndex index, const std::vector<platform::TVariant> &values);
    void SetKeyBuffer(TKeyIndex index, bool clear);
    // Ends set-key state: keep (commit) or restore the key buffer.
    void PostKeyBuffer(bool commit);
    platform::TField &IndexField(int i) const;

    std::unique_ptr<TDataCursor> cursor_;

private:
    friend class TTabulaBlobStream;

    const TFieldDef &EngineDef(const platform::TField &field) const;
    // Locate's search: true when found, the dataset's cursor then on the
    // match; the window is not touched.
    bool LocateOnCursor(std::string_view keyFields, const std::vector<platform::TVariant> &keyValues,
                        platform::TLocateOptions options);

    int indexFieldCount_ = 0;
    std::vector<uint16_t> indexFields_;
    bool indexCaseInsensitive_ = false;
    uint16_t indexKeyLength_ = 0;
    std::array<TKeyBuffer, 6> keyBuffers_;
    TKeyBuffer *activeKey_ = nullptr; // the key buffer set-key state writes
    std::vector<uint8_t> scratch_;    // filter-state record for locate values
    platform::TBookmark bookmark_;    // GetRecord's, reused
    bool scratchActive_ = false;

    std::unique_ptr<TDataCursor> locateCursor_;
    // FieldTextAt's cursor, a clone of the dataset's own.
    std::unique_ptr<TDataCursor> rowCursor_;
    std::string locateFields_;
    bool locateCaseInsensitive_ = false;
};

// A write batch of a dataset for the length of a scope; End publishes and
// raises, a scope left without it (on an error) flushes silently.
class TTabulaWriteBatch {
public:
    explicit TTabulaWriteBatch(TTabulaDataSet &dataSet) : dataSet_(&dataSet) { dataSet.BeginWriteBatch(); }
    ~TTabulaWriteBatch()
    {
        try {
            End();
        } catch (...) {
        }
    }
    TTabulaWriteBatch(const TTabulaWriteBatch &) = delete;
    TTabulaWriteBatch &operator=(const TTabulaWriteBatch &) = delete;
    void End()
    {
        if (TTabulaDataSet *d = std::exchange(dataSet_, nullptr))
            d->EndWriteBatch();
    }

private:
    TTabulaDataSet *dataSet_;
};

// A read batch of a dataset for the length of a scope.
class TTabulaReadBatch {
public:
    explicit TTabulaReadBatch(TTabulaDataSet &dataSet) : dataSet_(dataSet) { dataSet_.BeginReadBatch(); }
    ~TTabulaReadBatch() { dataSet_.EndReadBatch(); }
    TTabulaReadBatch(const TTabulaReadBatch &) = delete;
    TTabulaReadBatch &operator=(const TTabulaReadBatch &) = delete;

private:
    TTabulaDataSet &dataSet_;
};

} // namespace tabula
