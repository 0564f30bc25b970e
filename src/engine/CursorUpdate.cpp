// Changing a table through a cursor: new records, value checks, insert,
// modify and delete with every index, the deleted-record index and the BLOB
// file kept in step, and the BLOB handles of a record buffer.
//
// Each change runs under the table's write lock, then the record lock of the
// record concerned. Every check that can refuse the change (values,
// uniqueness) comes before the first byte is written, so a refused change
// leaves the files as they were.

#include <cstring>

#include "engine/CursorInternal.h"
#include "engine/CursorValues.h"
#include "engine/DataCursor.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "index/BTree.h"
#include "storage/FieldCodec.h"
#include "storage/Record.h"

namespace tabula {

void TDataCursor::CheckWritable() const
{
    CheckOpen();
    if (ReadOnly())
        Raise(err::AccessDenied);
}

// Fills the buffer as an empty record, then stores the default of each field that has one. BLOB
// fields are passed over, as their values are not kept in the record itself.
void TDataCursor::InitNewRecord(uint8_t *buffer) const
{
    CheckOpen();
    InitRecordBuffer(buffer);
    if (!hasDefaults_)
        return;
    TFieldStoreOptions options;
    options.LanguageID = languageId_;
    options.SortID = sortId_;
    std::vector<uint8_t> native;
    for (const TFieldDef &d : fields_) {
        if (d.DefaultValue.empty() || !d.HasSlot() || d.IsBlob())
            continue;
        // Definitions were checked when the table was made; a text that
        // no longer converts leaves the field NULL.
        if (ValueFromText(d, d.DefaultValue, native))
            StoreFieldValue(buffer, recordSize_, d, native.data(), options);
    }
}

// Raises on the first field that breaks a rule, in the order required, minimum, maximum. Both
// bounds are inclusive: with a minimum of 10, the value 10 passes and 9 raises.
void TDataCursor::ValueChecks(const uint8_t *buffer) const
{
    if (!hasValueChecks_)
        return;
    std::vector<uint8_t> value, bound;
    for (const TFieldDef &d : fields_) {
        if (!d.HasSlot())
            continue;
        // A field whose offset lies past the record counts as NULL, so it can fail only the
        // required check.
        const bool null = d.Offset >= recordSize_ || buffer[d.Offset] == kFieldNull;
        if (d.Required && null)
            Raise(err::ValueRequired, d.Name);
        // NULL is not compared with the bounds, and a BLOB field is held only to the required
        // check.
        if (null || (d.MinValue.empty() && d.MaxValue.empty()) || d.IsBlob())
            continue;
        value.assign(NativeValueSize(d), 0);
        if (!FetchFieldValue(buffer, recordSize_, d, value.data()))
            continue;
        // A bound that does not convert is ignored, because ValueFromText returns false before the
        // comparison.
        if (!d.MinValue.empty() && ValueFromText(d, d.MinValue, bound) &&
            CompareNativeValues(d, value.data(), bound.data(), languageId_, sortId_) < 0)
            Raise(err::BelowMinimum, d.Name);
        if (!d.MaxValue.empty() && ValueFromText(d, d.MaxValue, bound) &&
            CompareNativeValues(d, value.data(), bound.data(), languageId_, sortId_) > 0)
            Raise(err::AboveMaximum, d.Name);
    }
}

// Lists the primary slot, if it has a key, and then the secondary ones in slot order. Callers keep
// their key arrays parallel to this list, by position and not by slot number, and update the
// status index separately.
std::vector<uint8_t> TDataCursor::SlotsWithKeys() const
{
    std::vector<uint8_t> slots;
    if (keyDefs_[0])
        slots.push_back(0);
    const int n = table_->IndexFile().SecondaryCount();
    for (int s = 1; s <= n; ++s)
        if (keyDefs_[size_t(s)])
            slots.push_back(uint8_t(s));
    return slots;
}

// An exclusive cursor writes out only when the table's buffers have grown large. A shared one
// flushes after each change unless the table defers it, and saves its counters in both cases. The
// two flags tell which side of the table was changed.
void TDataCursor::FlushShared(bool bumpData, bool bumpIndex)
{
    if (filesReadOnly_)
        return;
    if (exclusive_) {
        table_->FlushIfLarge();
        return;
    }
    if (!table_->DeferFlush(bumpData, bumpIndex))
        table_->FlushBuffers(false, bumpData, bumpIndex);
    SaveCounters();
}

// What every change ends with, failed or not: the index that was active
// when it began, and, when asked, the cursor put on `target` again.
void TDataCursor::AfterUpdate(uint8_t savedIndex, bool reposition, const TMark &target, int32_t record, int membership)
{
    // The number and the key definition are set as a pair; activeKey_ must be null when there is
    // no index.
    if (indexNumber_ != savedIndex) {
        indexNumber_ = savedIndex;
        activeKey_ = savedIndex == kNoIndex ? nullptr : keyDefs_[savedIndex].get();
    }
    if (!reposition)
        return;
    TFlagScope guard(inCheck_);
    bool filtered = rangeActive_;
    // With a range or an active filter, changed values can move the record in or out of the
    // selection, so one bit is not enough and Reset rebuilds it.
    for (const auto &f : filters_)
        filtered = filtered || f->active_;
    // `membership` is +1 for a record that is now live, -1 for a deleted one and 0 when the
    // outcome is not known, which also leads to the full Reset.
    if (bitmapMode_ && !filtered && membership != 0) {
        // Record-number order without range or filters: the selection is
        // the live records, so one bit changes and no rescan is needed.
        if (membership > 0) {
            live_.Set(record);
            result_.Set(record);
        } else {
            live_.Clear(record);
            result_.Clear(record);
        }
        // The count and the ordinals are derived from result_, so they follow its change.
        selectedCount_ = result_.Count();
        ComputeRangeOrdinals();
    } else {
        Reset();
    }
    GotoMark(target);
    if (!bof_ && !eof_)
        ReadCurrent(TReadDirection::Forward);
}

namespace {

// IDs start again at 1 after 2147483647, which also avoids a signed overflow.
int32_t FollowingRecordId(int32_t last) { return last == INT32_MAX ? 1 : last + 1; }

} // namespace

// Predicts the physical record and its ID, checks values and keys, enters the keys in the indexes,
// and only then allocates and fills the record. On success the cursor's image and the caller's
// buffer both hold the stored record.
void TDataCursor::InsertRecord(uint8_t *buffer, bool reposition)
{
    CheckWritable();
    TDataFile &dat = table_->DataFile();
    TIndexFile &idx = table_->IndexFile();

    TWriteLockScope write(*table_);
    // If the table changed before the lock was obtained, the cursor is brought up to date before
    // the free record is looked up.
    if (write.Changed())
        ResyncTo(CurrentMark());
    const int32_t n = dat.FirstFreeRecord();
    // True when the record extends the file; false when a deleted record is used again, which
    // already has an entry in the status index.
    const bool append = n == dat.NextPhysicalRecord();
    TRecordLockScope recordLock(*table_, n, this);
    if (recordLock.Changed())
        ResyncTo(CurrentMark());

    const uint8_t savedIndex = indexNumber_;
    bool failed = true;
    try {
        ValueChecks(buffer);
        // The ID is put in the buffer without being used up, because an index key may contain it.
        // NextRecordID assigns it further down.
        if (!keepRecordID_)
            PutI32(buffer + kRecordIdOffset, FollowingRecordId(dat.LastRecordID()));

        const std::vector<uint8_t> slots = SlotsWithKeys();
        std::vector<std::vector<uint8_t>> keys(slots.size());
        auto duplicate = [&](size_t i) {
            Raise(err::DuplicateKey, {}, {}, slots[i] == 0 ? std::string() : idx.Descriptor(slots[i]).Name);
        };
        // All keys are built and checked before one is inserted; otherwise a duplicate in the
        // second index would leave the first with a key for a record that was refused.
        for (size_t i = 0; i < slots.size(); ++i) {
            const TKeyDef &def = KeyDefOf(slots[i]);
            keys[i].resize(def.KeyLength);
            def.BuildKey(buffer, recordSize_, keys[i].data());
            // A lone index checks its key in the insertion's own descent.
            if (slots.size() > 1 && TBTree(idx, def).IsDuplicateKey(keys[i].data()))
                duplicate(i);
        }
        if (slots.size() == 1 && !TBTree(idx, KeyDefOf(slots[0])).InsertUniqueKey(keys[0].data(), n))
            duplicate(0);
        // Skipped for a lone index, whose key InsertUniqueKey has already entered.
        for (size_t i = 0; i < slots.size() && slots.size() > 1; ++i)
            TBTree(idx, KeyDefOf(slots[i])).InsertKey(keys[i].data(), n);

        TRecordPin record(dat.AllocateRecord(nullptr));
        // The index entries already point to n, so a different record from the allocation cannot
        // be accepted.
        if (!record || record->RecordNumber() != n)
            Raise(err::RecordsCorrupt);
        const TKeyDef &status = KeyDefOf(kStatusIndexSlot);
        uint8_t oldKey[kStatusKeyLength], newKey[kStatusKeyLength];
        // Read before the image is cleared, as the old status entry can be found only by the ID
        // the deleted record had.
        const int32_t oldId = record->RecordID();
        newKey[0] = kRecordActive;
        EncodeKeyInt32(GetI32(buffer + kRecordIdOffset), newKey + 1);
        // An appended record gets a new entry. A reused one has its entry changed from deleted
        // with the old ID to active with the new one.
        if (append) {
            TBTree(idx, status).InsertKey(newKey, n);
        } else {
            oldKey[0] = kRecordDeleted;
            EncodeKeyInt32(oldId, oldKey + 1);
            TBTree(idx, status).ReplaceKey(oldKey, newKey, n);
        }

        record->ClearImage(false);
        if (keepRecordID_) {
            // Example: with a last ID of 10, a given ID of 50 moves the counter to 50, while a
            // given ID of 5 moves it to 11.
            const int32_t next = FollowingRecordId(dat.LastRecordID());
            const int32_t given = GetI32(buffer + kRecordIdOffset);
            dat.SetLastRecordID(given > next ? given : next);
        } else {
            PutI32(buffer + kRecordIdOffset, dat.NextRecordID());
        }
        record->CopyFields(buffer);
        record->SetRecordID(GetI32(buffer + kRecordIdOffset));
        idx.IncRecordCount();
        // Posted against the stored image, so the offsets land in the record itself and reach
        // image_ with the copy below.
        if (table_->HasBlobFields())
            blobs_.PostBlobs(std::span<uint8_t>(record->Image(), record->ImageLength()), *table_);
        std::memcpy(image_.data(), record->Image(), recordSize_);
        // The caller's buffer reads as the stored record from now on, BLOB
        // offsets included.
        std::memcpy(buffer, image_.data(), recordSize_);
        imageRecord_ = n;
        physical_ = n;
        record.Release();
        FlushShared(true, true);
        failed = false;
    } catch (...) {
        AfterUpdate(savedIndex, reposition, CurrentMark());
        throw;
    }
    if (!failed)
        AfterUpdate(savedIndex, reposition, MarkOn(n, image_.data()), n, +1);
}

// Compares the keys of image_, the record as last read, with those of the buffer and touches only
// the indexes whose key differs. Unlike insert and delete it takes no record lock itself; `unlock`
// releases one after the flush.
void TDataCursor::ModifyRecord(uint8_t *buffer, bool unlock, bool reposition)
{
    CheckWritable();
    if (bof_ || eof_)
        Raise(err::NoCurrentRecord);
    TDataFile &dat = table_->DataFile();
    TIndexFile &idx = table_->IndexFile();

    TWriteLockScope write(*table_);
    if (write.Changed())
        ResyncTo(CurrentMark());
    // Read after the resynchronisation, which may have moved the cursor.
    const int32_t n = physical_;
    const uint8_t savedIndex = indexNumber_;
    try {
        ValueChecks(buffer);
        if (keepRecordID_) {
            const int32_t given = GetI32(buffer + kRecordIdOffset);
            if (given > dat.LastRecordID())
                dat.SetLastRecordID(given);
        } else {
            // Unless IDs are kept from the caller, the stored ID overwrites the one in the buffer,
            // so a modification cannot change it.
            std::memcpy(buffer + kRecordIdOffset, image_.data() + kRecordIdOffset, 4);
        }

        const std::vector<uint8_t> slots = SlotsWithKeys();
        std::vector<std::vector<uint8_t>> oldKeys(slots.size()), newKeys(slots.size());
        std::vector<bool> differs(slots.size(), false);
        for (size_t i = 0; i < slots.size(); ++i) {
            const TKeyDef &def = KeyDefOf(slots[i]);
            oldKeys[i].resize(def.KeyLength);
            newKeys[i].resize(def.KeyLength);
            def.BuildKey(image_.data(), recordSize_, oldKeys[i].data());
            def.BuildKey(buffer, recordSize_, newKeys[i].data());
            differs[i] = def.CompareKeys(oldKeys[i].data(), newKeys[i].data()) != 0;
            // Only a changed key is tested, since an unchanged one would find the record's own
            // entry and be reported as a duplicate.
            if (differs[i] && TBTree(idx, def).IsDuplicateKey(newKeys[i].data()))
                Raise(err::DuplicateKey, {}, {}, slots[i] == 0 ? std::string() : idx.Descriptor(slots[i]).Name);
        }
        bool indexChanged = false;
        // A second pass, so that no index is changed until every new key has passed.
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!differs[i])
                continue;
            TBTree(idx, KeyDefOf(slots[i])).ReplaceKey(oldKeys[i].data(), newKeys[i].data(), n);
            indexChanged = true;
        }

