/*
 * Implements a dataset as a sliding window of record buffers over a cursor that derived classes
 * supply through the Internal... methods and GetRecord. Navigation moves activeRecord_ inside the
 * window and fetches a row only at its edges; SetCurrentRecord first brings the cursor to the row
 * the fetch starts from. Editing works in the active buffer: Edit, Insert or Append change state_,
 * field writes go through WriteFieldData, and Post or Cancel return to browsing and rebuild the
 * window with Resync. Filtering, calculated fields and searching borrow state_ for a moment
 * through SetTempState, which also silences notifications. Changes reach the controls through
 * DataEvent and the attached data sources.
 */
#include "dataaccess/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataaccess/DataConsts.h"
#include "dataaccess/DataSource.h"

namespace platform {

// ---------------------------------------------------------------- TFields

TField *TFields::FindField(std::string_view name) const
{
    for (const auto &f : items_)
        if (SameName(f->FieldName(), name))
            return f.get();
    return nullptr;
}

int TFields::IndexOf(const TField *field) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == field)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- lifecycle

TDataSet::TDataSet() = default;

// Works on a copy of the list, because a source that takes itself out of dataSources_ while it
// detaches would otherwise invalidate the loop.
TDataSet::~TDataSet()
{
    for (TDataSource *source : std::vector<TDataSource *>(dataSources_))
        source->DetachDataSet();
}

// Opening sets dsBrowse only after OpenCursor has succeeded, so a failed open leaves the dataset
// inactive and AfterOpen does not fire. Setting the value it already has fires no events.
void TDataSet::SetActive(bool value)
{
    if (value == Active())
        return;
    if (value) {
        Fire(BeforeOpen);
        OpenCursor();
        SetState(dsBrowse);
        Fire(AfterOpen);
        if (!IsEmpty())
            Fire(AfterScroll);
    } else {
        Fire(BeforeClose);
        // An unposted edit is dropped; the cursor still holds its record lock.
        if (state_ == dsEdit || state_ == dsInsert)
            InternalCancel();
        // The sources hear of the closing while the buffers and the cursor still exist;
        // CloseCursor destroys them next.
        SetState(dsInactive);
        CloseCursor();
        Fire(AfterClose);
    }
}

// Order matters here: the field definitions need an open table, the fields need the definitions,
// and the buffers need the record size plus the calculated-field size that BindFields works out.
void TDataSet::OpenCursor()
{
    // With no fields added beforehand, the dataset creates its own from the table and CloseCursor
    // deletes them again. Fields added through AdoptField survive closing.
    defaultFields_ = fields_.Count() == 0;
    try {
        InternalOpen();
        InternalInitFieldDefs();
        if (defaultFields_)
            CreateFields();
        BindFields(true);
        InternalFieldsBound();
        recordSize_ = GetRecordSize();
        // The window is as large as the most demanding link asks, and at least one row. Links
        // asking for 1, 12 and 5 rows give 12.
        int wanted = 1;
        for (TDataSource *source : dataSources_)
            for (TDataLink *link : source->links_)
                wanted = std::max(wanted, link->bufferCount_);
        bufferCount_ = wanted;
        AllocateBuffers();
        ClearBuffers();
        InternalFirst();
        GetNextRecords();
        // Loading the first row went through ActivateBuffers, which clears bof_, so the flag has
        // to be set again afterwards.
        bof_ = true;
    } catch (...) {
        // CloseCursor also copes with a half-finished open: it calls InternalClose only if the
        // cursor did get opened.
        CloseCursor();
        throw;
    }
}

// Pointers to default fields become invalid here, since those fields are destroyed. Fields that
// were added by hand stay but are unbound.
void TDataSet::CloseCursor()
{
    buffers_.clear();
    ClearBuffers();
    priorRecord_.clear();
    calcBuffer_ = nullptr;
    filterBuffer_ = nullptr;
    if (IsCursorOpen())
        InternalClose();
    BindFields(false);
    if (defaultFields_) {
        fields_.items_.clear();
        defaultFields_ = false;
    }
}

// Reads the definitions of a closed table by opening the cursor just for that. No state change or
// event takes place, and the cursor is closed again on failure too.
void TDataSet::InitFieldDefs()
{
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    InternalOpen();
    try {
        InternalInitFieldDefs();
    } catch (...) {
        InternalClose();
        throw;
    }
    InternalClose();
}

// ---------------------------------------------------------------- fields

void TDataSet::AdoptField(std::unique_ptr<TField> field)
{
    // Fields can be added only while the dataset is closed, because offsets and buffer sizes are
    // fixed on opening. The field needs a non-empty name that no other field has, and the dataset
    // owns it from here on.
    CheckInactive();
    if (field->FieldName().empty())
        DatabaseError(msg::FieldNameMissing);
    if (FindField(field->FieldName()))
        DatabaseErrorFmt(msg::DuplicateFieldName, {field->FieldName()});
    field->dataSet_ = this;
    // -1 marks a field without a column in the table; 0 means not bound yet, until BindFields
    // assigns the real number.
    field->fieldNo_ = field->Calculated() ? -1 : 0;
    fields_.items_.push_back(std::move(field));
}

void TDataSet::ClearFields()
{
    CheckInactive();
    fields_.items_.clear();
}

// Unlike FindField, which returns null for an unknown name, this raises FieldNotFound, so the
// reference is valid whenever the call returns.
TField &TDataSet::FieldByName(std::string_view name) const
{
    TField *f = FindField(name);
    if (!f)
        DatabaseErrorFmt(msg::FieldNotFound, {name});
    return *f;
}

