/*
 * Stores each row as a flat byte image in rows_, kept in byte order of the first field. GetRecord
 * copies images into the caller's buffer, field reads and writes touch only that buffer, and
 * InternalPost copies the finished image back into rows_. The shared cursor pos_ is moved by
 * fetching, bookmarks, posts and deletes, while bookmarks hold row ids and so survive re-sorting.
 * BLOB contents live in blobs_, which only grows; an image carries just an index into it.
 */
#include "dataaccess/MemDataSet.h"

#include "dataaccess/DataConsts.h"

namespace testdata {

namespace {
// Reads a BLOB slot's handle, refusing one that points nowhere.
int32_t HandleAt(const uint8_t *slot, size_t blobCount)
{
    // memcpy is used because the handle follows a one-byte flag and may be unaligned. With three
    // blobs, handle 2 is kept while 3 and -1 become 0, the empty entry the constructor put there.
    int32_t h = 0;
    std::memcpy(&h, slot + 1, 4);
    return h > 0 && static_cast<size_t>(h) < blobCount ? h : 0;
}
} // namespace

// A stream over one BLOB field of the state's buffer. Reading works on a copy;
// a written stream hands its bytes to a fresh handle when it is destroyed and
// tells the dataset, so a cancelled record keeps its old handle.
class TMemBlobStream : public TMemoryStream {
public:
    TMemBlobStream(TMemDataSet &ds, TField &field, TBlobStreamMode mode) : ds_(ds), field_(field)
    {
        // Reading needs no edit state. If a check below throws, the destructor never runs, so
        // nothing reaches the dataset.
        uint8_t *rec = ds.GetActiveRecBuf();
        if (mode != bmRead) {
            if (ds.State() != dsEdit && ds.State() != dsInsert)
                DatabaseError(msg::NotEditing);
            if (field.ReadOnly())
                DatabaseErrorFmt(msg::FieldReadOnly, {field.DisplayName()});
        }
        // Write mode skips the old contents and starts empty; the other modes load a copy of them.
        if (rec && mode != bmWrite) {
            const uint8_t *slot = rec + ds.offsets_[static_cast<size_t>(field.FieldNo() - 1)];
            if (slot[0])
                WriteString(ds.blobs_[static_cast<size_t>(HandleAt(slot, ds.blobs_.size()))]);
            // Rewinds, since loading leaves the position at the end. modified_ is assigned
            // afterwards, so the loading itself cannot count as a change.
            Seek(0, soBeginning);
        }
        // A write-mode stream that is never written to still empties the field.
        modified_ = mode == bmWrite;
    }
    ~TMemBlobStream() override
    {
        if (!modified_)
            return;
        // The buffer is looked up anew, so the bytes go to the record active at destruction;
        // without one they are dropped.
        uint8_t *rec = ds_.GetActiveRecBuf();
        if (!rec)
            return;
        // Appending leaves earlier entries in place, so images still holding an old handle keep
        // reading the old contents.
        ds_.blobs_.push_back(AsString());
        uint8_t *slot = rec + ds_.offsets_[static_cast<size_t>(field_.FieldNo() - 1)];
        const int32_t h = static_cast<int32_t>(ds_.blobs_.size() - 1);
        // An empty stream makes the field null, though it still receives a handle of its own.
        slot[0] = Bytes().empty() ? 0 : 1;
        std::memcpy(slot + 1, &h, 4);
        field_.SetModified(true);
        ds_.DataEvent(deFieldChange, &field_);
    }
    int64_t Write(const void *buffer, int64_t count) override
    {
        modified_ = true;
        return TMemoryStream::Write(buffer, count);
    }
    void SetSize(int64_t size) override
    {
        modified_ = true;
        TMemoryStream::SetSize(size);
    }

private:
    // Plain references: the stream has to be destroyed before the dataset and the field.
    TMemDataSet &ds_;
    TField &field_;
    bool modified_ = false;
};

int TMemDataSet::NativeSize(const TFieldDef &def)
{
    // The size of a handle. The null-flag byte is not included in any result here; callers add it.
    if (IsBlobType(def.DataType))
        return 4;
    return CreateFieldForType(def.DataType, def.Name, def.Size)->DataSize();
}

void TMemDataSet::AddRow(const std::vector<TVariant> &values)
{
    CheckInactive();
    // Borrow the framework's own encoders through a scratch open.
    Row row{nextId_++, std::vector<uint8_t>(static_cast<size_t>(recordSize_), 0)};
    std::memcpy(row.image.data(), &row.id, 4);
    for (size_t i = 0; i < values.size() && i < defs_.size(); ++i) {
        if (VarIsNull(values[i]))
            continue;
        uint8_t *slot = row.image.data() + offsets_[i];
        const TFieldDef &def = defs_[i];
        if (IsBlobType(def.DataType)) {
            blobs_.push_back(VarToStr(values[i]));
            const int32_t h = static_cast<int32_t>(blobs_.size() - 1);
            slot[0] = blobs_.back().empty() ? 0 : 1;
            std::memcpy(slot + 1, &h, 4);
        } else if (IsStringType(def.DataType)) {
            // Text longer than the field's declared size is cut to it.
            const std::string s = VarToStr(values[i]);
            std::memcpy(slot + 1, s.data(), std::min(s.size(), static_cast<size_t>(def.Size)));
            slot[0] = s.empty() ? 0 : 1;
        } else if (const int64_t *v = std::get_if<int64_t>(&values[i])) {
            const int32_t n = static_cast<int32_t>(*v);
            std::memcpy(slot + 1, &n, 4);
            slot[0] = 1;
        }
    }
    const std::string key = KeyOf(row.image.data());
    // Inserting before the first greater key keeps rows_ sorted. std::string compares bytes as
    // unsigned, so \xE0 sorts after z.
    auto at = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return KeyOf(r.image.data()) > key; });
    rows_.insert(at, std::move(row));
}

