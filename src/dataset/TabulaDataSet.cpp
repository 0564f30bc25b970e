/*
 * Implements a dataset on top of an engine cursor, which lives in cursor_ from InternalOpen to
 * InternalClose and serves record fetching, field conversion, editing, key search, locating and
 * BLOB access. Field reads and writes can be pointed away from the current row by a temporary
 * dataset state: dsSetKey sends them to the key image in activeKey_, dsFilter to the record in
 * scratch_. The same conversion code thus serves rows, search keys and looked-up records. Searches
 * move cursor_ itself and report that through CursorPosChanged; the window of displayed rows
 * follows only when Resync is called.
 */
#include "dataset/TabulaDataSet.h"

#include <algorithm>
#include <cstring>

#include "dataset/DatasetConsts.h"
#include "dataset/FieldTypeMap.h"
#include "dataset/ShownFields.h"
#include "dataset/TabulaBlobStream.h"
#include "dataset/TabulaSession.h"
#include "engine/DataTable.h"
#include "engine/Locate.h"
#include "errors/EngineError.h"
#include "os/Locale.h"
#include "dataaccess/DataConsts.h"
#include "storage/FieldCodec.h"
#include "storage/Record.h"

namespace tabula {

using namespace platform;

namespace {

// Every native value the engine stores fits: strings and bytes are at most
// 250 long, plus the terminator.
constexpr size_t kNativeRoom = 256;

// A varbytes slot of N bytes starts with the value's 2-byte length, so it
// holds N - 2 bytes of value.
size_t VarBytesRoom(const tabula::TFieldDef &def) { return def.Size > 2 ? size_t(def.Size) - 2 : 0; }
// The length is stored low byte first: bytes 0x05 and 0x01 give 261.
size_t VarBytesLength(const uint8_t *native) { return size_t(native[0]) | size_t(native[1]) << 8; }

} // namespace

TTabulaDataSet::TTabulaDataSet() = default;

TTabulaDataSet::~TTabulaDataSet()
{
    // Derived parts are already gone here, so virtual calls such as CursorClosed no longer reach
    // their overrides. A derived class that needs them has to close in its own destructor, as
    // TTabulaDBDataSet does. An exception must not leave a destructor, hence the empty handler.
    try {
        Close();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- open, close

void TTabulaDataSet::InternalOpen()
{
    // Outside the try block: if CreateCursor itself throws, CursorClosed is not called. Only
    // failures after it run the handler below.
    cursor_ = CreateCursor();
    try {
        cursor_->Open();
        // Room for the longest key any index of the table could make the
        // bookmark, so an index switch keeps the buffers.
        const TIndexFile &idx = cursor_->Table()->IndexFile();
        // The result is at least 4. A bookmark of 12 bytes with index key lengths of 8, 30 and 22
        // gives 30. The loop includes its upper bound, because slot 0 comes in addition to the
        // secondary slots.
        int room = std::max(4, int(cursor_->BookmarkSize()));
        for (int slot = 0; slot <= idx.SecondaryCount(); ++slot)
            room = std::max(room, int(idx.Header().KeyLength(slot)));
        SetBookmarkSize(room);
        ReadIndexInfo();
        // Each key image is as large as a record, so that fields can be written into it at the
        // same offsets as in a real record.
        for (TKeyBuffer &k : keyBuffers_) {
            k.Image.assign(cursor_->RecordSize(), 0);
            k.Modified = false;
            k.FieldCount = 0;
        }
    } catch (...) {
        // The cursor is destroyed before CursorClosed, since an override of that call may give
        // back the database the cursor works on.
        cursor_.reset();
        CursorClosed();
        throw;
    }
}

void TTabulaDataSet::InternalClose()
{
    // The helper cursors made by Locate and FieldTextAt are clones of cursor_ and go before it.
    locateCursor_.reset();
    rowCursor_.reset();
    activeKey_ = nullptr;
    // Moving the pointer out makes cursor_ null before Close runs, so the dataset no longer offers
    // a cursor that is being closed. CursorClosed follows the cursor's destruction whether or not
    // Close throws.
    std::unique_ptr<TDataCursor> cursor = std::move(cursor_);
    try {
        if (cursor)
            cursor->Close();
    } catch (...) {
        cursor.reset();
        CursorClosed();
        throw;
    }
    cursor.reset();
    CursorClosed();
}

void TTabulaDataSet::ReadIndexInfo()
{
    indexFields_.clear();
    indexFieldCount_ = 0;
    indexCaseInsensitive_ = false;
    indexKeyLength_ = 0;
    // In record-number order the field count stays 0. SetKeyFields then refuses to work, and
    // LocateOnCursor cannot use the main cursor's order for a key search.
    if (cursor_->RecordNumberOrder())
        return;
    const TIndexDescriptor d = cursor_->Table()->IndexFile().Descriptor(cursor_->IndexNumber());
    const int n = std::min<int>(d.FieldCount, kMaxKeyFields);
    for (int i = 0; i < n; ++i)
        indexFields_.push_back(d.FieldNumbers[size_t(i)]);
    indexFieldCount_ = n;
    indexCaseInsensitive_ = d.CaseInsensitive;
    indexKeyLength_ = d.KeyLength;
}

void TTabulaDataSet::FieldDefsFromCursor(TDataCursor &cursor)
{
    TFieldDefs &defs = FieldDefs();
    defs.Clear();
    for (const TShownField &shown : ShownFields(cursor.FieldDefs())) {
        const tabula::TFieldDef &e = *shown.Def;
        const TFieldType type = shown.Type;
        int size = 0;
        // Size has two meanings here: the engine's field size for strings and byte fields, the
        // number of decimals for BCD. Other types get 0.
        if (type == ftString || type == ftBytes || type == ftVarBytes)
            size = e.Size;
        else if (type == ftBCD)
            size = e.Decimals;
        platform::TFieldDef &def = defs.Add(shown.Name, type, size, e.Required);
        // EngineDef finds the engine's definition through this number later, so it must be the
        // engine's own field number and not the position in this list.
        def.FieldNo = e.FieldNumber;
        if (type == ftBCD)
            def.Precision = 20;
        // The engine gives an auto-increment field the record's own ID.
        def.ReadOnly = type == ftAutoInc;
    }
}

void TTabulaDataSet::InternalInitFieldDefs() { FieldDefsFromCursor(*cursor_); }

void TTabulaDataSet::InternalFieldsBound()
{
    if (!AutoDisplayLabels)
        return;
    for (const auto &f : Fields()) {
        // A number of 0 or below has no engine field behind it, so there is no description to
        // fetch.
        if (f->FieldNo() <= 0)
            continue;
        const std::string &description = cursor_->FieldDef(uint16_t(f->FieldNo())).Description;
        if (!description.empty())
            f->SetDisplayLabel(description);
    }
}

// ---------------------------------------------------------------- reading

TGetResult TTabulaDataSet::GetRecord(uint8_t *buffer, TGetMode mode, bool doCheck)
{
    // Each pass fetches one record, and only a rejection by the filter starts another. The loop
    // therefore ends at an accepted record, at either end of the table or on an error. Reaching an
    // end is an ordinary result and never raises, even with doCheck set.
    for (;;) {
        uint16_t status = err::None;
        switch (mode) {
        case gmCurrent:
            status = cursor_->GetCurrent(buffer, false);
            break;
        case gmNext:
            status = cursor_->GetNext(buffer);
            break;
        case gmPrior:
            status = cursor_->GetPrior(buffer);
            break;
        }
        if (status == err::BeginningOfFile)
            return grBOF;
        if (status == err::EndOfFile)
            return grEOF;
        if (status != err::None) {
            if (doCheck)
                RaiseEngineErrorCode(status);
            return grError;
        }
        SetRecordSequence(buffer, cursor_->RecordNumber());
        SetBookmarkFlag(buffer, bfCurrent);
        // Kept between records: one allocation per table, not per record.
        bookmark_.resize(size_t(BookmarkSize()));
        cursor_->GetBookmark(bookmark_.data());
        SetBookmarkData(buffer, bookmark_);
        // Calculated fields are filled in before FilterRecord runs, so that a filter can test them
        // too.
        GetCalcFields(buffer);
        if (!Filtered() || FilterRecord(buffer))
            return grOK;
        // A rejected current record hands over to the one after it.
        if (mode == gmCurrent)
            mode = gmNext;
    }
}

void TTabulaDataSet::InternalGotoBookmark(const TBookmark &bookmark)
{
    // The cursor receives a bare pointer without a length. A bookmark shorter than BookmarkSize is
    // therefore padded with zeros in a copy, or the cursor could read past its end.
    TBookmark b(bookmark);
    b.resize(size_t(BookmarkSize()), 0);
    if (!cursor_->GotoBookmark(b.data(), false))
        DatabaseError(msg::RecordNotFound);
}

bool TTabulaDataSet::BookmarkValid(const TBookmark &bookmark)
{
    if (!IsCursorOpen() || bookmark.empty())
        return false;
    TBookmark b(bookmark);
    b.resize(size_t(BookmarkSize()), 0);
    // The test really moves the cursor, so the position is reported as changed whether or not the
    // record was found.
    const bool ok = cursor_->GotoBookmark(b.data(), false);
    CursorPosChanged();
    return ok;
}

int TTabulaDataSet::CompareBookmarks(const TBookmark &a, const TBookmark &b)
{
    // An empty bookmark sorts after a filled one: empty against filled gives 1, filled against
    // empty gives -1, and two empty ones are equal.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    if (!IsCursorOpen())
        return TDataSet::CompareBookmarks(a, b);
    TBookmark x(a), y(b);
    x.resize(size_t(BookmarkSize()), 0);
    y.resize(size_t(BookmarkSize()), 0);
    const int c = cursor_->CompareBookmarks(x.data(), y.data());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int TTabulaDataSet::GetRecordCount() { return cursor_ ? cursor_->RecordCount() : 0; }

void TTabulaDataSet::InternalSetRecNo(int value)
{
    DoBeforeScroll();
    cursor_->MoveToOrdinal(value);
    CursorPosChanged();
    Resync({false, true});
    DoAfterScroll();
}

void TTabulaDataSet::InternalRefresh() { cursor_->Refresh(); }

// ---------------------------------------------------------------- field values

const tabula::TFieldDef &TTabulaDataSet::EngineDef(const TField &field) const
{
    // A closed cursor or a field without an engine number raises here, so callers can use the
    // returned definition unchecked.
    if (!cursor_ || field.FieldNo() <= 0)
        DatabaseErrorFmt(msg::FieldNotFound, {field.FieldName()});
    return cursor_->FieldDef(uint16_t(field.FieldNo()));
}

bool TTabulaDataSet::GetFieldData(const TField &field, const uint8_t *recordBuffer, void *out)
{
    const tabula::TFieldDef &def = EngineDef(field);
    const size_t length = cursor_->RecordSize();
    // For a BLOB only the null marker in the slot is examined and out is left untouched; the
    // contents travel through streams.
    if (def.IsBlob()) {
        if (def.Offset >= length)
            RaiseEngineError(err::RecordsCorrupt, cursor_->TableName(), def.Name);
        return recordBuffer[def.Offset] != kFieldNull;
    }
    std::array<uint8_t, kNativeRoom> native{};
    // FetchFieldValue is not told how large its target is, so a definition wider than the local
    // buffer has to be refused before the call.
    if (NativeValueSize(def) > native.size())
        RaiseEngineError(err::InvalidFieldDef, cursor_->TableName(), def.Name);
    if (!FetchFieldValue(recordBuffer, length, def, native.data()))
        return false;
    // With a slot of 20 bytes there is room for 18. A stored length of 300 is then replaced by 18,
    // written as the bytes 18 and 0.
    if (def.FieldType == ft::VarBytes && VarBytesLength(native.data()) > VarBytesRoom(def)) {
        // A damaged length: the value is what the slot holds, nothing invented.
        native[0] = uint8_t(VarBytesRoom(def));
        native[1] = uint8_t(VarBytesRoom(def) >> 8);
    }
    // Callers that only want to know whether the field is null pass no output buffer. Otherwise
    // the field's own size rules: a longer buffer is zero-filled after the value, a shorter one
    // receives a cut value.
    if (out) {
        const size_t size = size_t(field.DataSize());
        std::memset(out, 0, size);
        std::memcpy(out, native.data(), std::min(size, NativeValueSize(def)));
    }
    return true;
}

std::optional<std::string_view> TTabulaDataSet::GetFieldView(const TField &field, const uint8_t *recordBuffer)
{
    const tabula::TFieldDef &def = EngineDef(field);
    // A string slot holds the characters up to a zero byte, as the native
    // value does; anything else is converted by GetFieldData.
    if (def.FieldType != ft::String || def.ValueOffset() + def.PhysicalLength > cursor_->RecordSize())
        return std::nullopt;
    // Null gives an empty view, which is still an answer; nullopt instead tells the caller to use
    // GetFieldData.
    if (recordBuffer[def.Offset] == kFieldNull)
        return std::string_view();
    const char *text = reinterpret_cast<const char *>(recordBuffer + def.ValueOffset());
    // The view points into recordBuffer and is good only while that buffer keeps this record. A
    // value that fills its slot has no zero byte, so the search for one is bounded by the slot's
    // length.
    return std::string_view(text, strnlen(text, def.PhysicalLength));
}

bool TTabulaDataSet::GetBlobValue(const TField &field, const uint8_t *recordBuffer, std::string &out)
{
    // A value written in this edit lives in its open stream's buffer.
    if (field.Modified() || !cursor_ || field.FieldNo() <= 0)
        return false;
    const tabula::TFieldDef &def = EngineDef(field);
    return def.IsBlob() && cursor_->ReadClosedBlob(def.FieldNumber, recordBuffer, out);
}

void TTabulaDataSet::SetFieldData(TField &field, uint8_t *recordBuffer, const void *data)
{
    const tabula::TFieldDef &def = EngineDef(field);
    if (def.IsBlob())
        return; // BLOB values travel through their streams
    TFieldStoreOptions options;
    options.LanguageID = cursor_->LanguageID();
    options.SortID = cursor_->SortID();
    // A null pointer means the field is to become null, which is stored by passing no value on.
    if (!data) {
        StoreFieldValue(recordBuffer, cursor_->RecordSize(), def, nullptr, options);
        return;
    }
    std::array<uint8_t, kNativeRoom> native{};
    if (NativeValueSize(def) > native.size())
        RaiseEngineError(err::InvalidFieldDef, cursor_->TableName(), def.Name);
    // Too long a value is refused, not cut: in a slot of 20 bytes a length prefix of 18 passes and
    // 19 raises, with both figures in the message. The prefix is read only if the field's data has
    // at least the 2 bytes it takes.
    if (def.FieldType == ft::VarBytes && field.DataSize() >= 2 &&
        VarBytesLength(static_cast<const uint8_t *>(data)) > VarBytesRoom(def))
        DatabaseErrorFmt(dmsg::ValueTooLong,
                         {field.DisplayName(), std::to_string(VarBytesLength(static_cast<const uint8_t *>(data))),
                          std::to_string(VarBytesRoom(def))});
    std::memcpy(native.data(), data, std::min(size_t(field.DataSize()), NativeValueSize(def)));
    StoreFieldValue(recordBuffer, cursor_->RecordSize(), def, native.data(), options);
}

uint8_t *TTabulaDataSet::GetStateRecordBuffer(TDataSetState state)
{
    // Gives fields their buffer in the two redirected states. The scratch record is offered only
    // while WithScratchRecord is running, so a leftover record is not read by accident.
    switch (state) {
    case dsSetKey:
        return activeKey_ ? activeKey_->Image.data() : nullptr;
    case dsFilter:
        return scratchActive_ ? scratch_.data() : nullptr;
    default:
        return nullptr;
    }
}

void TTabulaDataSet::CheckFieldWrite(const TField &field)
{
    if (State() != dsSetKey)
        return;
    // While a key is being entered, only fields of the current index may be assigned. With an
    // index on fields 3 and 5, writing to field 4 raises.
    for (int i = 0; i < indexFieldCount_; ++i)
        if (indexFields_[size_t(i)] == field.FieldNo())
            return;
    DatabaseErrorFmt(msg::NotIndexField, {field.DisplayName()});
}

bool TTabulaDataSet::GetCanModify() const { return cursor_ && !cursor_->ReadOnly(); }

std::string TTabulaDataSet::FoldCase(std::string_view text) const
{
    if (!cursor_)
        return TDataSet::FoldCase(text);
    // Folding goes byte by byte through the map of the table's code page, so the text keeps its
    // length.
    const std::array<uint8_t, 256> &upper = UpperCaseMap(cursor_->TextCodePage());
    std::string out(text);
    for (char &c : out)
        c = char(upper[uint8_t(c)]);
    return out;
}

TVariant TTabulaDataSet::OldValue(const TField &field)
{
    CheckActive();
    if (field.Calculated() || State() == dsInsert || IsEmpty())
        return {};
    // The cursor is put back on the active record first. The record is then read anew from it,
    // because the active buffer may already hold the values of the current edit.
    UpdateCursorPos();
    std::vector<uint8_t> record(size_t(RecordBufferSize()), 0);
    const uint16_t status = cursor_->GetCurrent(record.data(), false);
    if (status != err::None)
        RaiseEngineErrorCode(status);
    const tabula::TFieldDef &def = EngineDef(field);
    if (def.IsBlob()) {
        if (def.ValueOffset() + kBlobSlotValueSize > cursor_->RecordSize())
            RaiseEngineError(err::InvalidBlobField, cursor_->TableName(), def.Name);
        if (record[def.Offset] == kFieldNull)
            return {};
        // The copy's own handle on the stored value, whatever this edit did.
        CheckEngineErrorCode(cursor_->OpenBlob(def.FieldNumber, record.data(), TBlobOpenMode::Read));
        int64_t size = 0;
        std::string bytes;
        // From here on errors are collected in result and raised only after CloseBlob, since
        // raising at once would leave the value open.
        uint16_t result = cursor_->BlobSize(def.FieldNumber, record.data(), size);
        if (result == err::None) {
            bytes.resize(size_t(size));
            int64_t got = 0;
            result = cursor_->ReadBlob(def.FieldNumber, record.data(), 0, size,
                                       reinterpret_cast<uint8_t *>(bytes.data()), got);
            // The whole value was asked for, so meeting its end is a success. The string is then
            // cut to what arrived: a size of 500 with 480 bytes read leaves 480.
            if (result == err::EndOfBlob)
                result = err::None;
            bytes.resize(size_t(std::max<int64_t>(got, 0)));
        }
        cursor_->CloseBlob(def.FieldNumber, record.data());
        CheckEngineErrorCode(result);
        return bytes;
    }
    // The record changes places with scratch_, where the field can read it and apply its own
    // conversion.
    std::swap(scratch_, record);
    TVariant value;
    WithScratchRecord([&] { value = field.AsVariant(); });
    return value;
}

std::string TTabulaDataSet::FieldTextAt(int ordinal, const TField &field)
{
    if (!IsCursorOpen() || field.IsBlob())
        return {};
    // A clone moves in place of cursor_, so the dataset keeps its position. It is made on first
    // use and kept for later calls until InternalClose.
    if (!rowCursor_)
        rowCursor_ = cursor_->Clone();
    rowCursor_->MoveToOrdinal(ordinal);
    std::vector<uint8_t> record(size_t(RecordBufferSize()), 0);
    if (rowCursor_->GetCurrent(record.data(), false) != err::None)
        return {};
    // Read through the field from a scratch record, as OldValue does, so
    // that the text is what the field itself would give.
    std::swap(scratch_, record);
    std::string text;
    WithScratchRecord([&] { text = field.AsString(); });
    return text;
}

void TTabulaDataSet::WithScratchRecord(const std::function<void()> &work)
{
    // The caller fills scratch_ beforehand. State and flag are put back on both ways out;
    // otherwise fields would go on using the scratch record after an exception.
    const TDataSetState saved = SetTempState(dsFilter);
    scratchActive_ = true;
    try {
        work();
    } catch (...) {
        scratchActive_ = false;
        RestoreState(saved);
        throw;
    }
    scratchActive_ = false;
    RestoreState(saved);
}

// ---------------------------------------------------------------- editing

void TTabulaDataSet::InternalInitRecord(uint8_t *buffer)
{
    cursor_->InitNewRecord(buffer);
    const std::vector<uint8_t> &prior = PriorRecordImage();
    if (!CopyOnAppend || prior.size() < cursor_->RecordSize())
        return;
    // The copy starts behind the header, so the new record keeps the header InitNewRecord gave it.
    std::memcpy(buffer + kRecordHeaderSize, prior.data() + kRecordHeaderSize,
                cursor_->RecordSize() - kRecordHeaderSize);
    // A copied BLOB slot would make two records share one block chain.
    for (const tabula::TFieldDef &def : cursor_->FieldDefs()) {
        if (def.IsBlob() && def.HasSlot() && def.ValueOffset() + kBlobSlotValueSize <= cursor_->RecordSize()) {
            buffer[def.Offset] = kFieldNull;
            std::memset(buffer + def.ValueOffset(), 0, kBlobSlotValueSize);
        }
    }
}

void TTabulaDataSet::InternalEdit()
{
    // Fetches the record again, so the edit starts from its stored contents and not from what the
    // window loaded earlier. The true argument differs from the plain reads above; its counterpart
    // is UnlockCurrent in InternalCancel.
    const uint16_t status = cursor_->GetCurrent(ActiveBuffer(), true);
    if (status != err::None)
        RaiseEngineErrorCode(status);
}

void TTabulaDataSet::InternalPost()
{
    if (State() == dsInsert)
        cursor_->InsertRecord(ActiveBuffer(), true);
    else
        cursor_->ModifyRecord(ActiveBuffer(), true, true);
}

void TTabulaDataSet::InternalCancel()
{
    // BLOB contents written in this edit were never posted: drop them.
    cursor_->BlobValues().CloseAll();
    if (State() == dsEdit)
        cursor_->UnlockCurrent();
}

void TTabulaDataSet::InternalDelete() { cursor_->DeleteRecord(ActiveBuffer(), true); }

void TTabulaDataSet::Post()
{
    // Entering a key is not a record edit: Post keeps the key buffer as entered and Cancel brings
    // back the saved one, without touching the table.
    if (State() == dsSetKey) {
        PostKeyBuffer(true);
        return;
    }
    TDataSet::Post();
}

void TTabulaDataSet::Cancel()
{
    if (State() == dsSetKey) {
        PostKeyBuffer(false);
        return;
    }
    TDataSet::Cancel();
}

void TTabulaDataSet::SetFiltered(bool value)
{
    // Filter text cannot be evaluated here, so filtering can be switched on only while Filter is
    // empty.
    if (value && !Filter.empty())
        DatabaseError(dmsg::FilterTextUnsupported);
    TDataSet::SetFiltered(value);
}

// ---------------------------------------------------------------- key buffers

void TTabulaDataSet::InitKeyBuffer(TKeyBuffer &buffer)
{
    // Zeroes the image in place, which keeps the size InternalOpen gave it.
    std::fill(buffer.Image.begin(), buffer.Image.end(), uint8_t(0));
    buffer.Modified = false;
    buffer.FieldCount = 0;
}

TField &TTabulaDataSet::IndexField(int i) const
{
    if (i < 0 || i >= indexFieldCount_)
        DatabaseError(msg::FieldIndexError);
    const uint16_t fieldNo = indexFields_[size_t(i)];
    for (const auto &f : Fields())
        if (f->FieldNo() == fieldNo)
            return *f.get();
    // Reached when the index uses a field for which the dataset has no field object, so the name
    // has to come from the engine's definition.
    DatabaseErrorFmt(msg::IndexFieldMissing, {cursor_->FieldDef(fieldNo).Name});
}

void TTabulaDataSet::SetKeyFields(TKeyIndex index, const std::vector<TVariant> &values)
{
    if (indexFieldCount_ == 0)
        DatabaseError(msg::NoFieldIndexes);
    TKeyBuffer &key = keyBuffers_[index];
    TKeyBuffer *previous = activeKey_;
    const bool wasModified = Modified();
    std::vector<TField *> written;
    activeKey_ = &key;
    const TDataSetState saved = SetTempState(dsSetKey);
    // The key is filled without the dataset visibly entering key entry, so the state, the active
    // key and the modified flags are put back on success and on failure alike.
    auto restore = [&] {
        RestoreState(saved);
        activeKey_ = previous;
        SetModified(wasModified);
        for (TField *f : written)
            f->SetModified(false);
    };
    try {
        InitKeyBuffer(key);
        for (size_t i = 0; i < values.size(); ++i) {
            // One value too many raises here. With two index fields, the third value asks for
            // IndexField(2); the key's FieldCount is then still 0 from InitKeyBuffer.
            TField &f = IndexField(int(i));
            written.push_back(&f);
            if (VarIsNull(values[i]))
                f.Clear();
            else
                f.SetAsVariant(values[i]);
        }
        // Fewer values than index fields make a partial key: two values on a three-field index
        // give a count of 2.
        key.FieldCount = int(values.size());
        key.Modified = Modified();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TTabulaDataSet::SetKeyBuffer(TKeyIndex index, bool clear)
{
    CheckBrowseMode();
    activeKey_ = &keyBuffers_[index];
    // Saved before the buffer is cleared, so that cancelling brings back the earlier key even when
    // clear was requested.
    keyBuffers_[kiSave] = *activeKey_;
    if (clear)
        InitKeyBuffer(*activeKey_);
    SetState(dsSetKey);
    // During key entry the dataset's modified flag stands for the key's own; PostKeyBuffer copies
    // it back on commit.
    SetModified(activeKey_->Modified);
    DataEvent(deDataSetChange);
}

void TTabulaDataSet::PostKeyBuffer(bool commit)
{
    DataEvent(deCheckBrowseMode);
    if (activeKey_) {
        if (commit) {
            activeKey_->Modified = Modified();
            // The key takes the index fields up to the last one assigned.
            int count = 0;
            // With an index on fields 2, 5 and 7 and only field 5 assigned, the count becomes 2,
            // so field 2 takes part with whatever the image holds for it.
            for (int i = 0; i < indexFieldCount_; ++i) {
                const uint16_t fieldNo = indexFields_[size_t(i)];
                for (const auto &f : Fields())
                    if (f->FieldNo() == fieldNo && f->Modified())
                        count = i + 1;
            }
            activeKey_->FieldCount = count;
        } else
            *activeKey_ = keyBuffers_[kiSave];
    }
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
}

bool TTabulaDataSet::SeekKeyBuffer()
{
    CheckBrowseMode();
    DoBeforeScroll();
    TKeyBuffer &key = keyBuffers_[kiLookup];
    const bool found = cursor_->FindKey(key.Image.data(), false, 0, false, key.FieldCount, nullptr);
    // The search may have moved the cursor even when it fails, so this comes before the result is
    // looked at.
    CursorPosChanged();
    if (!found)
        return false;
    Resync({true, true});
    DoAfterScroll();
    return true;
}

// ---------------------------------------------------------------- locate

bool TTabulaDataSet::LocateOnCursor(std::string_view keyFields, const std::vector<TVariant> &keyValues,
                                    platform::TLocateOptions options)
{
    // Prefers the main cursor's current index, then a clone on another fitting index, and falls
    // back to the engine's scan. Displayed rows are not touched here: Locate resyncs them after a
    // hit, while Lookup leaves them alone.
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<TField *> fields = GetFieldList(keyFields);
    if (fields.empty())
        DatabaseError(msg::FieldNameMissing);
    if (fields.size() != keyValues.size())
        DatabaseError(msg::FieldValueCount);
    // Calculated and BLOB values are not in the record image: scan them.
    for (TField *f : fields)
        if (f->Calculated() || f->IsBlob())
            return LocateRecord(keyFields, keyValues, options);

    // The values go through their fields into a blank scratch record, so
    // they are converted and cut exactly as stored values are.
    scratch_.assign(size_t(RecordBufferSize()), 0);
    cursor_->InitRecordBuffer(scratch_.data());
    WithScratchRecord([&] {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (VarIsNull(keyValues[i]))
                fields[i]->Clear();
            else
                fields[i]->SetAsVariant(keyValues[i]);
        }
    });

    const bool ci = options.CaseInsensitive;
    const size_t n = fields.size();
    // The key fields must be the first fields of the index, in the same order. An index on fields
    // 3, 5 and 7 serves a search on 3 and 5, but not one on 5 and 3 or on 5 alone.
    bool leading = size_t(indexFieldCount_) >= n;
    for (size_t i = 0; leading && i < n; ++i)
        leading = indexFields_[i] == uint16_t(fields[i]->FieldNo());
    // Keys of case-insensitive indexes fold with the English (United States)
    // mapping; when text folds by another code page, only the scan agrees
    // with it.
    const bool keysFoldLikeText = cursor_->LanguageID() != 0 || cursor_->TextCodePage() == 1252;

    TDataCursor *on = nullptr;
    if (leading && indexCaseInsensitive_ == ci && (!ci || keysFoldLikeText)) {
        locateCursor_.reset();
        on = cursor_.get();
    } else if (!cursor_->RangeActive() && (!ci || keysFoldLikeText)) {
        // The clone is remembered with its field list and case option, so repeated searches of the
        // same kind skip the index lookup and the cloning.
        if (locateCursor_ && SameName(locateFields_, keyFields) && locateCaseInsensitive_ == ci) {
            on = locateCursor_.get();
        } else {
            locateCursor_.reset();
            const TIndexDefs *defs = LocateIndexDefs();
            if (const TIndexDef *def = defs ? defs->GetIndexForFields(keyFields, ci) : nullptr) {
                // Stored as locateCursor_ only once SetIndexName has succeeded, so an exception
                // leaves no clone on the wrong index for the next call to reuse.
                std::unique_ptr<TDataCursor> clone = cursor_->Clone();
                clone->SetIndexName(def->Name);
                locateCursor_ = std::move(clone);
                locateFields_ = std::string(keyFields);
                locateCaseInsensitive_ = ci;
                on = locateCursor_.get();
            }
        }
    } else {
        locateCursor_.reset();
    }

    if (on) {
        // count is the number of whole fields to compare and partial the number of characters to
        // match in the field after them. Searching two string fields for Smith and Jo with
        // PartialKey gives a count of 1 and a partial of 2.
        int count = int(n);
        int partial = 0;
        const TField &last = *fields.back();
        if (options.PartialKey && IsStringType(last.DataType())) {
            std::array<uint8_t, kNativeRoom> text{};
            if (GetFieldData(last, scratch_.data(), nullptr) && !EngineDef(last).IsBlob()) {
                FetchFieldValue(scratch_.data(), cursor_->RecordSize(), EngineDef(last), text.data());
                partial = int(strnlen(reinterpret_cast<const char *>(text.data()), text.size()));
            }
            count = int(n) - 1;
        }
        bool found;
        // Both are 0 when a single string field is searched with PartialKey for a null or empty
        // value.
        if (count == 0 && partial == 0) {
            // Nothing to compare: every record matches; the first one it is.
            std::vector<uint8_t> image(cursor_->RecordSize());
            on->First();
            found = on->GetNext(image.data()) == err::None;
        } else {
            found = on->FindKey(scratch_.data(), false, partial, false, count, nullptr);
        }
        // A hit on the clone has moved only the clone. The main cursor must follow, and if it
        // cannot, the search counts as failed.
        if (found && on != cursor_.get())
            found = cursor_->SyncTo(*on) == err::None;
        return found;
    }

    std::vector<TLocateField> terms;
    for (size_t i = 0; i < n; ++i) {
        const tabula::TFieldDef &def = EngineDef(*fields[i]);
        TLocateField term;
        term.FieldNumber = def.FieldNumber;
        term.IsNull = VarIsNull(keyValues[i]);
        if (!term.IsNull) {
            // Strings are taken from the caller's value and cut to the field size: in a field of
            // 10, a value of 14 characters is compared by its first 10. Other types use the native
            // bytes already converted in the scratch record. A null term carries no value, only
            // its flag.
            if (def.IsString()) {
                term.Value = VarToStr(keyValues[i]);
                if (term.Value.size() > def.Size)
                    term.Value.resize(def.Size);
            } else {
                std::array<uint8_t, kNativeRoom> native{};
                FetchFieldValue(scratch_.data(), cursor_->RecordSize(), def, native.data());
                term.Value.assign(reinterpret_cast<const char *>(native.data()), NativeValueSize(def));
            }
        }
        terms.push_back(std::move(term));
    }
    tabula::TLocateOptions engineOptions;
    engineOptions.CaseInsensitive = ci;
    engineOptions.Partial = options.PartialKey;
    return cursor_->Locate(terms, engineOptions);
}

bool TTabulaDataSet::Locate(std::string_view keyFields, const std::vector<TVariant> &keyValues,
                            platform::TLocateOptions options)
{
    CheckActive();
    DoBeforeScroll();
    const bool found = LocateOnCursor(keyFields, keyValues, options);
    CursorPosChanged();
    if (found) {
        // Only a hit rebuilds the window around the new position; after a miss the displayed rows
        // stay as they were.
        Resync({true, true});
        DoAfterScroll();
    }
    return found;
}

std::vector<TVariant> TTabulaDataSet::Lookup(std::string_view keyFields, const std::vector<TVariant> &keyValues,
                                             std::string_view resultFields)
{
    CheckActive();
    const std::vector<TField *> results = GetFieldList(resultFields);
    // Sized up front, so a miss still returns one default value for each result field instead of
    // an empty list.
    std::vector<TVariant> out(results.size());
    const bool found = LocateOnCursor(keyFields, keyValues, loNone);
    CursorPosChanged();
    if (!found)
        return out;
    // The found record goes into the scratch buffer; the window stays.
    scratch_.assign(size_t(RecordBufferSize()), 0);
    if (cursor_->GetCurrent(scratch_.data(), false) != err::None)
        return out;
    // GetCurrent delivers stored values only, so calculated result fields have to be worked out
    // before they are read.
    GetCalcFields(scratch_.data());
    WithScratchRecord([&] {
        for (size_t i = 0; i < results.size(); ++i)
            out[i] = results[i]->AsVariant();
    });
    return out;
}

// ---------------------------------------------------------------- BLOBs

std::unique_ptr<TStream> TTabulaDataSet::CreateBlobStream(TField &field, TBlobStreamMode mode)
{
    // A field of another dataset must not be tied to this one's cursor, so it takes the
    // constructor that gets no dataset.
    if (field.DataSet() == this)
        return std::make_unique<TTabulaBlobStream>(*this, field, mode);
    return std::make_unique<TTabulaBlobStream>(field, mode);
}

void TTabulaDataSet::CloseBlob(TField &field)
{
    if (!IsCursorOpen() || field.FieldNo() <= 0 || !ActiveBuffer())
        return;
    const tabula::TFieldDef &def = EngineDef(field);
    // The whole BLOB slot must lie within the record before its reference is read below.
    if (!def.IsBlob() || def.ValueOffset() + kBlobSlotValueSize > cursor_->RecordSize())
        return;
    // A slot that does not refer to a value held in memory has nothing to close.
    if (TBlobValues::IsReference(GetI32(ActiveBuffer() + def.ValueOffset())))
        cursor_->CloseBlob(def.FieldNumber, ActiveBuffer());
}

} // namespace tabula