        // Only the data after the header and the ID come from the caller; the other header bytes
        // stay as they were read.
        std::memcpy(image_.data() + kRecordHeaderSize, buffer + kRecordHeaderSize, recordSize_ - kRecordHeaderSize);
        std::memcpy(image_.data() + kRecordIdOffset, buffer + kRecordIdOffset, 4);
        // Done before the record is filled, so the offsets it sets in image_ are stored too.
        if (table_->HasBlobFields())
            blobs_.PostBlobs(std::span<uint8_t>(image_.data(), image_.size()), *table_);
        {
            TRecordPin record(dat.GetRecord(nullptr, n, TReadDirection::None, false, false));
            if (!record)
                Raise(err::RecordsCorrupt);
            record->CopyFields(image_.data());
            record->SetRecordID(GetI32(image_.data() + kRecordIdOffset));
        }
        std::memcpy(buffer, image_.data(), recordSize_);
        FlushShared(true, indexChanged);
        if (unlock)
            UnlockCurrent(n);
    } catch (...) {
        AfterUpdate(savedIndex, reposition, CurrentMark());
        throw;
    }
    AfterUpdate(savedIndex, reposition, MarkOn(n, image_.data()), n, +1);
}

// Removes the keys, marks the status entry deleted, empties the BLOBs and frees the record, in
// that order. The keys are built from image_, so it must keep the old values until they are gone.
void TDataCursor::DeleteRecord(const uint8_t *buffer, bool reposition)
{
    CheckWritable();
    if (bof_ || eof_)
        Raise(err::NoCurrentRecord);
    TDataFile &dat = table_->DataFile();
    TIndexFile &idx = table_->IndexFile();

    TWriteLockScope write(*table_);
    if (write.Changed())
        ResyncTo(CurrentMark());
    // The record may have vanished while the lock was awaited, which is reported as a change and
    // not as a missing position.
    if (bof_ || eof_)
        Raise(err::RecordChanged);
    // In shared use the record is read again and compared whole with what the caller saw; a null
    // buffer skips the comparison.
    if (!exclusive_) {
        ReadCurrent(TReadDirection::None);
        if (buffer && std::memcmp(buffer, image_.data(), recordSize_) != 0)
            Raise(err::RecordChanged);
    }
    const int32_t n = physical_;
    TRecordLockScope recordLock(*table_, n, this);
    if (recordLock.Changed())
        ResyncTo(CurrentMark());

    const uint8_t savedIndex = indexNumber_;
    // Where the cursor goes afterwards: the key the record had, whose
    // nearest remaining neighbour is the record that followed it.
    const TMark target = CurrentMark();
    try {
        for (uint8_t slot : SlotsWithKeys()) {
            const TKeyDef &def = KeyDefOf(slot);
            std::vector<uint8_t> key(def.KeyLength);
            def.BuildKey(image_.data(), recordSize_, key.data());
            TBTree(idx, def).DeleteKey(key.data());
        }
        uint8_t oldKey[kStatusKeyLength], newKey[kStatusKeyLength];
        oldKey[0] = kRecordActive;
        EncodeKeyInt32(RecordId(image_.data()), oldKey + 1);
        newKey[0] = kRecordDeleted;
        // The ID stays the same under the deleted mark. InsertRecord builds this same key when it
        // uses the record again.
        std::memcpy(newKey + 1, oldKey + 1, 4);
        TBTree(idx, KeyDefOf(kStatusIndexSlot)).ReplaceKey(oldKey, newKey, n);
        idx.DecRecordCount();

        if (table_->HasBlobFields()) {
            const std::span<uint8_t> image(image_.data(), image_.size());
            for (const TFieldDef &d : fields_) {
                // Passes over a field whose slot does not fit the image or whose stored offset is
                // zero or negative, as there is no value to empty.
                if (!d.IsBlob() || !d.HasSlot() || d.ValueOffset() + kBlobSlotValueSize > image_.size() ||
                    GetI32(image_.data() + d.ValueOffset()) <= 0)
                    continue;
                CheckEngineErrorCode(blobs_.OpenBlob(d.FieldNumber, image, TBlobOpenMode::ReadWrite));
                CheckEngineErrorCode(blobs_.TruncateBlob(d.FieldNumber, image, 0));
            }
            blobs_.PostBlobs(image, *table_);
        }

        {
            TRecordPin record(dat.GetRecord(nullptr, n, TReadDirection::None, false, false));
            if (!record)
                Raise(err::RecordsCorrupt);
            // The record takes the image with its emptied BLOB slots before it is freed, and
            // image_ then takes what FreeRecord left.
            record->CopyFields(image_.data());
            dat.FreeRecord(record.Get());
            std::memcpy(image_.data(), record->Image(), recordSize_);
        }
        FlushShared(true, true);
    } catch (...) {
        AfterUpdate(savedIndex, reposition, CurrentMark());
        throw;
    }
    // The mark is the one taken before the keys were removed, and -1 takes the record out of the
    // live selection.
    AfterUpdate(savedIndex, reposition, target, n, -1);
}

