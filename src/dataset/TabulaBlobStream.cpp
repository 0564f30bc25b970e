/*
 * Presents the BLOB value of one record as a stream, handing each call to the table cursor with
 * the field number, the record buffer and a position kept here. The constructor checks that the
 * mode is allowed, finds the active buffer and opens the value if needed. A null buffer_
 * afterwards means there is no value to reach: reads and sizes give 0, writes raise. Changes set
 * modified_, which decides whether the destructor announces a changed field or closes the value
 * this stream opened.
 */
#include "dataset/TabulaBlobStream.h"

#include <algorithm>

#include "dataset/TabulaDataSet.h"
#include "errors/EngineError.h"
#include "dataaccess/DataConsts.h"
#include "storage/BlobValue.h"
#include "storage/Record.h"

namespace tabula {

using namespace platform;

namespace {

TTabulaDataSet &OwningDataSet(TField &field)
{
    // The cast also gives null for a field without a dataset, so that case raises the same error.
    auto *ds = dynamic_cast<TTabulaDataSet *>(field.DataSet());
    if (!ds)
        DatabaseErrorFmt(msg::FieldAccessError, {field.DisplayName(), "Blob"});
    return *ds;
}

TBlobOpenMode EngineMode(TBlobStreamMode mode)
{
    switch (mode) {
    case bmRead:
        return TBlobOpenMode::Read;
    case bmWrite:
        return TBlobOpenMode::Write;
    default:
        return TBlobOpenMode::ReadWrite;
    }
}

} // namespace

TTabulaBlobStream::TTabulaBlobStream(TField &field, TBlobStreamMode mode)
    : TTabulaBlobStream(OwningDataSet(field), field, mode)
{}

TTabulaBlobStream::TTabulaBlobStream(TTabulaDataSet &dataSet, TField &field, TBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), mode_(mode)
{
    // These checks come before the cursor test, so a forbidden write raises even when the table is
    // closed.
    if (mode != bmRead) {
        if (field.ReadOnly())
            DatabaseErrorFmt(msg::FieldReadOnly, {field.DisplayName()});
        if (dataSet_.State() != dsEdit && dataSet_.State() != dsInsert)
            DatabaseError(msg::NotEditing);
    }
    // Leaves buffer_ null, so the stream acts as an empty one.
    if (!dataSet_.IsCursorOpen() || field.FieldNo() <= 0)
        return;
    buffer_ = dataSet_.GetActiveRecBuf();
    if (!buffer_) {
        if (mode != bmRead)
            DatabaseError(msg::NotEditing);
        return;
    }
    TDataCursor &cursor = *dataSet_.cursor_;
    const TFieldDef &def = dataSet_.EngineDef(field);
    // The whole slot must lie inside the record, because GetI32 reads from it just below.
    if (!def.IsBlob() || def.ValueOffset() + kBlobSlotValueSize > cursor.RecordSize())
        RaiseEngineError(err::InvalidBlobField, cursor.TableName(), def.Name);
    fieldNo_ = def.FieldNumber;
    // A value already open in this buffer (written earlier in this edit, or
    // by another stream still alive) is used as it is.
    const bool alreadyOpen = TBlobValues::IsReference(GetI32(buffer_ + def.ValueOffset()));
    // When the value is reused, opened_ stays false, and the destructor will not close it under
    // another stream that still needs it.
    if (!field.Modified() && !alreadyOpen) {
        const uint16_t status = cursor.OpenBlob(fieldNo_, buffer_, EngineMode(mode));
        if (status != err::None)
            RaiseEngineErrorCode(status);
        opened_ = true;
    }
    // Write mode starts from an empty value. That alone counts as a change, so creating such a
    // stream and writing nothing still clears the BLOB.
    if (mode == bmWrite) {
        const uint16_t status = cursor.TruncateBlob(fieldNo_, buffer_, 0);
        if (status != err::None)
            RaiseEngineErrorCode(status);
        modified_ = true;
    }
}

TTabulaBlobStream::~TTabulaBlobStream()
{
    if (!buffer_)
        return;
    try {
        if (modified_) {
            // Set before the event, so its receivers already see the field as modified. A later
            // stream's constructor tests the same flag and then does not open the value again.
            field_.SetModified(true);
            dataSet_.DataEvent(deFieldChange, &field_);
        } else if (opened_ && dataSet_.IsCursorOpen()) {
            dataSet_.cursor_->CloseBlob(fieldNo_, buffer_);
        }
    } catch (...) {
        // A destructor cannot report; the value is dropped with the edit.
    }
}

int64_t TTabulaBlobStream::Read(void *buffer, int64_t count)
{
    if (!buffer_ || count <= 0)
        return 0;
    int64_t got = 0;
    const uint16_t status =
        dataSet_.cursor_->ReadBlob(fieldNo_, buffer_, position_, count, static_cast<uint8_t *>(buffer), got);
    // EndOfBlob is a short read, not a failure: got holds the bytes that were there.
    if (status == err::None || status == err::EndOfBlob) {
        position_ += got;
        return got;
    }
    // A position the cursor rejects reads as the end of the stream.
    if (status == err::InvalidBlobOffset)
        return 0;
    RaiseEngineErrorCode(status);
}

int64_t TTabulaBlobStream::Write(const void *buffer, int64_t count)
{
    // Tested before the mode, so writing no bytes raises nothing even on a read stream.
    if (count <= 0)
        return 0;
    if (!buffer_ || mode_ == bmRead)
        DatabaseError(msg::NotEditing);
    const uint16_t status =
        dataSet_.cursor_->WriteBlob(fieldNo_, buffer_, position_, count, static_cast<const uint8_t *>(buffer));
    if (status != err::None)
        RaiseEngineErrorCode(status);
    position_ += count;
    modified_ = true;
    return count;
}

int64_t TTabulaBlobStream::BlobSize()
{
    if (!buffer_)
        return 0;
    int64_t size = 0;
    const uint16_t status = dataSet_.cursor_->BlobSize(fieldNo_, buffer_, size);
    if (status != err::None)
        RaiseEngineErrorCode(status);
    return size;
}

int64_t TTabulaBlobStream::Seek(int64_t offset, platform::TSeekOrigin origin)
{
    switch (origin) {
    case platform::soBeginning:
        position_ = offset;
        break;
    case platform::soCurrent:
        position_ += offset;
        break;
    case platform::soEnd:
        // With a size of 100, an offset of -10 gives 90, while -150 gives -50, which the line
        // after the switch raises to 0.
        position_ = BlobSize() + offset;
        break;
    }
    position_ = std::max<int64_t>(position_, 0);
    return position_;
}

void TTabulaBlobStream::SetSize(int64_t size)
{
    if (!buffer_ || mode_ == bmRead)
        DatabaseError(msg::NotEditing);
    // A negative size cuts to 0. The position is not moved, so after a cut it may lie past the new
    // end.
    const uint16_t status = dataSet_.cursor_->TruncateBlob(fieldNo_, buffer_, std::max<int64_t>(size, 0));
    if (status != err::None)
        RaiseEngineErrorCode(status);
    modified_ = true;
}

} // namespace tabula