std::vector<TField *> TDataSet::GetFieldList(std::string_view names) const
{
    std::vector<TField *> out;
    for (const std::string &name : SplitFieldNames(names))
        out.push_back(&FieldByName(name));
    return out;
}

std::vector<TVariant> TDataSet::FieldValues(std::string_view names) const
{
    std::vector<TVariant> out;
    for (TField *f : GetFieldList(names))
        out.push_back(f->AsVariant());
    return out;
}

// Builds one field for each definition that is not hidden. It writes the protected properties
// directly and bypasses AdoptField, whose checks are meant for fields added by the program.
void TDataSet::CreateFields()
{
    for (const TFieldDef &def : fieldDefs_) {
        if (def.Hidden)
            continue;
        auto field = CreateFieldForType(def.DataType, def.Name, def.Size);
        field->required_ = def.Required;
        field->readOnly_ = def.ReadOnly;
        if (auto *bcd = dynamic_cast<TBCDField *>(field.get()); bcd && def.Precision > 0)
            bcd->SetPrecision(def.Precision);
        field->dataSet_ = this;
        fields_.items_.push_back(std::move(field));
    }
}

namespace {
// Kinds a persistent field may have against the kind the table reports.
bool CompatibleTypes(TFieldType field, TFieldType def)
{
    if (field == def)
        return true;
    auto stringish = [](TFieldType t) { return t == ftString || t == ftFixedChar || t == ftGuid; };
    if (stringish(field) && stringish(def))
        return true;
    if (IsBlobType(field) && IsBlobType(def))
        return true;
    if ((field == ftInteger || field == ftAutoInc) && (def == ftInteger || def == ftAutoInc))
        return true;
    if ((field == ftFloat || field == ftCurrency) && (def == ftFloat || def == ftCurrency))
        return true;
    return false;
}
} // namespace

// Lays out the calculated fields and, when binding, ties each other field to its table column by
// name. Unbinding just resets the column numbers.
void TDataSet::BindFields(bool binding)
{
    calcFieldsSize_ = 0;
    for (const auto &f : fields_.items_) {
        if (f->Calculated()) {
            f->fieldNo_ = -1;
            // Each calculated field takes one not-null byte followed by its data. Two fields with
            // data sizes 4 and 8 get offsets 0 and 5, and calcFieldsSize_ ends at 14.
            f->offset_ = calcFieldsSize_;
            calcFieldsSize_ += 1 + f->DataSize();
            continue;
        }
        if (!binding) {
            f->fieldNo_ = 0;
            continue;
        }
        const TFieldDef *def = fieldDefs_.FindDef(f->FieldName());
        if (!def)
            DatabaseErrorFmt(msg::FieldNotFound, {f->FieldName()});
        if (!CompatibleTypes(f->DataType(), def->DataType))
            DatabaseErrorFmt(msg::FieldTypeMismatch,
                             {f->FieldName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType)});
        // A text field narrower or wider than the table's would cut values or
        // read past the table's slot.
        if ((IsStringType(f->DataType()) || f->DataType() == ftBytes || f->DataType() == ftVarBytes) &&
            f->Size() != def->Size)
            DatabaseErrorFmt("Size mismatch for field '%s', expecting: %s actual: %s",
                             {f->FieldName(), std::to_string(f->Size()), std::to_string(def->Size)});
        f->fieldNo_ = def->FieldNo;
    }
}

// Returns false for null and when there is no record to read. The buffer may be null if the caller
// only wants to know whether a value exists.
bool TDataSet::ReadFieldData(const TField &field, void *buffer)
{
    uint8_t *rec = GetActiveRecBuf();
    if (!rec)
        return false;
    if (!field.Calculated())
        return GetFieldData(field, rec, buffer);
    // Calculated values lie behind the table's own record in the same buffer, so offset_ counts
    // from recordSize_.
    const uint8_t *slot = rec + recordSize_ + field.offset_;
    const bool notNull = slot[0] != 0;
    if (notNull && buffer)
        std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
    return notNull;
}

// Calculated fields have no view, so nullopt does not by itself mean null; the value may still be
// available from ReadFieldData.
std::optional<std::string_view> TDataSet::ReadFieldView(const TField &field)
{
    const uint8_t *rec = GetActiveRecBuf();
    if (!rec || field.Calculated())
        return std::nullopt;
    return GetFieldView(field, rec);
}

bool TDataSet::ReadBlobValue(const TField &field, std::string &out)
{
    const uint8_t *rec = GetActiveRecBuf();
    if (!rec || field.Calculated())
        return false;
    return GetBlobValue(field, rec, out);
}

// The single gate for changing a field's value; a null buffer stores null. It writes only to the
// buffer, and the table sees the change when InternalPost runs.
void TDataSet::WriteFieldData(TField &field, const void *buffer)
{
    switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
        break;
    default:
        DatabaseError(msg::NotEditing);
    }
    uint8_t *rec = GetActiveRecBuf();
    if (!rec)
        DatabaseError(msg::NotEditing);
    if (!field.Calculated()) {
        // While calculated fields are being computed, table fields may be read but not written; an
        // OnCalcFields handler can fill calculated fields only.
        if (state_ == dsCalcFields)
            DatabaseError(msg::NotEditing);
        // Read-only protects the stored record. Key and filter buffers are search values rather
        // than data, so the check does not apply to them.
        if (field.ReadOnly() && state_ != dsSetKey && state_ != dsFilter)
            DatabaseErrorFmt(msg::FieldReadOnly, {field.DisplayName()});
        CheckFieldWrite(field);
        SetFieldData(field, rec, buffer);
    } else {
        uint8_t *slot = rec + recordSize_ + field.offset_;
        const size_t size = static_cast<size_t>(field.DataSize());
        if (buffer) {
            slot[0] = 1;
            std::memcpy(slot + 1, buffer, size);
        } else {
            std::memset(slot, 0, size + 1);
        }
    }
    // Values written during calculation or filtering are not the user's edits. Reporting them
    // would also start a new calculation from within the current one, since DataEvent recalculates
    // on deFieldChange.
    if (state_ != dsCalcFields && state_ != dsFilter) {
        field.modified_ = true;
        DataEvent(deFieldChange, &field);
        if (field.OnChange)
            field.OnChange(field);
    }
}

