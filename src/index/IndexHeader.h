#pragma once
// The 4096-byte header at the front of an .IDX file, block 0. The file is a
// sequence of 4096-byte blocks; every block after the header is one page,
// named by its byte offset (a positive multiple of 4096; 0 = no page).
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    4  change counter (int32): +1 at every header write, and once
//                more per flush inside a transaction; 0 in a new file
//        4    4  unused, kept as read
//        8    1  format version: 4
//        9    4  end offset (int32): where the next page is appended; 4096
//                in a new file
//       13    1  number of secondary indexes n (slots 1..n in use)
//       14 3960  33 descriptor slots of 120 bytes, slot s at 14 + 120 s:
//                0 primary, 1..30 secondary, 31 "Sys Deleted", 32 unused
//     3974    4  active record count of the table (int32)
//     3978    1  no-primary-index flag (slot 0 then all zeros)
//     3979    1  header-modified mark (the in-memory "must be written" flag,
//                which travels to disk inside the image)
//     3980  116  reserved, 0
//
// Descriptor (120 bytes):
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0   31  index name, short string[30]; empty in slot 0
//       31    2  key length (uint16), at most 1040
//       33    1  descending (whole index)
//       34    1  case-insensitive
//       35    1  unique; when 0 every key ends in a 4-byte record-ID suffix
//       36    1  leaf compression mode 0..3
//       37    1  number of key fields 0..16
//       38   16  per-field descending flags, field k at 37 + k
//       54   32  16 field numbers (uint16), field k at 52 + 2k; unused = 0
//       86    4  root page offset (int32), 0 = empty index
//       90    4  head of the index's free-page list (int32), 0 = none
//       94   26  reserved, 0
//
// Slot 31 is the deleted-record index: key length 5 (status byte and record
// ID), not unique, compression 0, no fields. A slot above n may still hold a
// deleted secondary's descriptor, whose free list the next index added there
// inherits.

#include <array>
#include <cstdint>
#include <string>

#include "os/LittleEndian.h"

namespace tabula {

inline constexpr int32_t kIndexBlockSize = 4096;
inline constexpr uint8_t kIndexFormatVersion = 4;
inline constexpr int kIndexSlots = 33;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr uint8_t kStatusIndexSlot = 31;
inline constexpr uint8_t kNoIndex = 255;
inline constexpr size_t kDescriptorSize = 120;
inline constexpr size_t kDescriptorsOffset = 14;
inline constexpr int kMaxKeyFields = 16;
inline constexpr uint16_t kMaxKeyLength = 1040;
inline constexpr uint16_t kMaxKeyPartsLength = 1036;
inline constexpr uint16_t kStatusKeyLength = 5;
inline constexpr uint16_t kKeySuffixLength = 4;
inline constexpr size_t kIndexNameRoom = 30;
inline constexpr int32_t kMaxIndexFileOffset = 2'000'000'001; // no page is appended at or beyond
inline constexpr const char *kStatusIndexName = "Sys Deleted";

// One descriptor decoded.
struct TIndexDescriptor {
    std::string Name;
    uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    uint8_t Compression = 0;
    uint8_t FieldCount = 0;
    std::array<bool, kMaxKeyFields> FieldDescending{};
    std::array<uint16_t, kMaxKeyFields> FieldNumbers{};
    int32_t Root = 0;
    int32_t FreeHead = 0;
};

class TIndexHeader {
public:
    TIndexHeader() { bytes_.fill(0); }

    uint8_t *Bytes() { return bytes_.data(); }
    const uint8_t *Bytes() const { return bytes_.data(); }

    int32_t ChangeCounter() const { return GetI32(At(0)); }
    void SetChangeCounter(int32_t v) { PutI32(At(0), v); }
    void BumpChangeCounter() { SetChangeCounter(int32_t(uint32_t(ChangeCounter()) + 1u)); }

    uint8_t Version() const { return bytes_[8]; }
    void SetVersion(uint8_t v) { bytes_[8] = v; }
    int32_t EndOffset() const { return GetI32(At(9)); }
    void SetEndOffset(int32_t v) { PutI32(At(9), v); }
    uint8_t SecondaryCount() const { return bytes_[13]; }
    void SetSecondaryCount(uint8_t v) { bytes_[13] = v; }
    int32_t RecordCount() const { return GetI32(At(3974)); }
    void SetRecordCount(int32_t v) { PutI32(At(3974), v); }
    bool NoPrimaryIndex() const { return bytes_[3978] != 0; }
    void SetNoPrimaryIndex(bool v) { bytes_[3978] = v ? 1 : 0; }
    bool Modified() const { return bytes_[3979] != 0; }
    void SetModified(bool v) { bytes_[3979] = v ? 1 : 0; }

    uint8_t *Slot(int s) { return At(kDescriptorsOffset + kDescriptorSize * size_t(s)); }
    const uint8_t *Slot(int s) const { return bytes_.data() + kDescriptorsOffset + kDescriptorSize * size_t(s); }

    // Raw slot fields most operations need without a full decode.
    uint16_t KeyLength(int s) const { return GetU16(Slot(s) + 31); }
    int32_t Root(int s) const { return GetI32(Slot(s) + 86); }
    void SetRoot(int s, int32_t v) { PutI32(Slot(s) + 86, v); }
    int32_t FreeHead(int s) const { return GetI32(Slot(s) + 90); }
    void SetFreeHead(int s, int32_t v) { PutI32(Slot(s) + 90, v); }

    TIndexDescriptor Descriptor(int s) const;
    void SetDescriptor(int s, const TIndexDescriptor &d);
    void ClearSlot(int s);

private:
    uint8_t *At(size_t offset) { return bytes_.data() + offset; }
    const uint8_t *At(size_t offset) const { return bytes_.data() + offset; }

    std::array<uint8_t, kIndexBlockSize> bytes_;
};

} // namespace tabula
