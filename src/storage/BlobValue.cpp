/*
 * Keeps the BLOB values of records open in memory between a record's slot and the BLOB file.
 * Opening a value loads its chain and puts a negative reference in the slot in place of the first
 * block offset; reads, writes and truncations follow that reference to the buffer and leave the
 * file alone. Closing, or PostBlobs after storing changes, puts an offset back. References carry
 * an owner number from a process-wide registry, so one list can recognise another's. Misuse comes
 * back as a status code, while a value that cannot be loaded raises.
 */
#include "storage/BlobValue.h"

#include <cstring>
#include <mutex>

#include "errors/EngineError.h"
#include "storage/Record.h"

namespace tabula {

namespace {

// Owner numbers of the live value lists, so that a reference names exactly
// one list of the process and a stale or foreign one is recognised.
class TOwnerRegistry {
public:
    // Freed numbers are handed out again, last freed first, before the table grows, so the limit
    // is on lists alive at once rather than on lists ever made.
    uint32_t Add(TBlobValues *values)
    {
        std::lock_guard guard(lock_);
        uint32_t n;
        if (!free_.empty()) {
            n = free_.back();
            free_.pop_back();
            owners_[n] = values;
        } else {
            if (owners_.size() >= kMaxOwners)
                RaiseEngineError(err::OutOfMemory);
            n = uint32_t(owners_.size());
            owners_.push_back(values);
        }
        return n;
    }
    void Remove(uint32_t n)
    {
        std::lock_guard guard(lock_);
        owners_[n] = nullptr;
        free_.push_back(n);
    }
    // Gives null for a number never handed out as well as for one whose list is gone, so a number
    // decoded from arbitrary slot bytes cannot index past the table.
    TBlobValues *Get(uint32_t n)
    {
        std::lock_guard guard(lock_);
        return n < owners_.size() ? owners_[n] : nullptr;
    }