// Decides which buffer a field reads and writes, from state_ alone. This is why the same field
// object can show the active row, a row being filtered or a row being calculated. Null means there
// is no record, which readers treat as a null value and WriteFieldData as an error.
uint8_t *TDataSet::GetActiveRecBuf()
{
    switch (state_) {
    case dsBrowse:
        // An empty window still has allocated buffers, so they have to be withheld here or stale
        // bytes would be read as a record.
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    // No empty check is needed: Edit turns into Insert on an empty window, and an inserted row
    // counts as a record.
    case dsInsert:
        return ActiveBuffer();
    case dsCalcFields:
        return calcBuffer_;
    case dsFilter:
        return filterBuffer_ ? filterBuffer_ : GetStateRecordBuffer(dsFilter);
    case dsSetKey:
        return GetStateRecordBuffer(dsSetKey);
    default:
        return nullptr;
    }
}

// Computes the calculated part of the given buffer, which need not be the active row. The state is
// restored on an exception as well; otherwise the dataset would stay in dsCalcFields and keep its
// notifications silenced.
void TDataSet::GetCalcFields(uint8_t *buffer)
{
    if (calcFieldsSize_ == 0)
        return;
    const TDataSetState saved = SetTempState(dsCalcFields);
    try {
        CalculateFields(buffer);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

void TDataSet::CalculateFields(uint8_t *buffer)
{
    // The earlier buffer is kept, so a calculation started during another one hands the outer
    // buffer back when it ends.
    uint8_t *previous = calcBuffer_;
    calcBuffer_ = buffer;
    try {
        // Old values are cleared first, so a field that is skipped below or that the handler
        // leaves alone reads as null and not as the value of an earlier row.
        ClearCalcFields(buffer);
        for (const auto &f : fields_.items_) {
            // A lookup field stays null while its lookup dataset is missing or closed.
            if (f->FieldKind() != fkLookup || !f->LookupDataSet() || !f->LookupDataSet()->Active())
                continue;
            // The key fields are read through calcBuffer_, so they belong to the row being
            // calculated, whichever row is active.
            std::vector<TVariant> keys = FieldValues(f->KeyFields());
            // A record without its key values has nothing to look up.
            if (keys.empty() || std::any_of(keys.begin(), keys.end(), VarIsNull))
                continue;
            const std::vector<TVariant> found =
                f->LookupDataSet()->Lookup(f->LookupKeyFields(), keys, f->LookupResultField());
            f->SetAsVariant(found.empty() ? TVariant{} : found.front());
        }
        // The handler runs after the lookups and can therefore build on their results.
        Fire(OnCalcFields);
    } catch (...) {
        calcBuffer_ = previous;
        throw;
    }
    calcBuffer_ = previous;
}

void TDataSet::ClearCalcFields(uint8_t *buffer)
{
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(calcFieldsSize_));
}

// Without a handler each record is accepted. With one, the fields read from the given buffer while
// it runs, and accept starts as true, so a handler that does nothing keeps the record.
bool TDataSet::FilterRecord(uint8_t *buffer)
{
    if (!OnFilterRecord)
        return true;
    const TDataSetState saved = SetTempState(dsFilter);
    uint8_t *previous = filterBuffer_;
    filterBuffer_ = buffer;
    bool accept = true;
    try {
        OnFilterRecord(*this, accept);
    } catch (...) {
        filterBuffer_ = previous;
        RestoreState(saved);
        throw;
    }
    filterBuffer_ = previous;
    RestoreState(saved);
    return accept;
}

// ---------------------------------------------------------------- state

TDataSetState TDataSet::SetTempState(TDataSetState state)
{
    // Changes state_ without SetState's side effects: the modified flags stay and no event is
    // sent. Each call needs one RestoreState with the returned value, on the exception path too,
    // because NotifySources stays silent while the depth is above zero.
    const TDataSetState old = state_;
    state_ = state;
    ++tempStateDepth_;
    return old;
}

void TDataSet::RestoreState(TDataSetState state)
{
    state_ = state;
    if (tempStateDepth_ > 0)
        --tempStateDepth_;
}

// Entering a different state clears the modified flags of the dataset and its fields, so each edit
// starts unmodified. Setting the current state again keeps the flags and sends nothing.
void TDataSet::SetState(TDataSetState state)
{
    if (state_ == state)
        return;
    state_ = state;
    modified_ = false;
    for (const auto &f : fields_.items_)
        f->modified_ = false;
    DataEvent(deUpdateState);
}

void TDataSet::CheckActive() const
{
    if (state_ == dsInactive)
        DatabaseError(msg::DataSetClosed);
}

void TDataSet::CheckInactive() const
{
    if (state_ != dsInactive)
        DatabaseError(msg::DataSetOpen);
}

void TDataSet::CheckCanModify() const
{
    if (!GetCanModify())
        DatabaseError(msg::DataSetReadOnly);
}

// Runs the operation on the active record and repeats it until it succeeds or the handler gives
// up. Without a handler the action stays daFail and the error goes on to the caller; an action
// other than daFail and daAbort means another try.
void TDataSet::CheckOperation(const std::function<void()> &operation, const TDataSetErrorEvent &onError)
{
    for (;;) {
        try {
            // Inside the loop on purpose: the failed attempt or the handler may have moved the
            // cursor.
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError &e) {
            TDataAction action = daFail;
            if (onError)
                onError(*this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                Abort();
        }
    }
}

// ---------------------------------------------------------------- buffers

int32_t TDataSet::GetRecordSequence(const uint8_t *buffer) const
{
    // Each buffer holds the table record, the calculated fields, a 4-byte sequence number, a flag
    // byte and the bookmark, in that order. With a 100-byte record and 14 calculated bytes, the
    // number starts at 114, the flag at 118 and the bookmark at 119. The number may be unaligned,
    // hence the memcpy.
    int32_t v;
    std::memcpy(&v, buffer + recordSize_ + calcFieldsSize_, 4);
    return v;
}

void TDataSet::SetRecordSequence(uint8_t *buffer, int32_t value) const
{
    std::memcpy(buffer + recordSize_ + calcFieldsSize_, &value, 4);
}

TBookmarkFlag TDataSet::GetBookmarkFlag(const uint8_t *buffer) const
{
    const uint8_t flag = buffer[recordSize_ + calcFieldsSize_ + 4];
    // A byte outside the enumeration is read as bfCurrent, so the switch in SetCurrentRecord gets
    // a value it handles.
    return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TDataSet::SetBookmarkFlag(uint8_t *buffer, TBookmarkFlag flag) const
{
    buffer[recordSize_ + calcFieldsSize_ + 4] = flag;
}

TBookmark TDataSet::GetBookmarkData(const uint8_t *buffer) const
{
    const uint8_t *p = buffer + recordSize_ + calcFieldsSize_ + 5;
    return TBookmark(p, p + bookmarkSize_);
}

void TDataSet::SetBookmarkData(uint8_t *buffer, const TBookmark &bookmark) const
{
    uint8_t *p = buffer + recordSize_ + calcFieldsSize_ + 5;
    // A longer bookmark is cut to bookmarkSize_ and a shorter one is padded with zeros, so no
    // bytes of a previous row's bookmark remain.
    const size_t n = std::min(bookmark.size(), static_cast<size_t>(bookmarkSize_));
    std::memcpy(p, bookmark.data(), n);
    std::memset(p + n, 0, static_cast<size_t>(bookmarkSize_) - n);
}

// One buffer more than the window shows. The row at index recordCount_ is a spare into which the
// next record is read, so it exists even when the window is full and a failed read leaves the
// visible rows alone.
void TDataSet::AllocateBuffers()
{
    buffers_.assign(static_cast<size_t>(bufferCount_ + 1),
                    std::vector<uint8_t>(static_cast<size_t>(RecordBufferSize()), 0));
}

// Empties the window without releasing memory. Both bof_ and eof_ are true, as for a table without
// records, and -1 says that the cursor matches no row.
void TDataSet::ClearBuffers()
{
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// Turns the record just read into row 0 into a window of one row. It clears bof_ and eof_, so
// callers that know they are at an end set the flag afterwards.
void TDataSet::ActivateBuffers()
{
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Takes the buffer at from out of the list and puts it back in at to.
void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to)
        return;
    auto first = buffers_.begin();
    // Rotating keeps the order of the other rows. For rows A B C D, moving 0 to 3 gives B C D A,
    // and moving 3 to 0 gives D A B C. Only the vectors change places, so pointers to their bytes
    // stay usable.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

// Puts the table's cursor on the record a window row stands for. It does nothing when
// currentRecord_ already names that row, so code that moves the cursor by other means has to call
// CursorPosChanged first.
void TDataSet::SetCurrentRecord(int index)
{
    if (currentRecord_ == index)
        return;
    uint8_t *buffer = buffers_[static_cast<size_t>(index)].data();
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
        InternalSetToRecord(buffer);
        break;
    // A row inserted into an empty table or appended at the end has no record of its own to go to;
    // its flag names the end of the table it stands at.
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    }
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos()
{
    if (recordCount_ > 0)
        SetCurrentRecord(activeRecord_);
}

void TDataSet::InternalSetToRecord(uint8_t *buffer) { InternalGotoBookmark(GetBookmarkData(buffer)); }

// Reads the record after the last row into the spare buffer and adds it to the window.
// activeRecord_ is left alone, so once the window is full the active position shows the following
// record.
bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (recordCount_ > 0) {
        SetCurrentRecord(recordCount_ - 1);
        // A record inserted at the end of the window stands where the cursor
        // stands: what follows it is the cursor's own record.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)].data(), mode, true) == grOK;
    if (ok) {
        if (recordCount_ == 0) {
            ActivateBuffers();
        } else if (recordCount_ < bufferCount_) {
            ++recordCount_;
        } else {
            // The full window scrolls: the top row goes to the end and becomes the new spare, and
            // the record just read is now the last visible row.
            MoveBuffer(0, recordCount_);
        }
        currentRecord_ = recordCount_ - 1;
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Mirror of GetNextRecord: reads the record before row 0 and puts it in front.
bool TDataSet::GetPriorRecord()
{
    if (recordCount_ > 0)
        SetCurrentRecord(0);
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)].data(), gmPrior, true) == grOK;
    if (ok) {
        if (recordCount_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(recordCount_, 0);
            if (recordCount_ < bufferCount_) {
                ++recordCount_;
                // The rows moved down by one, so the index follows to keep the same record active.
                // In a full window the index stays and the last row drops into the spare position.
                ++activeRecord_;
            }
        }
        currentRecord_ = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords()
{
    int n = 0;
    while (recordCount_ < bufferCount_ && GetNextRecord())
        ++n;
    return n;
}

int TDataSet::GetPriorRecords()
{
    int n = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord())
        ++n;
    return n;
}

// Rebuilds the window around the record the cursor stands on. Exact insists on that record and
// raises RecordNotFound if it is gone; otherwise the next record is accepted, then the prior one,
// as after a deletion. If none can be read, the window becomes empty.
void TDataSet::Resync(TResyncMode mode)
{
    uint8_t *scratch = buffers_[static_cast<size_t>(recordCount_)].data();
    if (mode.Exact) {
        CursorPosChanged();
        if (GetRecord(scratch, gmCurrent, true) != grOK)
            DatabaseError(msg::RecordNotFound);
    } else if (GetRecord(scratch, gmCurrent, false) != grOK && GetRecord(scratch, gmNext, false) != grOK &&
               GetRecord(scratch, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // The number of rows wanted above the record. Centering in a window of 10 gives (10 - 1) / 2 =
    // 4; otherwise the record keeps its old place on the screen.
    int count = mode.Center ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord())
            --count;
        // Rows are filled in below first, then above, so near the end of the table the window
        // still fills up as far as there are records.
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::UpdateBufferCount()
{
    int wanted = 1;
    for (TDataSource *source : dataSources_)
        for (TDataLink *link : source->links_)
            wanted = std::max(wanted, link->bufferCount_);
    // Before the buffers are allocated only the number is noted; OpenCursor works it out again
    // anyway.
    if (buffers_.empty())
        bufferCount_ = wanted;
    else
        SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int count)
{
    if (count == bufferCount_)
        return;
    if (count < bufferCount_ && recordCount_ > 0) {
        // Keep the rows the links show, starting from the topmost one.
        int delta = activeRecord_;
        for (TDataSource *source : dataSources_)
            for (TDataLink *link : source->links_)
                if (link->active_)
                    delta = std::min(delta, link->firstRecord_);
        // The active row has to stay inside the smaller window. Shrinking to 5 rows with row 7
        // active and a link starting at row 1 gives delta 7 - 5 + 1 = 3, and the active row
        // becomes 4.
        if (activeRecord_ - delta >= count)
            delta = activeRecord_ - count + 1;
        for (int i = 0; i < count && i + delta < recordCount_; ++i)
            MoveBuffer(i + delta, i);
        activeRecord_ -= delta;
        recordCount_ = std::min(recordCount_ - delta, count);
        if (currentRecord_ != -1)
            currentRecord_ -= delta;
        if (currentRecord_ < 0 || currentRecord_ >= recordCount_)
            CursorPosChanged();
        AdjustLinksFirstRecord(-delta);
    }
    // All counters fit the new size by now, so shrinking discards only rows outside the window,
    // and one spare row remains.
    buffers_.resize(static_cast<size_t>(count + 1), std::vector<uint8_t>(static_cast<size_t>(RecordBufferSize()), 0));
    bufferCount_ = count;
    // Only a browsing window is refilled; an insert keeps its window until it ends.
    if (state_ == dsBrowse) {
        GetNextRecords();
        // Rows added on top push the others down, so the links' first rows move by the same number
        // and the controls keep showing the same records.
        AdjustLinksFirstRecord(GetPriorRecords());
        DataEvent(deDataSetChange);
    }
}

void TDataSet::AdjustLinksFirstRecord(int delta)
{
    if (delta == 0)
        return;
    for (TDataSource *source : dataSources_)
        for (TDataLink *link : source->links_)
            if (link->active_)
                link->firstRecord_ = std::max(0, link->firstRecord_ + delta);
}

// ---------------------------------------------------------------- navigation

void TDataSet::First()
{
    // Settles a pending edit first, by Post or Cancel, so a failing post stops the move before the
    // window is cleared.
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    // Set after the reading, because ActivateBuffers cleared it. On an empty table both bof_ and
    // eof_ remain true.
    bof_ = true;
    DataEvent(deDataSetChange);
    Fire(AfterScroll);
}

void TDataSet::Last()
{
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    try {
        InternalLast();
        // Reads the last record into an empty window; the following calls put earlier ones in
        // front and raise activeRecord_ each time, so the last record stays active.
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    Fire(AfterScroll);
}

// Returns how far it really moved, negative for backwards. With the last row of a full window
// active and one more record in the table, MoveBy(2) scrolls once, fails on the second step, sets
// eof_ and returns 1.
int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int moved = 0;
    Fire(BeforeScroll);
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        // Both flags are cleared even if no step succeeds; the loops set the right one again when
        // they run into an end.
        bof_ = false;
        eof_ = false;
        int scrolled = 0;
        try {
            while (distance > 0) {
                if (activeRecord_ < recordCount_ - 1) {
                    ++activeRecord_;
                } else {
                    // Only a full window scrolls when a row is fetched. The sum of these shifts
                    // goes out with deDataSetScroll: negative when the rows moved up, positive
                    // when they moved down.
                    const int shift = recordCount_ < bufferCount_ ? 0 : 1;
                    if (GetNextRecord()) {
                        scrolled -= shift;
                        if (shift == 0)
                            activeRecord_ = recordCount_ - 1;
                    } else {
                        eof_ = true;
                        break;
                    }
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    const int shift = recordCount_ < bufferCount_ ? 0 : 1;
                    if (GetPriorRecord()) {
                        scrolled += shift;
                        activeRecord_ = 0;
                    } else {
                        bof_ = true;
                        break;
                    }
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            DataEvent(deDataSetScroll, nullptr, scrolled);
            throw;
        }
        DataEvent(deDataSetScroll, nullptr, scrolled);
        Fire(AfterScroll);
    }
    return moved;
}

int TDataSet::RecordCount()
{
    CheckActive();
    return GetRecordCount();
}

int TDataSet::GetRecNo()
{
    // During a calculation the number comes from the row being calculated, so OnCalcFields can use
    // it. The result is -1 when there is no row and also for a row not yet posted, which
    // InitRecord numbers -1.
    const uint8_t *buffer = state_ == dsCalcFields ? calcBuffer_ : (IsEmpty() ? nullptr : ActiveBuffer());
    return buffer ? GetRecordSequence(buffer) : -1;
}

int TDataSet::RecNo()
{
    if (!Active())
        return -1;
    return GetRecNo();
}

void TDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    InternalSetRecNo(value);
}

// Moves by the difference of the sequence numbers: from record 5 to 8 is MoveBy(3). Numbers below
// 1 are ignored, and a number past the end stops at the last record.
void TDataSet::InternalSetRecNo(int value)
{
    const int current = RecNo();
    if (current > 0 && value > 0 && value != current)
        MoveBy(value - current);
}

bool TDataSet::BookmarkAvailable() const
{
    // A row being inserted carries another flag than bfCurrent, so it has no bookmark until it is
    // posted.
    return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
           GetBookmarkFlag(buffers_[static_cast<size_t>(activeRecord_)].data()) == bfCurrent;
}

TBookmark TDataSet::Bookmark()
{
    if (!BookmarkAvailable())
        return {};
    return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark &bookmark)
{
    // An empty bookmark, which Bookmark returns when there is no stored record, is ignored and
    // does not even end a pending edit.
    if (bookmark.empty())
        return;
    CheckBrowseMode();
    Fire(BeforeScroll);
    InternalGotoBookmark(bookmark);
    Resync({true, true});
    Fire(AfterScroll);
}

// The base class cannot judge a bookmark and answers no. Until a derived class overrides this,
// RecoverFromFailedInsert returns to the first record.
bool TDataSet::BookmarkValid(const TBookmark &) { return false; }

// Compares the raw bytes in lexicographic order, so the result says whether two bookmarks are
// equal but need not follow the record order. An empty bookmark sorts after a non-empty one.
int TDataSet::CompareBookmarks(const TBookmark &a, const TBookmark &b)
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    // Not exact, because the record may have vanished in the meantime; a neighbour is shown then.
    Resync({});
}

// ---------------------------------------------------------------- editing

void TDataSet::InitRecord(uint8_t *buffer)
{
    // Prepares a blank row. The flag is only a default: Append, and Insert on an empty table,
    // replace it with the end at which the row stands.
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetRecordSequence(buffer, -1);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
    // Keeps the table part of the row that was active before the insert; calculated fields and the
    // bookmark are left out.
    if (IsEmpty())
        priorRecord_.clear();
    else
        priorRecord_.assign(ActiveBuffer(), ActiveBuffer() + recordSize_);
}

void TDataSet::EndInsertAppend()
{
    // The state has to change before OnNewRecord fires, since WriteFieldData refuses a handler's
    // default values in dsBrowse.
    SetState(dsInsert);
    try {
        Fire(OnNewRecord);
    } catch (...) {
        // The new row is given up: the cursor returns to the place it was inserted at, and Resync
        // replaces the window contents with stored records.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Defaults set by OnNewRecord do not count as the user's change.
    modified_ = false;
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
    Fire(AfterScroll);
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    const TBookmark oldCurrent = Bookmark();
    try {
        // The spare buffer becomes the new row in front of the active one, and activeRecord_ now
        // points to it. If the window was full, the old last row becomes the spare.
        MoveBuffer(recordCount_, activeRecord_);
        uint8_t *buffer = ActiveBuffer();
        InitRecord(buffer);
        if (recordCount_ == 0)
            SetBookmarkFlag(buffer, bfBOF);
        else
            SetBookmarkData(buffer, oldCurrent);
        if (recordCount_ < bufferCount_)
            ++recordCount_;
        InternalInsert();
    } catch (...) {
        RecoverFromFailedInsert(oldCurrent);
        throw;
    }
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    const TBookmark oldCurrent = Bookmark();
    try {
        ClearBuffers();
        uint8_t *buffer = buffers_[0].data();
        InitRecord(buffer);
        // This flag makes GetPriorRecords below work: positioning on the row calls InternalLast,
        // and the records read backwards from there fill the window above it. In a window of 5 the
        // new row ends at index 4, below up to four last records.
        SetBookmarkFlag(buffer, bfEOF);
        recordCount_ = 1;
        bof_ = false;
        GetPriorRecords();
        InternalInsert();
    } catch (...) {
        RecoverFromFailedInsert(oldCurrent);
        throw;
    }
    EndInsertAppend();
}

// The window was already rearranged for the new record: rebuild it around the
// record that was current, so the controls do not show a half-made row.
void TDataSet::RecoverFromFailedInsert(const TBookmark &oldCurrent)
{
    try {
        CursorPosChanged();
        if (!oldCurrent.empty() && BookmarkValid(oldCurrent)) {
            InternalGotoBookmark(oldCurrent);
            Resync({true, true});
        } else {
            ClearBuffers();
            InternalFirst();
            GetNextRecord();
            GetNextRecords();
            DataEvent(deDataSetChange);
        }
    } catch (...) {
        ClearBuffers(); // the first failure is the one worth reporting
    }
}

// Does nothing if an edit is already under way, and turns into an insert when there is no record
// to edit. State and events follow only after InternalEdit has succeeded, so a refused edit leaves
// the dataset browsing.
void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

// Stops at the first missing value, after asking for the focus on that field. Read-only and
// calculated fields are passed over, because the user could not fill them in.
void TDataSet::CheckRequiredFields()
{
    for (const auto &f : fields_.items_) {
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
            f->FocusControl();
            DatabaseErrorFmt(msg::FieldRequired, {f->DisplayName()});
        }
    }
}

void TDataSet::Post()
{
    // Collects what the controls still hold before anything is checked. It raises NotEditing
    // outside an edit, insert or key state, so Post cannot be called while browsing.
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    // Runs before BeforePost, so a required value has to be there already; filling it in that
    // handler comes too late.
    CheckRequiredFields();
    Fire(BeforePost);
    // If this fails, the state is still dsEdit or dsInsert and the typed values remain in the
    // buffer for another try.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    // Remembered now, because SetState below changes state_. Only giving up an insert moves to
    // another record, so only then do the scroll events fire.
    const bool scrolls = state_ == dsInsert;
    if (scrolls)
        Fire(BeforeScroll);
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterCancel);
    if (scrolls)
        Fire(AfterScroll);
}

void TDataSet::Delete()
{
    CheckActive();
    // A record still being inserted is not in the table, so deleting it just means cancelling.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0)
        DatabaseError(msg::DataSetEmpty);
    CheckCanModify();
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    // The cursor stands where the deleted record was; the loose Resync takes the next record, or
    // the prior one if the last was deleted.
    Resync({});
    Fire(AfterDelete);
    Fire(AfterScroll);
}

void TDataSet::UpdateRecord()
{
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(msg::NotEditing);
    DataEvent(deUpdateRecord);
}

// Ends whatever is under way, so that the caller may move the window. It may raise an error from
// Post, in which case the edit stays open and the caller's move does not happen.
void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // Has to come before the test of modified_: text still sitting in a control reaches its
        // field only now and sets the flag.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::SetFiltered(bool value)
{
    if (filtered_ == value)
        return;
    if (Active()) {
        // The pending edit is settled under the old filter setting; First then reloads the window
        // under the new one.
        CheckBrowseMode();
        filtered_ = value;
        First();
    } else {
        filtered_ = value;
    }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField &field, TBlobStreamMode)
{
    // The base class has no blob storage; a derived class that supports blobs has to override
    // this.
    DatabaseErrorFmt(msg::FieldAccessError, {field.DisplayName(), "Blob"});
}

// ---------------------------------------------------------------- search

std::string TDataSet::FoldCase(std::string_view text) const
{
    // Upper-cases single bytes of Windows-1252 text. Letters from 0xE0 to 0xFE lie 0x20 above
    // their capitals, so 0xE9 becomes 0xC9; 0xF7 is left out because it is the division sign.
    std::string out(text);
    for (char &ch : out) {
        uint8_t b = static_cast<uint8_t>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
            b = static_cast<uint8_t>(b - 0x20);
        else if (b == 0x9A || b == 0x9C || b == 0x9E) // s, oe, z with caron / ligature
            b = static_cast<uint8_t>(b - 0x10);
        else if (b == 0xFF) // y with diaeresis
            b = 0x9F;
        ch = static_cast<char>(b);
    }
    return out;
}

// Compares the record in the current state's buffer with one value per field; all pairs must
// match. The two lists must have the same length, which LocateRecord checks beforehand.
bool TDataSet::RecordMatches(const std::vector<TField *> &fields, const std::vector<TVariant> &values,
                             TLocateOptions options) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField &f = *fields[i];
        const TVariant &v = values[i];
        // A null value matches only a null field, and a null field matches nothing else, not even
        // an empty string.
        if (VarIsNull(v)) {
            if (!f.IsNull())
                return false;
            continue;
        }
        if (f.IsNull())
            return false;
        // One text side is enough for a comparison as text, so the string "12" can be matched
        // against an integer field.
        if (IsStringType(f.DataType()) || f.IsBlob() || std::holds_alternative<std::string>(v)) {
            std::string have = f.AsString();
            std::string want = VarToStr(v);
            if (options.CaseInsensitive) {
                have = FoldCase(have);
                want = FoldCase(want);
            }
            // Partial keys apply to string fields only: "App" then finds "Apple", while "Apple"
            // does not find "App". Blobs and numbers have to match in full.
            const bool partial = options.PartialKey && IsStringType(f.DataType());
            if (partial ? have.compare(0, want.size(), want) != 0 || have.size() < want.size() : have != want)
                return false;
        } else if (const bool *b = std::get_if<bool>(&v)) {
            if (f.AsBoolean() != *b)
                return false;
        } else {
            const double want =
                std::holds_alternative<int64_t>(v) ? static_cast<double>(std::get<int64_t>(v)) : std::get<double>(v);
            if (f.AsFloat() != want)
                return false;
        }
    }
    return true;
}

// Scans from the first record and leaves the cursor on the first match, without touching the
// visible window. The caller decides whether to follow it with Resync, as Locate does, or just to
// read the record, as Lookup does.
bool TDataSet::LocateRecord(std::string_view keyFields, const std::vector<TVariant> &keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    // The scan moves the cursor away from the row currentRecord_ names, so that link is cut
    // beforehand.
    CursorPosChanged();
    const std::vector<TField *> fields = GetFieldList(keyFields);
    if (fields.empty())
        DatabaseError(msg::FieldNameMissing);
    if (fields.size() != keyValues.size())
        DatabaseError(msg::FieldValueCount);
    uint8_t *buffer = TempBuffer();
    // In dsFilter the fields read from filterBuffer_, so RecordMatches sees the record just
    // fetched and not the active row. The controls hear nothing of the scan.
    const TDataSetState saved = SetTempState(dsFilter);
    filterBuffer_ = buffer;
    bool found = false;
    try {
        InternalFirst();
        while (GetRecord(buffer, gmNext, true) == grOK) {
            if (RecordMatches(fields, keyValues, options)) {
                found = true;
                break;
            }
        }
    } catch (...) {
        filterBuffer_ = nullptr;
        RestoreState(saved);
        throw;
    }
    filterBuffer_ = nullptr;
    RestoreState(saved);
    return found;
}

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TVariant> &keyValues, TLocateOptions options)
{
    CheckActive();
    // Fires before the result is known; after an unsuccessful search no AfterScroll follows, and
    // the window still shows the same records.
    Fire(BeforeScroll);
    const bool found = LocateRecord(keyFields, keyValues, options);
    if (found) {
        Resync({true, true});
        Fire(AfterScroll);
    }
    return found;
}

// Fetches values of a matching record while the active row stays where it is. The result has one
// entry per result field, left empty when nothing matches, so CalculateFields can take the first
// entry either way.
std::vector<TVariant> TDataSet::Lookup(std::string_view keyFields, const std::vector<TVariant> &keyValues,
                                       std::string_view resultFields)
{
    CheckActive();
    const std::vector<TField *> results = GetFieldList(resultFields);
    std::vector<TVariant> out(results.size());
    if (!LocateRecord(keyFields, keyValues, loNone))
        return out;
    const TDataSetState saved = SetTempState(dsCalcFields);
    uint8_t *previous = calcBuffer_;
    // The matching record is still in the temporary buffer the search used, so it has to be read
    // before anything else reuses that buffer.
    calcBuffer_ = TempBuffer();
    try {
        for (size_t i = 0; i < results.size(); ++i)
            out[i] = results[i]->AsVariant();
    } catch (...) {
        calcBuffer_ = previous;
        RestoreState(saved);
        throw;
    }
    calcBuffer_ = previous;
    RestoreState(saved);
    return out;
}

// ---------------------------------------------------------------- notification

void TDataSet::DataEvent(TDataEvent event, TField *field, int info)
{
    // A changed table field marks the record as modified, which makes CheckBrowseMode post and not
    // cancel. The calculated fields are brought up to date before the controls are told, so they
    // show the new results at once.
    if (event == deFieldChange && field) {
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)
            modified_ = true;
        if (AutoCalcFields && (state_ == dsEdit || state_ == dsInsert))
            GetCalcFields(ActiveBuffer());
    }
    NotifySources(event, field, info);
}

