/*
 * Presents one engine table as a dataset, and runs maintenance work on that table while the
 * dataset is closed. An open dataset works through cursor_, which CreateCursor supplies and
 * InternalOpen completes with index definitions and the chosen index. Work on a closed dataset
 * builds a short-lived cursor of its own, and both kinds come from NewCursor, which copies the
 * component's options once. The option setters therefore insist on a closed dataset, since a later
 * change would not reach a cursor already made. The index definitions are a cached list, and
 * indexDefsCurrent_ tells whether it was read from the table now named.
 */
#include "dataset/TabulaTable.h"

#include <algorithm>
#include <stdexcept>

#include "dataset/DatasetConsts.h"
#include "dataset/FieldTypeMap.h"
#include "dataset/ShownFields.h"
#include "dataset/TabulaSession.h"
#include "engine/DataTable.h"
#include "engine/Maintenance.h"
#include "errors/EngineError.h"
#include "dataaccess/DataConsts.h"
#include "dataaccess/DatabaseError.h"

namespace tabula {

using namespace platform;

namespace {

// Limits applied by CreateTableFromDefs: a longer index name is cut to 30 bytes, and index fields
// after the sixteenth are left out without an error.
constexpr size_t kMaxIndexNameLength = 30;
constexpr size_t kMaxIndexFields = 16;

// The colon counts as well as the slashes, so a drive-relative name such as "C:parts" is split
// like a full path.
bool HoldsPath(const std::string &name) { return name.find_first_of("/\\:") != std::string::npos; }

// Under the names the fields have in the dataset, which differ from the
// stored ones where two definitions share a name.
std::string JoinFieldNames(TDataCursor &cursor, const std::vector<TShownField> &shown, const TIndexDescriptor &d)
{
    std::string out;
    // The loop stops at kMaxKeyFields even if the descriptor claims more fields, which bounds the
    // reads from FieldNumbers.
    for (int i = 0; i < std::min<int>(d.FieldCount, kMaxKeyFields); ++i) {
        if (!out.empty())
            out += ';';
        out += ShownFieldName(shown, cursor.FieldDefs(), d.FieldNumbers[size_t(i)]);
    }
    return out;
}

} // namespace

TTabulaTable::TTabulaTable(const void *owner) : TTabulaDBDataSet(owner) {}

TTabulaTable::~TTabulaTable()
{
    // An exception leaving a destructor would end the process, so errors from closing are dropped.
    // Closing here, while the object is still a TTabulaTable, also lets virtual calls reach this
    // class's overrides.
    try {
        Close();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- properties

void TTabulaTable::SetExclusive(bool value)
{
    CheckInactiveForField();
    exclusive_ = value;
}

void TTabulaTable::SetReadOnly(bool value)
{
    CheckInactiveForField();
    readOnly_ = value;
}

void TTabulaTable::SetInMemory(bool value)
{
    CheckInactiveForField();
    inMemory_ = value;
    // Only switching on touches the database name; switching off leaves "Memory" in place until
    // another name is set.
    if (value)
        SetDatabaseName("Memory");
}

void TTabulaTable::SetTableName(const std::string &value)
{
    CheckInactiveForField();
    // "C:\data\parts.dat" becomes database "C:\data\" and table "parts.dat", the separator staying
    // with the directory. An empty value also takes this branch and so clears the database name
    // too, unless the table is in memory. A bare name takes the other branch and keeps the
    // database.
    if (value.empty() || HoldsPath(value)) {
        const size_t cut = value.find_last_of("/\\:");
        const std::string directory = cut == std::string::npos ? std::string() : value.substr(0, cut + 1);
        if (!inMemory_)
            SetDatabaseName(directory);
        tableName_ = cut == std::string::npos ? value : value.substr(cut + 1);
    } else {
        tableName_ = value;
    }
    // The cached definitions describe the table named before, so they must be read again once a
    // cursor is open.
    indexDefsCurrent_ = false;
}

void TTabulaTable::CheckTableName() const
{
    if (tableName_.empty())
        DatabaseError(dmsg::TableNameMissing);
}

bool TTabulaTable::GetCanModify() const { return TTabulaDataSet::GetCanModify() && !readOnly_; }

// ---------------------------------------------------------------- cursor

std::unique_ptr<TDataCursor> TTabulaTable::NewCursor(TDataDirectory &directory)
{
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName(tableName_);
    cursor->SetExclusive(exclusive_);
    cursor->SetReadOnly(readOnly_);
    cursor->SetInMemory(inMemory_);
    TTabulaSession *session = CursorSession();
    // The callback holds a plain session pointer, so the session must outlive the cursor. With no
    // session the answer is false, meaning the table is not tried again.
    cursor->SetPasswordRequest([session](TDataCursor &) { return session && session->PasswordRequest(); });
    return cursor;
}

std::unique_ptr<TDataCursor> TTabulaTable::CreateCursor()
{
    CheckTableName();
    // On success the database stays acquired for the cursor handed back. Only a failure to build
    // the cursor releases it here, so that the acquisition is not left without a user.
    TDataDirectory &directory = AcquireDatabase();
    try {
        return NewCursor(directory);
    } catch (...) {
        ReleaseDatabase();
        throw;
    }
}

void TTabulaTable::InternalOpen()
{
    TTabulaDataSet::InternalOpen();
    try {
        // The engine may have opened the table read-only without being asked; taking that over
        // makes GetCanModify refuse changes.
        if (cursor_->ReadOnly())
            readOnly_ = true;
        // ResolveIndexName searches indexDefs_, so the list has to be filled from the open cursor
        // first.
        IndexDefsFromCursor(*cursor_);
        const std::string index = ResolveIndexName();
        if (!index.empty()) {
            cursor_->SetIndexName(index);
            ReadIndexInfo();
        }
    } catch (...) {
        // The base class has already opened the dataset, so a failure while choosing the index
        // must close it again before the error goes on.
        InternalClose();
        throw;
    }
}

std::string TTabulaTable::ResolveIndexName()
{
    // An explicit index name wins over field names. An empty result means either that nothing was
    // asked for or that the primary index matched, because that one is listed under an empty name.
    if (!indexName_.empty())
        return indexName_;
    if (indexFieldNames_.empty())
        return {};
    const TIndexDef *def = indexDefs_.GetIndexForFields(indexFieldNames_, false);
    if (!def)
        def = indexDefs_.GetIndexForFields(indexFieldNames_, true);
    if (!def)
        DatabaseErrorFmt(dmsg::NoIndexForFields, {indexFieldNames_});
    return def->Name;
}

void TTabulaTable::SwitchToIndex(const std::string &indexName)
{
    CheckBrowseMode();
    // Second cursors are freed before the order changes beneath them. ReadIndexInfo must follow
    // SetIndexName because it describes the index now active, and the last two calls bring the
    // dataset's position and records into line with the new order.
    FreeSecondCursors();
    cursor_->SetIndexName(indexName);
    ReadIndexInfo();
    CursorPosChanged();
    Resync({});
}

void TTabulaTable::SetIndexName(const std::string &value)
{
    // Index name and field names exclude each other: setting one clears the other, so
    // ResolveIndexName never has to weigh two wishes.
    indexFieldNames_.clear();
    indexName_ = value;
    if (Active())
        SwitchToIndex(value);
}

void TTabulaTable::SetIndexFieldNames(const std::string &value)
{
    indexName_.clear();
    indexFieldNames_ = value;
    if (Active())
        SwitchToIndex(ResolveIndexName());
}

// ---------------------------------------------------------------- definitions

void TTabulaTable::IndexDefsFromCursor(TDataCursor &cursor)
{
    indexDefs_.Clear();
    const std::vector<TShownField> shown = ShownFields(cursor.FieldDefs());
    const TIndexFile &idx = cursor.Table()->IndexFile();
    // Slot 0 is the primary index and the secondary ones follow from 1, hence the inclusive bound:
    // with two secondary indexes the slots are 0, 1 and 2.
    for (int slot = 0; slot <= idx.SecondaryCount(); ++slot) {
        const TIndexDescriptor d = idx.Descriptor(uint8_t(slot));
        if (slot == 0 && d.FieldCount == 0)
            continue; // a table without a primary key
        TIndexOptions options;
        options.Primary = slot == 0;
        // The primary index is reported as unique whatever its descriptor says.
        options.Unique = d.Unique || slot == 0;
        options.CaseInsensitive = d.CaseInsensitive;
        options.Descending = d.Descending;
        indexDefs_.Add(slot == 0 ? std::string() : d.Name, JoinFieldNames(cursor, shown, d), options);
    }
    indexDefsCurrent_ = true;
}

const TIndexDefs *TTabulaTable::LocateIndexDefs()
{
    // Without an open cursor the list is returned as it stands, and no table is opened for it;
    // UpdateIndexDefs is the call that does so.
    if (!indexDefsCurrent_ && IsCursorOpen())
        IndexDefsFromCursor(*cursor_);
    return &indexDefs_;
}

void TTabulaTable::ReadDefinitions(const std::function<void(TDataCursor &)> &read)
{
    if (IsCursorOpen()) {
        read(*cursor_);
        return;
    }
    CheckTableName();
    // Declared before the cursor so that it is destroyed after it: the directory remains in use
    // until the cursor is gone, also when read raises an error. The cursor passed to read must not
    // be kept beyond the call.
    TDatabaseUse use(*this);
    std::unique_ptr<TDataCursor> cursor = NewCursor(use.Directory());
    cursor->SetDefinitionsOpen(true);
    cursor->Open();
    read(*cursor);
    cursor->Close();
}

void TTabulaTable::InitFieldDefs()
{
    ReadDefinitions([this](TDataCursor &c) { FieldDefsFromCursor(c); });
}

void TTabulaTable::UpdateIndexDefs()
{
    ReadDefinitions([this](TDataCursor &c) { IndexDefsFromCursor(c); });
}

// ---------------------------------------------------------------- table operations

bool TTabulaTable::TableExists()
{
    if (Active())
        return true;
    // A missing name simply means no table here, unlike the other operations, which raise an error
    // for it.
    if (tableName_.empty())
        return false;
    TDatabaseUse use(*this);
    return use.Directory().HasTable(tableName_, inMemory_);
}

void TTabulaTable::CreateTableFromDefs()
{
    CheckInactiveForField();
    CheckTableName();
    TFieldDefs &defs = FieldDefs();
    // Definitions set by the caller take precedence; only an empty list is filled from the data
    // fields. The additions go into the component's own list and remain there afterwards.
    if (defs.Empty()) {
        for (const auto &f : Fields())
            if (f->FieldKind() == fkData)
                defs.Add(f->FieldName(), f->DataType(), f->IsBlob() ? 0 : f->Size(), f->Required());
    }

    TCreateTableParams params;
    for (int i = 0; i < defs.Count(); ++i) {
        const platform::TFieldDef &def = defs[i];
        const TEngineFieldType type = EngineTypeOf(def.DataType);
        // Type 0 marks a field type without an engine counterpart; the error comes before any
        // table is created.
        if (type.Type == 0)
            RaiseEngineError(err::InvalidFieldDef, tableName_, def.Name);
        tabula::TFieldDef e;
        // Engine field numbers start at 1, so the definition at position 0 becomes field 1. The
        // index definitions below add 1 for the same reason.
        e.FieldNumber = uint16_t(i + 1);
        e.Name = def.Name.substr(0, kMaxFieldNameLength);
        e.FieldType = type.Type;
        e.SubType = type.SubType;
        // Size is kept in one byte, so a definition of 300 is stored as 255. For a Bcd field the
        // definition's size gives the number of decimals instead.
        if (type.Type == ft::String || type.Type == ft::Bytes || type.Type == ft::VarBytes)
            e.Size = uint8_t(std::clamp(def.Size, 0, 255));
        if (type.Type == ft::Bcd)
            e.Decimals = uint8_t(std::clamp(def.Size, 0, 255));
        e.Required = def.Required;
        params.Fields.push_back(std::move(e));
    }

    std::vector<TIndexDef> indexes(indexDefs_.begin(), indexDefs_.end());
    auto primary = std::find_if(indexes.begin(), indexes.end(), [](const TIndexDef &d) { return d.Options.Primary; });
    // Moves the primary definition to the front and keeps the order of the rest: A, B, P becomes
    // P, A, B. This works on a copy, so the component's list keeps its own order.
    if (primary != indexes.end() && primary != indexes.begin())
        std::rotate(indexes.begin(), primary, primary + 1);
    std::vector<TIndexDefinition> descriptors;
    for (const TIndexDef &def : indexes) {
        TIndexDefinition d;
        d.Name = def.Name.substr(0, kMaxIndexNameLength);
        d.CaseInsensitive = def.Options.CaseInsensitive;
        d.Descending = def.Options.Descending;
        d.Unique = def.Options.Unique;
        for (const std::string &name : SplitFieldNames(def.Fields)) {
            if (d.FieldNumbers.size() == kMaxIndexFields)
                break;
            d.FieldNumbers.push_back(uint16_t(defs.IndexOf(defs.Find(name).Name) + 1));
        }
        descriptors.push_back(std::move(d));
    }
    // After the rotation a primary definition can only be first, and descriptors run parallel to
    // indexes, so testing the front element is enough.
    if (!indexes.empty() && indexes.front().Options.Primary) {
        params.PrimaryIndex = descriptors.front();
        params.SecondaryIndexes.assign(descriptors.begin() + 1, descriptors.end());
    } else {
        // No primary definition: an empty primary index, every definition
        // a secondary one.
        params.SecondaryIndexes = std::move(descriptors);
    }
    // These settings are fixed and do not follow the session's language or sort order; a caller
    // needing others fills the parameters and calls CreateTable directly.
    params.LanguageID = 0;
    params.SortID = 0;
    params.Overwrite = false;
    params.PrimaryMayBeEmpty = true;
    params.BlobBlockSize = 512;
    params.Description.clear();
    params.Password.clear();
    params.Encrypted = false;
    params.UserMajorVersion = 1;
    params.UserMinorVersion = 0;
    CreateTable(params);
}

void TTabulaTable::UpgradeTableFormat()
{
    RunOnClosedCursor(OnUpgradeProgress, OnUpgradeLog, [](TDataCursor &cursor) { cursor.UpgradeTable(); });
}

void TTabulaTable::CreateTable(const TCreateTableParams &params)
{
    RunOnClosedCursor({}, {}, [&params](TDataCursor &cursor) {
        // NewCursor copied the component's ReadOnly setting, which must not hold while a table is
        // being created.
        cursor.SetReadOnly(false);
        cursor.CreateTable(params);
    });
    indexDefsCurrent_ = false;
}

void TTabulaTable::RunOnClosedCursor(const TProgressEvent &progress, const TLogEvent &log,
                                     const std::function<void(TDataCursor &)> &work)
{
    CheckInactiveForField();
    CheckTableName();
    TDatabaseUse use(*this);
    std::unique_ptr<TDataCursor> cursor = NewCursor(use.Directory());
    // Exclusive use is forced here whatever the component's Exclusive property says, and the
    // property itself stays unchanged.
    cursor->SetExclusive(true);
    // The callbacks refer to the caller's event objects, which is sound because the cursor holding
    // them ends with this call. The cursor reaches work unopened, so opening it is left to the
    // operation.
    if (progress)
        cursor->SetProgressCallback(
            [this, &progress](const std::string &step, int percent) { progress(*this, step, percent); });
    if (log)
        cursor->SetLogCallback([this, &log](const std::string &line) { log(*this, line); });
    work(*cursor);
}

void TTabulaTable::VerifyTable()
{
    // The flag true asks for verification only; RepairTable runs the same engine routine with
    // false.
    RunOnClosedCursor(OnRepairProgress, OnRepairLog, [](TDataCursor &cursor) { tabula::RepairTable(cursor, true); });
}

void TTabulaTable::RepairTable()
{
    RunOnClosedCursor(OnRepairProgress, OnRepairLog, [](TDataCursor &cursor) { tabula::RepairTable(cursor, false); });
}

int TTabulaTable::CheckTable()
{
    int findings = 0;
    // The work function returns nothing, so the count comes back through the captured variable,
    // which is set before RunOnClosedCursor returns.
    RunOnClosedCursor(OnRepairProgress, OnRepairLog,
                      [&findings](TDataCursor &cursor) { findings = tabula::CheckTable(cursor); });
    return findings;
}

TTabulaTableInfo TTabulaTable::TableInfo() const
{
    CheckActive();
    const TDataTable &table = *cursor_->Table();
    const TDataHeader &h = table.DataFile().Header();
    TTabulaTableInfo info;
    info.TableName = cursor_->TableName();
    info.FormatVersion = h.FormatVersion();
    info.VersionText = TableVersionText(h.FormatVersion());
    info.Description = table.DataFile().GetDescription();
    info.LanguageID = h.LanguageID();
    info.SortID = h.SortID();
    info.Encrypted = h.Encrypted();
    info.BlobBlockSize = h.BlobBlockSize();
    info.UserMajorVersion = h.UserMajorVersion();
    info.UserMinorVersion = h.UserMinorVersion();
    info.RecordLength = h.RecordLength();
    info.LastRecordID = h.LastRecordID();
    info.Fields = cursor_->FieldDefs();
    const TIndexFile &idx = table.IndexFile();
    // An empty primary index is included here, unlike in IndexDefsFromCursor, so the position in
    // Indexes equals the slot number.
    for (int slot = 0; slot <= idx.SecondaryCount(); ++slot)
        info.Indexes.push_back(idx.Descriptor(uint8_t(slot)));
    return info;
}

void TTabulaTable::FlushBuffers(bool sync)
{
    CheckActive();
    TDataTable *table = cursor_->Table();
    // The order matters: changes must first leave the table's memory for the files, since the
    // system can only put on the disk what it has been given.
    table->FlushBuffers(false, false, false);
    if (sync)
        table->FlushToDisk();
}

void TTabulaTable::DiscardBuffers()
{
    CheckActive();
    cursor_->Table()->DiscardBuffers(true);
}

void TTabulaTable::StartTransaction()
{
    CheckActive();
    // Start, commit and rollback all act on the engine table behind the open cursor, so the
    // dataset has to be open for each of them.
    cursor_->Table()->StartTransaction();
}

void TTabulaTable::CommitTransaction()
{
    CheckActive();
    cursor_->Table()->CommitTransaction();
}

void TTabulaTable::RollbackTransaction()
{
    CheckActive();
    cursor_->Table()->RollbackTransaction();
}

// ---------------------------------------------------------------- key search, ranges

bool TTabulaTable::FindByKey(const std::vector<TVariant> &values)
{
    CheckBrowseMode();
    // This overwrites the lookup buffer, so a key begun with SetKey is lost; KeyOf, by contrast,
    // restores it.
    SetKeyFields(kiLookup, values);
    return SeekKeyBuffer();
}

std::vector<uint8_t> TTabulaTable::KeyOf(const std::vector<TVariant> &values)
{
    CheckActive();
    // The lookup buffer belongs to SetKey ... GotoKey: it is left as found.
    const TKeyBuffer saved = KeyBuffer(kiLookup);
    std::vector<uint8_t> key;
    try {
        SetKeyFields(kiLookup, values);
        key = cursor_->KeyOf(KeyBuffer(kiLookup).Image.data());
    } catch (...) {
        KeyBuffer(kiLookup) = saved;
        throw;
    }
    KeyBuffer(kiLookup) = saved;
    return key;
}

int TTabulaTable::CompareKeys(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const
{
    CheckActive();
    const size_t length = cursor_->KeyLength();
    // Keys are plain bytes without a mark of their index. The length test keeps the comparison
    // from reading past a shorter key, while keeping to keys of the active index is up to the
    // caller.
    if (a.size() != length || b.size() != length)
        throw std::invalid_argument("CompareKeys: a key of another index");
    return cursor_->CompareKeys(a.data(), b.data());
}

void TTabulaTable::ApplyRange()
{
    CheckBrowseMode();
    FreeSecondCursors();
    TKeyBuffer &start = KeyBuffer(kiRangeStart);
    TKeyBuffer &end = KeyBuffer(kiRangeEnd);
    cursor_->SetRange(start.Image.data(), start.FieldCount, end.Image.data(), end.FieldCount, false);
    // The buffers are recorded as the current range only after the cursor accepted them, so an
    // error in SetRange leaves the earlier record untouched. First then moves to the start of the
    // new range.
    KeyBuffer(kiCurrentRangeStart) = start;
    KeyBuffer(kiCurrentRangeEnd) = end;
    First();
}

void TTabulaTable::CancelRange()
{
    CheckBrowseMode();
    FreeSecondCursors();
    // The start and end buffers are not cleared here, only the cursor's range.
    cursor_->CancelRange();
    First();
}

void TTabulaTable::SetRange(const std::vector<TVariant> &startValues, const std::vector<TVariant> &endValues)
{
    CheckBrowseMode();
    // Both buffers must be filled before ApplyRange, which reads them together.
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    ApplyRange();
}

} // namespace tabula