std::vector<std::string> TMemDataSet::KeysInOrder() const
{
    std::vector<std::string> out;
    for (const Row &r : rows_)
        out.push_back(KeyOf(r.image.data()));
    return out;
}

int TMemDataSet::IndexOfId(int32_t id) const
{
    // Ids start at 1, so the 0 that IdOf gives for a too short bookmark finds no row.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

std::string TMemDataSet::KeyOf(const uint8_t *image) const
{
    // A null key reads as empty text and therefore sorts first. The length is bounded by the
    // declared size, as a full-length text need not end in a zero byte.
    const uint8_t *slot = image + offsets_[0];
    if (!slot[0])
        return {};
    const char *p = reinterpret_cast<const char *>(slot + 1);
    return std::string(p, strnlen(p, static_cast<size_t>(defs_[0].Size)));
}

void TMemDataSet::FillBuffer(uint8_t *buffer, int pos)
{
    const Row &row = rows_[static_cast<size_t>(pos)];
    std::memcpy(buffer, row.image.data(), static_cast<size_t>(recordSize_));
    // Sequence numbers count from 1, positions from 0.
    SetRecordSequence(buffer, pos + 1);
    SetBookmarkFlag(buffer, bfCurrent);
    TBookmark bm(4);
    std::memcpy(bm.data(), &row.id, 4);
    SetBookmarkData(buffer, bm);
    GetCalcFields(buffer);
}

TGetResult TMemDataSet::GetRecord(uint8_t *buffer, TGetMode mode, bool)
{
    // pos_ stops one step outside the rows. With three rows, gmNext from 2 gives 3 and grEOF, a
    // repeat stays at 3, and gmPrior then returns to 2.
    const int n = static_cast<int>(rows_.size());
    for (;;) {
        switch (mode) {
        case gmCurrent:
            if (pos_ < 0)
                return grBOF;
            if (pos_ >= n)
                return grEOF;
            break;
        case gmNext:
            if (pos_ < n)
                ++pos_;
            if (pos_ >= n)
                return grEOF;
            break;
        case gmPrior:
            if (pos_ >= 0)
                --pos_;
            if (pos_ < 0)
                return grBOF;
            break;
        }
        // The buffer is filled before filtering because FilterRecord judges its contents. A
        // rejected row makes the loop step on in the same direction.
        FillBuffer(buffer, pos_);
        if (!Filtered() || FilterRecord(buffer))
            return grOK;
        // A rejected current row would be fetched again forever, so the search continues forwards.
        if (mode == gmCurrent)
            mode = gmNext;
    }
}

void TMemDataSet::InternalGotoBookmark(const TBookmark &bookmark)
{
    // An id that is gone raises the error before pos_ changes.
    const int i = IndexOfId(IdOf(bookmark));
    if (i < 0)
        DatabaseError(msg::RecordNotFound);
    pos_ = i;
}

void TMemDataSet::InternalEdit()
{
    // Counted before the simulated failure, so failed attempts show up in editCalls too.
    ++editCalls;
    if (failEdits > 0) {
        --failEdits;
        DatabaseError("Record locked by another user");
    }
}

void TMemDataSet::InternalPost()
{
    ++postCalls;
    if (failPosts > 0) {
        --failPosts;
        DatabaseError("Disk full");
    }
    const uint8_t *image = ActiveBuffer();
    const std::string key = KeyOf(image);
    // 0 matches no row, so an insert is compared with all rows, while an edit skips its own old
    // image.
    const int32_t editedId = State() == dsEdit ? IdOf(GetBookmarkData(image)) : 0;
    // Duplicates are refused before rows_ or nextId_ change, so a failed post leaves the stored
    // data as it was.
    for (const Row &r : rows_)
        if (r.id != editedId && KeyOf(r.image.data()) == key)
            throw tabula::ETabulaEngineError(tabula::err::DuplicateKey);
    // An edited row keeps its id, and with it its bookmarks; only an insert uses up a new one.
    Row row{State() == dsEdit ? editedId : nextId_++, std::vector<uint8_t>(image, image + recordSize_)};
    std::memcpy(row.image.data(), &row.id, 4);
    // The old image goes first so that the new position is counted without it. Changing a to d in
    // a, c, e leaves c, e, finds index 1 and gives c, d, e with pos_ on d. pos_ is taken before
    // the insert, which invalidates the iterator.
    if (State() == dsEdit)
        rows_.erase(rows_.begin() + IndexOfId(editedId));
    auto at = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return KeyOf(r.image.data()) > key; });
    pos_ = static_cast<int>(at - rows_.begin());
    rows_.insert(at, std::move(row));
}