void TDataSet::NotifySources(TDataEvent event, TField *field, int info)
{
    if (tempStateDepth_ > 0)
        return;
    // Between disabling and enabling, state and data changes are only remembered. Many events
    // shrink to two flags, which EnableControls turns into at most two notifications.
    if (disableCount_ > 0) {
        switch (event) {
        case deUpdateRecord:
        case deCheckBrowseMode:
        case deFocusControl:
            break; // the controls' pending edits must still be collected
        case deUpdateState:
            stateChangedWhileDisabled_ = true;
            return;
        default:
            dataChangedWhileDisabled_ = true;
            return;
        }
    }
    // An event handler may attach or detach sources. The loop runs over a copy, and the search
    // skips sources that an earlier handler has removed.
    for (TDataSource *source : std::vector<TDataSource *>(dataSources_)) {
        if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
            continue;
        source->DataEvent(event, field, info);
    }
}

void TDataSet::EnableControls()
{
    // Calls nest: only the one that brings the count to zero reports the changes, and a surplus
    // call is ignored.
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    const bool state = stateChangedWhileDisabled_;
    const bool data = dataChangedWhileDisabled_;
    // Reset before notifying, so changes made by the handlers are not mixed up with those already
    // taken over.
    stateChangedWhileDisabled_ = dataChangedWhileDisabled_ = false;
    if (state)
        NotifySources(deUpdateState, nullptr, 0);
    if (state || data)
        NotifySources(deDataSetChange, nullptr, 0);
}

void TDataSet::AddDataSource(TDataSource *source)
{
    dataSources_.push_back(source);
    // The new source's links may want more rows than the window has, so its size is worked out
    // again; removing a source can shrink it in the same way.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource *source)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
    UpdateBufferCount();
}

// Follows the chain from this dataset's master source to that source's dataset and on to its
// master, looking for the given source. A hit means that linking to it would close a circle.
bool TDataSet::IsLinkedTo(const TDataSource *source) const
{
    const TDataSource *s = GetDataSource();
    // A chain longer than this is a cycle already.
    for (int depth = 0; s && depth < 64; ++depth) {
        if (s == source)
            return true;
        if (!s->DataSet())
            break;
        s = s->DataSet()->GetDataSource();
    }
    return false;
}

} // namespace platform
