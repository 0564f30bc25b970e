#pragma once
// The dataset base: the state machine (inactive, browse, edit, insert and the
// internal set-key, calculation and filter states), the window of record
// buffers the data-aware controls show, the field objects, the events, and
// the data sources told about every change. A subclass binds it to real
// storage by implementing the "internal" operations: opening a cursor,
// fetching a record into a buffer, positioning, posting, deleting, and
// encoding field values into its record image.
//
// Every record buffer has this layout (the subclass owns the image; the base
// owns the rest):
//
//   +-------------------+--------------------+-----------+------+-----------+
//   | record image      | calculated fields  | sequence  | flag | bookmark  |
//   | RecordSize bytes  | CalcFieldsSize     | int32     | 1    | Bookmark- |
//   | (subclass format) | (null byte + value | (-1 for a |      | Size      |
//   |                   |  per field)        | new rec.) |      | bytes     |
//   +-------------------+--------------------+-----------+------+-----------+
//
// The flag is a TBookmarkFlag. Buffers are zero-filled when allocated. The
// window holds BufferCount() buffers plus one scratch buffer at the end, into
// which records are fetched before they join the window.
//
// Opening calls, in order: InternalOpen, InternalInitFieldDefs, (default
// fields are made from the definitions, every field is bound to its
// definition by name), InternalFieldsBound, GetRecordSize, then InternalFirst
// and GetRecord(gmNext) until the window is full. Every operation that acts on
// "the current record" (edit, post, delete, cancel) first puts the cursor
// back on the active buffer's record through InternalSetToRecord, so the
// subclass may move its cursor freely while filling the window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dataaccess/DataTypes.h"
#include "dataaccess/DatabaseError.h"
#include "dataaccess/Field.h"
#include "dataaccess/FieldDefs.h"
#include "dataaccess/Stream.h"

namespace platform {

class TDataSource;
class TDataLink;

// What a dataset tells its data sources.
enum TDataEvent : uint8_t {
    deFieldChange,     // a field's value changed (the field is given)
    deRecordChange,    // the current record's values changed as a whole
    deDataSetChange,   // the window of records was rebuilt
    deDataSetScroll,   // the current record moved (distance = buffers shifted)
    deLayoutChange,    // fields were added, removed or reordered
    deUpdateRecord,    // controls should write their pending edits now
    deUpdateState,     // the state changed
    deCheckBrowseMode, // about to leave edit state
    deFocusControl,    // the control of the given field should take the focus
};

struct TResyncMode {
    bool Exact = false;  // the cursor's record must still be there
    bool Center = false; // put it in the middle of the window
};

// The fields of one dataset, in order. The dataset owns them.
class TFields {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TField &operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    TField *FindField(std::string_view name) const;
    int IndexOf(const TField *field) const;
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> items_;
};

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet &)>;
    using TDataSetErrorEvent = std::function<void(TDataSet &, EDatabaseError &, TDataAction &)>;
    using TFilterRecordEvent = std::function<void(TDataSet &, bool &accept)>;

    TDataSet();
    // A subclass closes itself in its own destructor: the base cannot reach
    // the subclass's cursor any more.
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    std::string Name; // component name, for the controls and the log

    // --- lifecycle
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // --- fields
    TFieldDefs &FieldDefs() { return fieldDefs_; }
    const TFields &Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    // Adds a persistent field (the dataset must be closed) and returns it.
    template <class F, class... Args>
    F &AddField(Args &&...args)
    {
        static_assert(std::is_base_of_v<TField, F>);
        auto field = std::make_unique<F>(std::forward<Args>(args)...);
        F &ref = *field;
        AdoptField(std::move(field));
        return ref;
    }
    // Removes and destroys every persistent field (the dataset must be closed).
    void ClearFields();
    TField *FindField(std::string_view name) const { return fields_.FindField(name); }
    // As FindField, but a missing name raises "Field '%s' not found".
    TField &FieldByName(std::string_view name) const;
    // The fields of a ";"-separated list, each looked up by FieldByName.
    std::vector<TField *> GetFieldList(std::string_view names) const;
    // True while the fields were made from the definitions at open.
    bool DefaultFields() const { return defaultFields_; }
    std::vector<TVariant> FieldValues(std::string_view names) const;

    // --- navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to distance records; returns how far it moved.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return activeRecord_ >= recordCount_; }
    int RecordCount();
    int RecNo();
    void SetRecNo(int value);
    TBookmark Bookmark();
    void GotoBookmark(const TBookmark &bookmark);
    bool BookmarkAvailable() const;
    virtual bool BookmarkValid(const TBookmark &bookmark);
    // <0, 0, >0 by position; an empty bookmark sorts after every real one.
    virtual int CompareBookmarks(const TBookmark &a, const TBookmark &b);
    void Refresh();

    // --- editing
    void Append();
    void Insert();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // In edit or insert state: post when something was changed, else cancel.
    void CheckBrowseMode();
    // Lets the data-aware controls write what they hold into the fields.
    void UpdateRecord();
    bool Modified() const { return modified_; }
    bool CanModify() const { return GetCanModify(); }

    // --- search. Values are matched in field order; a null value matches a
    // null field, the options apply to text fields.
    virtual bool Locate(std::string_view keyFields, const std::vector<TVariant> &keyValues, TLocateOptions options);
    bool Locate(std::string_view keyField, const TVariant &keyValue, TLocateOptions options)
    {
        return Locate(keyField, std::vector<TVariant>{keyValue}, options);
    }
    // The values of resultFields in the first record whose keyFields equal
    // keyValues, or nulls; the dataset does not move.
    virtual std::vector<TVariant> Lookup(std::string_view keyFields, const std::vector<TVariant> &keyValues,
                                         std::string_view resultFields);

    // --- BLOB fields
    virtual std::unique_ptr<TStream> CreateBlobStream(TField &field, TBlobStreamMode mode);
    virtual void CloseBlob(TField &) {}

    // --- filtering
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);

    // --- controls
    void DisableControls() { ++disableCount_; }
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    bool AutoCalcFields = true;

    // --- events; raising EAbort in a Before* event cancels the operation silently.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;
    TFilterRecordEvent OnFilterRecord;

    // --- used by fields, data sources and data links
    // The native value of a field in the buffer the state selects.
    bool ReadFieldData(const TField &field, void *buffer);
    // The bytes of a text field's value where they lie in the buffer the
    // state selects, without a copy (an empty view for null). Valid until the
    // dataset moves, changes state or the field is written. nullopt when the
    // dataset keeps no such bytes (a calculated field, another format): the
    // caller copies instead.
    std::optional<std::string_view> ReadFieldView(const TField &field);
    // A BLOB field's whole value into out, from the buffer the state selects,
    // where the dataset can read it without a stream; false otherwise (the
    // caller reads through CreateBlobStream).
    bool ReadBlobValue(const TField &field, std::string &out);
    void WriteFieldData(TField &field, const void *buffer);
    void DataEvent(TDataEvent event, TField *field = nullptr, int info = 0);
    int BufferCount() const { return bufferCount_; }
    int ActiveRecordIndex() const { return activeRecord_; }
    int BufferedRecordCount() const { return recordCount_; }
    uint8_t *ActiveBuffer() { return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(activeRecord_)].data(); }
    // The master data source of a linked dataset, if any.
    virtual TDataSource *GetDataSource() const { return nullptr; }
    bool IsLinkedTo(const TDataSource *source) const;
    // Field properties that shape the record buffers change only while closed.
    void CheckInactiveForField() const { CheckInactive(); }

    // Refresh the definitions from the table (the cursor is opened for the
    // purpose when the dataset is closed).
    virtual void InitFieldDefs();
    virtual void UpdateIndexDefs() {}

