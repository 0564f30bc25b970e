#pragma once
// The BLOB values a cursor has open, and the cursor's BLOB operations on a
// record buffer.
//
// While a value is open, bytes 0..3 of its slot in the record buffer hold a
// reference to the cursor's TBlobBuffer instead of the first-block offset:
//
//     reference = -(owner * 64 + index + 1)        (always negative)
//
// where owner is a number unique among the live TBlobValues of the process
// and index the value's place (0..63) in this cursor's list. Offsets are
// never negative, so the two cannot be confused; the reference is replaced
// by the offset again when the value is closed or posted and so never
// reaches the file. Bytes 4..7 (the change number) are left alone.
//
// Results are engine statuses: 0, or the code (with the error context set,
// so that a caller can raise it with RaiseEngineErrorCode). Damage found
// while reading the chain is raised.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/BlobBuffer.h"
#include "storage/BlobTableLink.h"
#include "storage/FieldDefs.h"

namespace tabula {

inline constexpr size_t kMaxOpenBlobs = 64;

class TBlobValues {
public:
    // file and cursor may be null while the cursor is closed; every value
    // operation then finds no BLOB file (8963 when a chain must be read).
    TBlobValues(TBlobFile *file = nullptr, TCursorLink *cursor = nullptr);
    ~TBlobValues();
    TBlobValues(const TBlobValues &) = delete;
    TBlobValues &operator=(const TBlobValues &) = delete;

    void SetFile(TBlobFile *file) { file_ = file; }
    void SetCursor(TCursorLink *cursor) { cursor_ = cursor; }
    // The table's field definitions, field i at position i - 1.
    void SetFieldDefs(std::vector<TFieldDef> defs) { defs_ = std::move(defs); }

    uint16_t OpenBlob(uint16_t fieldNumber, std::span<uint8_t> record, TBlobOpenMode mode);
    uint16_t CloseBlob(uint16_t fieldNumber, std::span<uint8_t> record);
    // bytesRead receives how many bytes were copied; a read that passes the
    // end of the value copies what there is and gives 8711.
    uint16_t ReadBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t offset, int64_t count,
                      uint8_t *destination, int64_t &bytesRead);
    uint16_t WriteBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t offset, int64_t count,
                       const uint8_t *source);
    uint16_t TruncateBlob(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t size);
    uint16_t BlobSize(uint16_t fieldNumber, std::span<const uint8_t> record, int64_t &size);
    // The value of a slot that refers to no open value, read whole into out
    // without opening it, for a reader that only looks (an empty slot gives
    // an empty value). False, out untouched, when the value must be opened
    // instead: the field is no BLOB field, or the slot refers to an open
    // value. Damage found in the chain is raised as for a load.
    bool ReadClosed(uint16_t fieldNumber, std::span<const uint8_t> record, std::string &out);

    // Writes the modified values referred to from the record's BLOB slots
    // (new change numbers, chains stored or freed), then puts every referred
    // value's first-block offset back into its slot and lets go of those
    // values. Run by insert, modify and delete once the record's own bytes
    // are in place and before the record goes into the data file's cache.
    void PostBlobs(std::span<uint8_t> record, TBlobTableLink &table);

    // Drops every open value without writing it (cursor close, cancel).
    void CloseAll();
    size_t OpenCount() const;

    // The value a slot refers to when it belongs to this cursor, else null.
    TBlobBuffer *Find(int32_t slotValue) const;
    // For any cursor of the process: the size of the open value a reference
    // stands for, or -1 when it stands for none.
    static int64_t ReferencedSize(int32_t slotValue);
    static bool IsReference(int32_t slotValue) { return slotValue < 0; }

private:
    // The definition of a BLOB field whose slot lies inside the record, or
    // null.
    const TFieldDef *BlobDef(uint16_t fieldNumber, size_t recordLength) const;
    // The value this cursor has open for the field's slot, or null.
    TBlobBuffer *Referred(const TFieldDef &def, std::span<const uint8_t> record) const;
    // The value this cursor has open for the field, or null with the status
    // (10753 for a field that is no BLOB, 10030 for a value not open here).
    TBlobBuffer *OpenValue(uint16_t fieldNumber, std::span<const uint8_t> record, uint16_t &status) const;
    int32_t Reference(size_t index) const { return -int32_t(owner_ * kMaxOpenBlobs + index + 1); }
    // Restores a slot to the value's first-block offset.
    static void PutOffset(const TFieldDef &def, std::span<uint8_t> record, int32_t firstBlock);
    uint16_t Status(uint16_t code, const std::string &fieldName = {}) const;
    std::string TableName() const;
    std::string FieldName(uint16_t fieldNumber) const;

    TBlobFile *file_;
    TCursorLink *cursor_;
    std::vector<TFieldDef> defs_;
    uint32_t owner_;
    std::array<std::unique_ptr<TBlobBuffer>, kMaxOpenBlobs> open_;
    // The last value closed, for the next one opened, unless it holds more
    // room than kSpareRoom.
    static constexpr size_t kSpareRoom = 64 * 1024;
    std::unique_ptr<TBlobBuffer> spare_;
};

} // namespace tabula