void TMemDataSet::InternalDelete()
{
    ++deleteCalls;
    if (failDeletes > 0) {
        --failDeletes;
        DatabaseError("Record locked by another user");
    }
    // Removes the row under the cursor; pos_ then stands on its successor, or past the end if it
    // was last.
    if (pos_ >= 0 && pos_ < static_cast<int>(rows_.size()))
        rows_.erase(rows_.begin() + pos_);
}

bool TMemDataSet::GetFieldData(const TField &field, const uint8_t *recordBuffer, void *out)
{
    // Field numbers count from 1. at() throws for a number without a slot, before defs_ is indexed
    // with it.
    const size_t i = static_cast<size_t>(field.FieldNo() - 1);
    const uint8_t *slot = recordBuffer + offsets_.at(i);
    if (IsBlobType(defs_[i].DataType))
        return slot[0] != 0;
    // A null field leaves out untouched, and a null out only asks whether there is a value.
    if (slot[0] && out)
        std::memcpy(out, slot + 1, static_cast<size_t>(field.DataSize()));
    return slot[0] != 0;
}

void TMemDataSet::SetFieldData(TField &field, uint8_t *recordBuffer, const void *data)
{
    const size_t i = static_cast<size_t>(field.FieldNo() - 1);
    uint8_t *slot = recordBuffer + offsets_.at(i);
    const size_t size = static_cast<size_t>(NativeSize(defs_[i]));
    if (!data) {
        // Clears the value along with the flag, so no old bytes or BLOB handle remain.
        std::memset(slot, 0, size + 1);
        return;
    }
    // Text starts at slot + 1, so for length n the last character is slot[n]. "ab" with two
    // trailing blanks has n = 4: slot[4] and slot[3] are cleared and the loop stops at b.
    std::memcpy(slot + 1, data, size);
    // Like the table: trailing blanks go, and an empty text is stored as null.
    if (defs_[i].DataType == ftString)
        for (size_t n = strnlen(reinterpret_cast<char *>(slot + 1), size); n > 0 && slot[n] == ' '; --n)
            slot[n] = 0;
    // A wide character takes two bytes and its first may be zero, so both are tested.
    if (defs_[i].DataType == ftWideString)
        slot[0] = (slot[1] | slot[2]) != 0;
    else
        slot[0] = IsStringType(defs_[i].DataType) ? (slot[1] != 0) : 1;
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField &field, TBlobStreamMode mode)
{
    // Written data reaches the record only when the caller releases this stream.
    return std::make_unique<TMemBlobStream>(*this, field, mode);
}

} // namespace testdata