    // -(owner * 64 + 64) must still fit in an int32.
    static constexpr size_t kMaxOwners = (size_t(0x7FFFFFFF) / kMaxOpenBlobs) - 1;

private:
    std::mutex lock_;
    std::vector<TBlobValues *> owners_;
    std::vector<uint32_t> free_;
};

// Built on first use, inside the constructor of the first list, so it is destroyed after any list
// that is itself a static object.
TOwnerRegistry &Owners()
{
    static TOwnerRegistry registry;
    return registry;
}

// Undoes -(owner * 64 + index + 1). The 1 keeps owner 0, index 0 apart from the slot value 0,
// which means no value. For example -131 gives n = 130, hence owner 2 and index 2. The index is a
// remainder, so it always lies below kMaxOpenBlobs.
void DecodeReference(int32_t ref, uint32_t &owner, size_t &index)
{
    const uint32_t n = uint32_t(-(int64_t(ref) + 1));
    owner = n / kMaxOpenBlobs;
    index = n % kMaxOpenBlobs;
}

// Reads without a bounds check; callers first make sure that the whole slot lies inside the
// record, as BlobDef does.
int32_t SlotOffset(const TFieldDef &def, std::span<const uint8_t> record)
{
    return GetI32(record.data() + def.ValueOffset() + kBlobSlotOffsetPart);
}

int32_t SlotChangeNumber(const TFieldDef &def, std::span<const uint8_t> record)
{
    return GetI32(record.data() + def.ValueOffset() + kBlobSlotChangeNumberPart);
}

} // namespace

// The registry keeps this object's address, so the object must stay in place until the destructor
// gives the number back.
TBlobValues::TBlobValues(TBlobFile *file, TCursorLink *cursor)
    : file_(file), cursor_(cursor), owner_(Owners().Add(this))
{}

TBlobValues::~TBlobValues() { Owners().Remove(owner_); }

std::string TBlobValues::TableName() const { return file_ ? file_->TableName() : std::string(); }

uint16_t TBlobValues::Status(uint16_t code, const std::string &fieldName) const
{
    // Sets the error context the way a raise does, so that the caller can
    // raise the status with the table's and field's names.
    try {
        RaiseEngineError(code, TableName(), fieldName);
    } catch (const ETabulaEngineError &) {
    }
    return code;
}

std::string TBlobValues::FieldName(uint16_t fieldNumber) const
{
    return fieldNumber > 0 && fieldNumber <= defs_.size() ? defs_[fieldNumber - 1].Name : std::string();
}

// Field numbers count from 1. The length test is what lets the slot helpers read and write the
// record unchecked; a record too short for the slot is answered like a field that is no BLOB.
const TFieldDef *TBlobValues::BlobDef(uint16_t fieldNumber, size_t recordLength) const
{
    if (fieldNumber == 0 || fieldNumber > defs_.size())
        return nullptr;
    const TFieldDef &def = defs_[fieldNumber - 1];
    if (!def.IsBlob() || !def.HasSlot() || def.ValueOffset() + kBlobSlotValueSize > recordLength)
        return nullptr;
    return &def;
}

TBlobBuffer *TBlobValues::Find(int32_t slotValue) const
{
    if (!IsReference(slotValue))
        return nullptr;
    uint32_t owner;
    size_t index;
    DecodeReference(slotValue, owner, index);
    return owner == owner_ ? open_[index].get() : nullptr;
}

// Unlike Find, this resolves a reference of whichever list owns it, through the registry. -1 means
// that no open value was found, which keeps it apart from an open value of size 0.
int64_t TBlobValues::ReferencedSize(int32_t slotValue)
{
    if (!IsReference(slotValue))
        return -1;
    uint32_t owner;
    size_t index;
    DecodeReference(slotValue, owner, index);
    TBlobValues *values = Owners().Get(owner);
    TBlobBuffer *b = values ? values->open_[index].get() : nullptr;
    return b ? b->Size() : -1;
}

// The field number must match too, so a reference copied into another field's slot is not taken
// for that field's value.
TBlobBuffer *TBlobValues::Referred(const TFieldDef &def, std::span<const uint8_t> record) const
{
    TBlobBuffer *b = Find(SlotOffset(def, record));
    return b && b->FieldNumber() == def.FieldNumber ? b : nullptr;
}

// Sets the field's null mark along with the offset, so the two agree: a value without a first
// block makes the field null.
void TBlobValues::PutOffset(const TFieldDef &def, std::span<uint8_t> record, int32_t firstBlock)
{
    PutI32(record.data() + def.ValueOffset() + kBlobSlotOffsetPart, firstBlock);
    record[def.Offset] = firstBlock > 0 ? kFieldHasValue : kFieldNull;
}

size_t TBlobValues::OpenCount() const
{
    size_t n = 0;
    for (const auto &b : open_)
        n += b ? 1 : 0;
    return n;
}

// Opening a field that is already open succeeds and keeps the existing buffer; the mode passed
// this time is then ignored.
uint16_t TBlobValues::OpenBlob(uint16_t fieldNumber, std::span<uint8_t> record, TBlobOpenMode mode)
{
    const TFieldDef *def = BlobDef(fieldNumber, record.size());
    if (!def)
        return Status(err::InvalidBlobField, FieldName(fieldNumber));
    const int32_t slot = SlotOffset(*def, record);
    if (IsReference(slot))
        return Referred(*def, record) ? err::None : Status(err::InvalidBlobOffset);
    size_t index = 0;
    while (index < kMaxOpenBlobs && open_[index])
        ++index;
    if (index == kMaxOpenBlobs)
        return Status(err::TooManyBlobsOpen);

    std::unique_ptr<TBlobBuffer> value;
    if (spare_) {
        value = std::move(spare_);
        value->Reuse(fieldNumber, slot, mode, SlotChangeNumber(*def, record), RecordLink(record.data()));
    } else {
        value = std::make_unique<TBlobBuffer>(fieldNumber, slot, mode, SlotChangeNumber(*def, record),
                                              RecordLink(record.data()));
    }
    // Loading comes before the list and the record are touched. If it raises, the slot still holds
    // its offset and no place in open_ is taken.
    if (slot != 0) {
        if (!file_)
            RaiseEngineError(err::BlobCorrupt, TableName());
        value->LoadBlob(*file_, cursor_);
    }
    open_[index] = std::move(value);
    PutI32(record.data() + def->ValueOffset() + kBlobSlotOffsetPart, Reference(index));
    return err::None;
}

// Stores nothing in the file: the slot gets the first block offset the buffer holds, and changes
// not yet posted are not written.
uint16_t TBlobValues::CloseBlob(uint16_t fieldNumber, std::span<uint8_t> record)
{
    const TFieldDef *def = BlobDef(fieldNumber, record.size());
    if (!def)
        return Status(err::InvalidBlobField, FieldName(fieldNumber));
    TBlobBuffer *b = Referred(*def, record);
    if (!b)
        return Status(err::InvalidBlobHandle);
    // The place must be decoded before PutOffset, which overwrites the reference it is read from.
    uint32_t owner;
    size_t index;
    DecodeReference(SlotOffset(*def, record), owner, index);
    PutOffset(*def, record, b->FirstBlock());
    // One buffer of modest room is kept for the next OpenBlob to reuse, replacing an earlier
    // spare; a larger one is freed at once so that it does not hold memory. Both ways leave the
    // place in open_ empty.
    if (b->Room() <= kSpareRoom)
        spare_ = std::move(open_[index]);
    else
        open_[index].reset();
    return err::None;
}

TBlobBuffer *TBlobValues::OpenValue(uint16_t fieldNumber, std::span<const uint8_t> record, uint16_t &status) const
{
    const TFieldDef *def = BlobDef(fieldNumber, record.size());
    if (!def) {
        status = Status(err::InvalidBlobField, FieldName(fieldNumber));
        return nullptr;
    }
    TBlobBuffer *b = Referred(*def, record);
    status = b ? err::None : Status(err::InvalidBlobHandle);
    return b;
}

uint16_t TBlobValues::ReadBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t offset, int64_t count,
                               uint8_t *destination, int64_t &bytesRead)
{
    bytesRead = 0;
    uint16_t status;
    TBlobBuffer *b = OpenValue(fieldNumber, record, status);
    if (!b)
        return status;
    if (offset < 0 || count < 0)
        return Status(err::InvalidBlobLength);
    const int64_t size = b->Size();
    // Comparing with size - offset avoids overflow in offset + count. With size 10, offset 8 and
    // count 4 this fails, and the part below copies 2 bytes and returns EndOfBlob. Reading 0 bytes
    // exactly at the end still succeeds.
    if (offset <= size && count <= size - offset) {
        if (count > 0)
            std::memcpy(destination, b->Data() + offset, size_t(count));
        bytesRead = count;
        return err::None;
    }
    if (offset < size) {
        std::memcpy(destination, b->Data() + offset, size_t(size - offset));
        bytesRead = size - offset;
    }
    return err::EndOfBlob;
}

