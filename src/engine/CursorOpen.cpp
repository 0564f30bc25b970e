// Opening and closing a cursor: the table through the directory, the checks
// of a table's first open, the password, the definitions copied from the
// data file, and the rebuild of an index file that had to be made anew.

#include <cstring>
#include <exception>

#include "engine/DataCursor.h"
#include "engine/CursorInternal.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "engine/RepairFiles.h"
#include "errors/EngineError.h"
#include "index/BTree.h"
#include "os/OsPath.h"
#include "storage/Record.h"

namespace tabula {

TDataCursor::TDataCursor(TDataDirectory &directory) : directory_(directory) {}

// Close can throw, for a failed batch flush or a failed table close, and an exception must not
// leave a destructor. Such errors are lost here, so a caller who needs to see them has to call
// Close itself first.
TDataCursor::~TDataCursor()
{
    if (open_) {
        try {
            Close(false);
        } catch (...) {
        }
    }
}

TDataSession &TDataCursor::Session() const { return directory_.Session(); }

// Adds this cursor's table name to the error, so callers pass just the code and whatever field,
// extra text or index applies.
void TDataCursor::Raise(uint16_t code, const std::string &field, const std::string &extra,
                        const std::string &index) const
{
    RaiseEngineError(code, tableName_, field, extra, index);
}

// Guards the setters below: Open reads their values once, so a change on an open cursor would no
// longer match how its table was opened.
void TDataCursor::CheckClosed() const
{
    if (open_)
        Raise(err::TableInUse);
}

void TDataCursor::RaiseNotOpen() const { Raise(err::NotInitialized); }

void TDataCursor::SetTableName(const std::string &name)
{
    CheckClosed();
    tableName_ = NormalizeTableName(name);
}

void TDataCursor::SetExclusive(bool v)
{
    CheckClosed();
    exclusive_ = v;
}

void TDataCursor::SetShareExclusive(bool v)
{
    CheckClosed();
    shareExclusive_ = v;
}

void TDataCursor::SetReadOnly(bool v)
{
    CheckClosed();
    readOnly_ = v;
}

void TDataCursor::SetInMemory(bool v)
{
    CheckClosed();
    inMemory_ = v;
}

void TDataCursor::SetNoIndex(bool v)
{
    CheckClosed();
    noIndex_ = v;
}

void TDataCursor::SetMaintenanceOpen(bool v)
{
    CheckClosed();
    maintenanceOpen_ = v;
}

void TDataCursor::SetDefinitionsOpen(bool v)
{
    CheckClosed();
    definitionsOpen_ = v;
}

void TDataCursor::RaiseNoField(uint16_t n) const { Raise(err::InvalidField, std::to_string(n)); }

void TDataCursor::Open()
{
    // Opening an open cursor does nothing, not even an error.
    if (open_)
        return;
    TTableOpenOptions options;
    options.Exclusive = exclusive_;
    options.ShareExclusive = shareExclusive_;
    options.InMemory = inMemory_ || directory_.IsMemory();
    options.Temporary = temporary_;
    options.Sequential = sequential_;
    // An unfinished repair must be settled before OpenTable touches the files. In-memory tables
    // skip this, and a table name that is already a path is not prefixed with the directory.
    if (!options.InMemory) {
        const std::string file = TableFileName(tableName_, ".DAT");
        FinishInterruptedRepair(IsTablePath(tableName_) ? file : directory_.DirectoryPath() + file);
    }
    TDataTable *table = nullptr;
    const int32_t result = directory_.OpenTable(tableName_, options, table);
    // Failures come back as negated error codes, so a result of -5 is raised as code 5.
    if (result < 0)
        Raise(uint16_t(-result));
    table_ = table;
    filesReadOnly_ = table_->FilesReadOnly();
    // Set before the try block because Close returns at once on a cursor that is not open; the
    // cleanup in the catch block depends on it.
    open_ = true;
    // An index file made by this open is taken away again when the open
    // fails (a wrong password must leave the table's files as they were).
    const bool madeIndex = table_->IndexRebuilt() && table_->OpenCount() == 1;
    // Kept as a copy because Close clears table_, and the path is needed after that.
    const std::string indexPath = table_->IndexFile().FileName();
    try {
        const bool special = maintenanceOpen_ || definitionsOpen_;
        if (!special && table_->OpenCount() == 1)
            FirstOpenCheck();
        if (table_->DataFile().Encrypted())
            RequestPassword();
        LoadDefinitions();
        // Maintenance and definitions opens stop here: the definitions are loaded, but no index is
        // rebuilt or activated and no record is read. They also skip the structure checks above.
        if (special)
            return;
        // Has to come after LoadDefinitions, whose fields and language the key definitions use,
        // and before ActivateIndex, which keeps a raw pointer to a key definition that the rebuild
        // would replace.
        if (table_->IndexRebuilt() && table_->OpenCount() == 1)
            RebuildIndex();
        ActivateIndex(noIndex_ ? kNoIndex : 0);
        First();
    } catch (...) {
        // A second failure while closing is swallowed so that the caller gets the error that made
        // the open fail.
        try {
            Close(true);
        } catch (...) {
        }
        if (madeIndex && !options.InMemory)
            os::DeletePath(indexPath);
        throw;
    }
}

void TDataCursor::FirstOpenCheck()
{
    TReadLockScope lock(*table_);
    table_->DataFile().CheckDataStructure();
    table_->IndexFile().CheckIndexVersion();
    if (table_->HasBlobFields() && table_->BlobFile().IsOpen())
        table_->BlobFile().CheckBlobVersion();
}

void TDataCursor::RequestPassword()
{
    const std::string password = table_->DataFile().GetPassword();
    // The handler may be asked repeatedly: returning true just leads to another look at the
    // session's passwords, while returning false, or having no handler, ends the open with an
    // error.
    while (!Session().HasPassword(password)) {
        if (!passwordRequest_ || !passwordRequest_(*this))
            Raise(err::PasswordRequired);
    }
}

void TDataCursor::LoadDefinitions()
{
    TDataFile &dat = table_->DataFile();
    languageId_ = dat.LanguageID();
    sortId_ = dat.SortID();
    GetCharMap(languageId_, sortId_, charMap_.data());
    fieldCount_ = dat.FieldCount();
    recordSize_ = dat.RecordLength();
    SaveCounters();

    fields_ = dat.FieldDefs();
    hasAutoInc_ = hasValueChecks_ = hasDefaults_ = false;
    for (const TFieldDef &d : fields_) {
        hasAutoInc_ = hasAutoInc_ || d.IsAutoInc();
        hasValueChecks_ = hasValueChecks_ || d.Required || !d.MinValue.empty() || !d.MaxValue.empty();
        hasDefaults_ = hasDefaults_ || !d.DefaultValue.empty();
    }

    image_.assign(recordSize_, 0);
    imageRecord_ = 0;
    ordinal_ = 1;
    physical_ = 0;
    pos_.Clear();
    // Without a range the limits span all counted records; an empty table gives 1 to 0, which
    // holds nothing.
    rangeFirst_ = 1;
    rangeLast_ = table_->IndexFile().RecordCount();
    rangeActive_ = false;
    // All-zero and all-255 bytes are the lowest and highest keys in byte order, so these bounds
    // exclude nothing.
    rangeStart_.assign(kMaxKeyLength, 0);
    rangeEnd_.assign(kMaxKeyLength, 255);
    BuildKeyDefs();

    blobs_.SetFieldDefs(fields_);
    blobs_.SetCursor(this);
    blobs_.SetFile(table_->HasBlobFields() && table_->BlobFile().IsOpen() ? &table_->BlobFile() : nullptr);
}

void TDataCursor::BuildKeyDefs()
{
    for (auto &k : keyDefs_)
        k.reset();
    TIndexFile &idx = table_->IndexFile();
    const int secondaries = idx.SecondaryCount();
    // Slot 0 is the primary index and the secondaries follow, so two secondaries fill slots 0 to
    // 2. Slot 0 stays null when there are no primary key fields.
    for (int slot = 0; slot <= secondaries; ++slot) {
        if (slot == 0 && !PrimaryHasFields())
            continue;
        keyDefs_[size_t(slot)] = std::make_unique<TKeyDef>(uint8_t(slot), idx.Descriptor(uint8_t(slot)), fields_,
                                                           languageId_, sortId_, tableName_);
    }
    keyDefs_[kStatusIndexSlot] = std::make_unique<TKeyDef>(TKeyDef::StatusIndex());
}

bool TDataCursor::PrimaryHasFields() const
{
    const TIndexFile &idx = table_->IndexFile();
    return !idx.Header().NoPrimaryIndex() && idx.Descriptor(0).FieldCount > 0;
}

void TDataCursor::ActivateIndex(uint8_t slot)
{
    indexNumber_ = slot;
    if (slot == kNoIndex) {
        indexName_.clear();
        activeKey_ = nullptr;
    } else {
        indexName_ = slot == 0 ? std::string() : table_->IndexFile().Descriptor(slot).Name;
        // Not owned, and null for slot 0 when the table has no primary key.
        activeKey_ = keyDefs_[slot].get();
    }
    bool anyActive = false;
    for (const auto &f : filters_)
        anyActive = anyActive || f->active_;
    bitmapMode_ = anyActive || RecordNumberOrder();
    Reset();
}

// The .IDX was missing at open and now holds only an empty deleted-record
// index: enter every record slot into it and count the live ones. The table
// has no primary key from now on and is read in record-number order.
void TDataCursor::RebuildIndex()
{
    TWriteLockScope lock(*table_);
    TDataFile &dat = table_->DataFile();
    TIndexFile &idx = table_->IndexFile();
    // Must be set before BuildKeyDefs runs below, which then leaves slot 0 empty.
    idx.Header().SetNoPrimaryIndex(true);
    idx.MarkHeaderModified();
    const TKeyDef status = TKeyDef::StatusIndex();
    TBTree tree(idx, status);
    const int32_t records = dat.PhysicalRecordCount();
    int32_t live = 0;
    uint8_t key[kStatusKeyLength];
    for (int32_t r = 1; r <= records; ++r) {
        TRecordPin pin(dat.GetRecord(this, r, TReadDirection::Forward, true, false));
        if (!pin)
            Raise(err::RecordsCorrupt);
        // Deleted records are entered in the tree too but not counted: five slots with two deleted
        // give five keys and a record count of 3.
        if (!pin->IsDeleted())
            ++live;
        BuildStatusKey(pin->Image(), key);
        tree.InsertKey(key, r);
    }
    idx.SetRecordCount(live);
    table_->FlushBuffers(false, false, true);
    BuildKeyDefs();
    SaveCounters();
}

// Does nothing on a closed cursor. The discard flag is handed on to the directory's CloseTable.
void TDataCursor::Close(bool discard)
{
    if (!open_)
        return;
    filters_.clear();
    bitmapMode_ = false;
    result_.ClearAll();
    range_.ClearAll();
    live_.ClearAll();
    blobs_.CloseAll();
    blobs_.SetFile(nullptr);
    rangeStart_.clear();
    rangeEnd_.clear();
    rangeActive_ = false;
    image_.clear();
    imageRecord_ = 0;
    pos_.Clear();
    ordinal_ = 0;
    physical_ = 0;
    selectedCount_ = 0;
    bof_ = eof_ = true;
    activeKey_ = nullptr;
    for (auto &k : keyDefs_)
        k.reset();
    fields_.clear();
    EndReadBatches();
    // A batch's flush that fails is told, after the cursor is closed all the same.
    std::exception_ptr batchFailure;
    try {
        EndWriteBatches();
    } catch (...) {
        batchFailure = std::current_exception();
    }
    // The local copy lets the cursor be marked closed before CloseTable runs, so it ends up closed
    // even if that call fails.
    TDataTable *table = table_;
    // Record locks belong to the cursor; the table may stay open for others.
    try {
        table->UnlockRecordsOf(this);
    } catch (...) {
    }
    table_ = nullptr;
    open_ = false;
    // The handler does not survive a close and must be set again before reopening an encrypted
    // table whose password the session lacks.
    passwordRequest_ = nullptr;
    const int32_t result = directory_.CloseTable(table, discard);
    // A failed batch flush takes precedence over an error from closing the table, which is then
    // not reported.
    if (batchFailure)
        std::rethrow_exception(batchFailure);
    if (result < 0)
        Raise(uint16_t(-result));
}

} // namespace tabula
