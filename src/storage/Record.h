#pragma once
// The physical record of a .DAT file. Every record has the header's record
// length; record r (1-based) starts at 127 + N * 768 + (r - 1) * length.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    1  status: 0 active, 1 deleted
//        1    4  int32: an active record's own physical record number; a
//                deleted record's link to the next deleted record on the free
//                chain, 0 at the chain's end
//        5    4  int32: logical record ID; an auto-increment field is this
//                value and has no slot of its own
//        9    .  field slots in field order, each at its definition's offset:
//
//                  +0  1  null flag: 0 NULL, 1 has a value
//                  +1  p  value, p = the field's physical length
//
// A NULL slot has its value bytes zeroed, except that a BLOB slot keeps bytes
// 4..7 (its last change number) so that a later value of that field still
// gets a newer number:
//
//   BLOB value  +0  4  int32 offset of the first block in the .BLB file, 0 = none
//               +4  4  int32 BLOB change number
//
// Records of encrypted tables pass through the cipher as one run each on the
// way to and from the file; images in memory are always plain.

#include <cstddef>
#include <cstdint>

#include "os/LittleEndian.h"
#include "storage/FieldDefs.h"

namespace tabula {

inline constexpr size_t kRecordHeaderSize = 9;
inline constexpr size_t kRecordStatusOffset = 0;
inline constexpr size_t kRecordLinkOffset = 1;
inline constexpr size_t kRecordIdOffset = 5;

inline constexpr uint8_t kRecordActive = 0;
inline constexpr uint8_t kRecordDeleted = 1;

inline constexpr uint8_t kFieldNull = 0;
inline constexpr uint8_t kFieldHasValue = 1;

inline constexpr size_t kBlobSlotValueSize = 8;
inline constexpr size_t kBlobSlotOffsetPart = 0;       // bytes 0..3 of the value
inline constexpr size_t kBlobSlotChangeNumberPart = 4; // bytes 4..7 of the value

inline constexpr uint32_t kMaxRecordLength = 65535;
inline constexpr int32_t kMaxPhysicalRecords = 99'999'999;
inline constexpr int64_t kMaxRecordAreaBytes = 2'000'000'000;

// File offset of the first record of a table with n fields.
inline constexpr int64_t DataStartOffset(uint32_t fieldCount)
{
    return int64_t(kDataHeaderSize) + int64_t(fieldCount) * int64_t(kFieldDefSize);
}

// File offset of physical record r (1-based).
inline constexpr int64_t RecordFileOffset(uint32_t fieldCount, uint32_t recordLength, int32_t r)
{
    return DataStartOffset(fieldCount) + int64_t(r - 1) * int64_t(recordLength);
}

// Raw accessors on a record image of at least kRecordHeaderSize bytes.
inline uint8_t RecordStatus(const uint8_t *image) { return image[kRecordStatusOffset]; }
inline bool RecordIsDeleted(const uint8_t *image) { return image[kRecordStatusOffset] == kRecordDeleted; }
inline int32_t RecordLink(const uint8_t *image) { return GetI32(image + kRecordLinkOffset); }
inline int32_t RecordId(const uint8_t *image) { return GetI32(image + kRecordIdOffset); }

// Slot accessors for a field with a slot of its own (not auto-increment);
// the image must hold at least def.Offset + 1 + def.PhysicalLength bytes.
inline bool SlotIsNull(const uint8_t *image, const TFieldDef &def)
{
    return def.IsAutoInc() ? false : image[def.Offset] == kFieldNull;
}
inline const uint8_t *SlotValue(const uint8_t *image, const TFieldDef &def) { return image + def.ValueOffset(); }

} // namespace tabula