uint16_t TBlobValues::WriteBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t offset, int64_t count,
                                const uint8_t *source)
{
    uint16_t status;
    TBlobBuffer *b = OpenValue(fieldNumber, record, status);
    if (!b)
        return status;
    if (offset < 0 || count < 0 || offset > kMaxBlobSize || count > kMaxBlobSize - offset)
        return Status(err::InvalidBlobLength);
    // Growing comes before Data() is asked for, since a resize may move the bytes. A write inside
    // the value never shortens it, and a count of 0 beyond the end still extends it to offset.
    if (offset + count > b->Size())
        b->SetBlobSize(offset + count);
    if (count > 0) {
        std::memcpy(b->Data() + offset, source, size_t(count));
        // Bytes rewritten in place are a change too: a value written in
        // read-write mode without changing its length must still be stored.
        b->SetModified(true);
    }
    return err::None;
}

// A size above the present one is accepted as well and passed on, so this can also lengthen a
// value.
uint16_t TBlobValues::TruncateBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t size)
{
    uint16_t status;
    TBlobBuffer *b = OpenValue(fieldNumber, record, status);
    if (!b)
        return status;
    if (size < 0 || size > kMaxBlobSize)
        return Status(err::InvalidBlobLength);
    b->SetBlobSize(size);
    return err::None;
}

uint16_t TBlobValues::BlobSize(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t &size)
{
    size = 0;
    uint16_t status;
    TBlobBuffer *b = OpenValue(fieldNumber, record, status);
    if (!b)
        return status;
    size = b->Size();
    return err::None;
}

// Reads a value straight from the file without taking a place in open_. False, with out untouched,
// means an unusable field or a slot holding a reference, whose bytes must come from the buffer
// instead. The slot's change number goes along so that ReadValue can detect a chain rewritten
// since the record was read.
bool TBlobValues::ReadClosed(uint16_t fieldNumber, std::span<const uint8_t> record, std::string &out)
{
    const TFieldDef *def = BlobDef(fieldNumber, record.size());
    if (!def)
        return false;
    const int32_t slot = SlotOffset(*def, record);
    if (IsReference(slot))
        return false;
    if (slot == 0) {
        out.clear();
        return true;
    }
    if (!file_)
        RaiseEngineError(err::BlobCorrupt, TableName());
    file_->ReadValue(cursor_, slot, SlotChangeNumber(*def, record), out);
    return true;
}

// Has no records at hand, so their slots keep the references, which now lead to empty places. The
// owner number stays registered and the list can be used again.
void TBlobValues::CloseAll()
{
    for (auto &b : open_)
        b.reset();
    spare_.reset();
}

} // namespace tabula