// Zero stands for the current record, as physical numbers start at 1.
void TDataCursor::UnlockCurrent(int32_t physicalRecord)
{
    CheckOpen();
    const int32_t n = physicalRecord != 0 ? physicalRecord : physical_;
    table_->UnlockRecord(n, this);
}

// --- BLOB handles --------------------------------------------------------------------------

uint16_t TDataCursor::OpenBlob(uint16_t fieldNumber, uint8_t *record, TBlobOpenMode mode)
{
    // A read-only cursor may open a value for reading only; this is where the mode is checked.
    CheckOpen();
    if (mode != TBlobOpenMode::Read && ReadOnly())
        Raise(err::AccessDenied);
    // Loading a value reads its blocks: as a step, so that a block missing
    // from the cache lets the cursor see another process's changes first.
    return RunStep([&] { return blobs_.OpenBlob(fieldNumber, std::span<uint8_t>(record, recordSize_), mode); });
}

// Runs outside a step, unlike OpenBlob, and passes on the code that blobs_ returns.
uint16_t TDataCursor::CloseBlob(uint16_t fieldNumber, uint8_t *record)
{
    CheckOpen();
    return blobs_.CloseBlob(fieldNumber, std::span<uint8_t>(record, recordSize_));
}

uint16_t TDataCursor::ReadBlob(uint16_t fieldNumber, const uint8_t *record, int64_t offset, int64_t count,
                               uint8_t *destination, int64_t &bytesRead)
{
    CheckOpen();
    return blobs_.ReadBlob(fieldNumber, std::span<const uint8_t>(record, recordSize_), offset, count, destination,
                           bytesRead);
}

// The record is const here: its slot gets the new offset only when InsertRecord or ModifyRecord
// posts the BLOBs.
uint16_t TDataCursor::WriteBlob(uint16_t fieldNumber, const uint8_t *record, int64_t offset, int64_t count,
                                const uint8_t *source)
{
    CheckOpen();
    return blobs_.WriteBlob(fieldNumber, std::span<const uint8_t>(record, recordSize_), offset, count, source);
}

// As with WriteBlob, the new size reaches the stored record when the BLOBs are posted.
uint16_t TDataCursor::TruncateBlob(uint16_t fieldNumber, const uint8_t *record, int64_t size)
{
    CheckOpen();
    return blobs_.TruncateBlob(fieldNumber, std::span<const uint8_t>(record, recordSize_), size);
}

uint16_t TDataCursor::BlobSize(uint16_t fieldNumber, const uint8_t *record, int64_t &size)
{
    CheckOpen();
    return blobs_.BlobSize(fieldNumber, std::span<const uint8_t>(record, recordSize_), size);
}

} // namespace tabula