protected:
    // --- what a subclass implements
    virtual void InternalOpen() = 0; // open the cursor; set BookmarkSize
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0; // fill FieldDefs() from the open cursor
    virtual int GetRecordSize() const = 0;    // bytes of the record image
    // Fetches the record at (gmCurrent), after (gmNext) or before (gmPrior) the
    // cursor into buffer, filling the image, sequence number, flag (current)
    // and bookmark, and calling GetCalcFields. A failure raises when doCheck,
    // else answers grError.
    virtual TGetResult GetRecord(uint8_t *buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalFirst() = 0; // before the first record
    virtual void InternalLast() = 0;  // after the last record
    virtual void InternalGotoBookmark(const TBookmark &bookmark) = 0;
    // Default: go to the buffer's bookmark.
    virtual void InternalSetToRecord(uint8_t *buffer);
    virtual int GetRecordCount() { return -1; }
    // Default: the sequence number held in the state's buffer.
    virtual int GetRecNo();
    // Default: MoveBy the difference.
    virtual void InternalSetRecNo(int value);
    virtual void InternalInitRecord(uint8_t *buffer) = 0; // a blank record image
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}   // re-read and lock the current record
    virtual void InternalPost() = 0; // insert or modify; the cursor stays on the record
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalRefresh() {}
    // Decode a data field from a record image; out may be null to test for
    // null only. Encode one (data null = store null).
    virtual bool GetFieldData(const TField &field, const uint8_t *recordBuffer, void *out) = 0;
    // A text field's value as it lies in a record image, for ReadFieldView;
    // by default there is none.
    virtual std::optional<std::string_view> GetFieldView(const TField &, const uint8_t *) { return std::nullopt; }
    // A BLOB value for ReadBlobValue; by default none.
    virtual bool GetBlobValue(const TField &, const uint8_t *, std::string &) { return false; }
    virtual void SetFieldData(TField &field, uint8_t *recordBuffer, const void *data) = 0;
    // The buffer for the states whose buffers the subclass keeps (set-key, and
    // filter outside the base's own scans).
    virtual uint8_t *GetStateRecordBuffer(TDataSetState) { return nullptr; }
    // Extra checks before a data field is written in the current state (for
    // example: only index fields in set-key state).
    virtual void CheckFieldWrite(const TField &) {}
    virtual bool GetCanModify() const { return true; }
    virtual bool IsSequenced() const { return !filtered_; }
    // Upper-cases text for case-insensitive comparisons. Default: the
    // windows-1252 mapping.
    virtual std::string FoldCase(std::string_view text) const;
    virtual void CalculateFields(uint8_t *buffer);
    virtual void ClearCalcFields(uint8_t *buffer);

    // --- helpers for subclasses
    int RecordSize() const { return recordSize_; }
    int CalcFieldsSize() const { return calcFieldsSize_; }
    int BookmarkSize() const { return bookmarkSize_; }
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    int RecordBufferSize() const { return recordSize_ + calcFieldsSize_ + 4 + 1 + bookmarkSize_; }
    int32_t GetRecordSequence(const uint8_t *buffer) const;
    void SetRecordSequence(uint8_t *buffer, int32_t value) const;
    TBookmarkFlag GetBookmarkFlag(const uint8_t *buffer) const;
    void SetBookmarkFlag(uint8_t *buffer, TBookmarkFlag flag) const;
    TBookmark GetBookmarkData(const uint8_t *buffer) const;
    void SetBookmarkData(uint8_t *buffer, const TBookmark &bookmark) const;
    uint8_t *TempBuffer() { return buffers_[static_cast<size_t>(recordCount_)].data(); }
    // The record buffer the current state reads and writes; null when there is none.
    uint8_t *GetActiveRecBuf();
    // Computes the calculated fields of a freshly fetched buffer.
    void GetCalcFields(uint8_t *buffer);
    // Runs OnFilterRecord on a fetched buffer; true when it is accepted.
    bool FilterRecord(uint8_t *buffer);
    // Enter a state without telling anyone (and come back).
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state);
    void SetState(TDataSetState state);
    void SetModified(bool value) { modified_ = value; }
    void Resync(TResyncMode mode);
    void CursorPosChanged() { currentRecord_ = -1; }
    void UpdateCursorPos();
    void CheckActive() const;
    void CheckInactive() const;
    void CheckCanModify() const;
    // The error loop of post, delete and edit: a database error is offered
    // to the handler, which may fail (re-raise), abort silently, or retry.
    void CheckOperation(const std::function<void()> &operation, const TDataSetErrorEvent &onError);
    void Fire(const TDataSetNotifyEvent &event)
    {
        if (event)
            event(*this);
    }
    void DoBeforeScroll() { Fire(BeforeScroll); }
    void DoAfterScroll() { Fire(AfterScroll); }
    // Called at open once the fields exist and are bound (display labels,
    // per-field settings taken from the table).
    virtual void InternalFieldsBound() {}
    // The image of the record that was current when Insert or Append began
    // (empty when there was none): what a copy-on-append starts from.
    const std::vector<uint8_t> &PriorRecordImage() const { return priorRecord_; }
    // The scan behind the base Locate and Lookup: runs through the records
    // from the first and stops on the first match, fetched into TempBuffer().
    // The cursor is left there; the window is not touched.
    bool LocateRecord(std::string_view keyFields, const std::vector<TVariant> &keyValues, TLocateOptions options);
    bool RecordMatches(const std::vector<TField *> &fields, const std::vector<TVariant> &values,
                       TLocateOptions options) const;
    // Sets the number of buffers the data links ask for.
    void UpdateBufferCount();

private:
    friend class TDataSource;
    friend class TDataLink;

    void AdoptField(std::unique_ptr<TField> field);
    void OpenCursor();
    void CloseCursor();
    void CreateFields();
    void BindFields(bool binding);
    void AllocateBuffers();
    void SetBufferCount(int count);
    void ClearBuffers();
    void ActivateBuffers();
    void MoveBuffer(int from, int to);
    void SetCurrentRecord(int index);
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void InitRecord(uint8_t *buffer);
    void BeginInsertAppend();
    void EndInsertAppend();
    void RecoverFromFailedInsert(const TBookmark &oldCurrent);
    void CheckRequiredFields();
    void AddDataSource(TDataSource *source);
    void RemoveDataSource(TDataSource *source);
    void NotifySources(TDataEvent event, TField *field, int info);
    void AdjustLinksFirstRecord(int delta);

    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    bool filtered_ = false;
    bool defaultFields_ = false;
    TFieldDefs fieldDefs_{this};
    TFields fields_;

    int recordSize_ = 0;
    int calcFieldsSize_ = 0;
    int bookmarkSize_ = 0;
    std::vector<std::vector<uint8_t>> buffers_; // bufferCount_ + 1 once open
    int bufferCount_ = 1;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    uint8_t *calcBuffer_ = nullptr;
    uint8_t *filterBuffer_ = nullptr;
    std::vector<uint8_t> priorRecord_;

    int disableCount_ = 0;
    int tempStateDepth_ = 0;
    bool stateChangedWhileDisabled_ = false;
    bool dataChangedWhileDisabled_ = false;
    std::vector<TDataSource *> dataSources_;
};

} // namespace platform
