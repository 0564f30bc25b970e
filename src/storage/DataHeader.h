#pragma once
// The 127-byte header at the front of a .DAT file. It is never enciphered as
// a whole; in an encrypted table only the characters of the description and
// the password are (string seeds), their length bytes stay plain.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    4  change counter (int32): bumped in memory before each write;
//                another handle that reads a different value drops its records
//        4    4  BLOB block size (uint32); 0 reads as 512
//        8    1  format version (uint8): 4 (0..3 are older formats to upgrade)
//        9    4  first free physical record (int32): head of the deleted
//                records' chain, 0 = none
//       13    4  next physical record number (int32) = records + 1
//       17    4  last logical record ID handed out (int32)
//       21    2  record length (uint16)
//       23    2  field count N (uint16)
//       25    2  BLOB field count (int16)
//       27    8  time of the last header write (float64): local date-time as
//                days since 1899-12-30 (fraction = time of day) minus 693594
//       35   51  table description, short string[50]
//       86    1  encrypted flag (0/1)
//       87   16  password, short string[15]; empty when not encrypted
//      103    2  LanguageID (uint16); 0 = byte order
//      105    2  SortID (uint16)
//      107    2  user major version (uint16)
//      109    2  user minor version (uint16)
//      111    1  header-modified mark: the in-memory "must be written" flag;
//                it lives in the image and so reaches the disk (as 1)
//      112    4  last BLOB change number (int32)
//      116    8  engine version stamp (int64, four implied decimals):
//                20400 = 2.04, stored on every write; 0 = written without one
//      124    3  reserved, 0
//
// Field definitions follow at 127 (N x 768 bytes), records after them.

#include <array>
#include <cstdint>
#include <string>

#include "os/LittleEndian.h"
#include "storage/FieldDefs.h"

namespace tabula {

inline constexpr uint8_t kDataFormatVersion = 4;
inline constexpr int64_t kEngineVersionStamp = 20400;
inline constexpr uint32_t kDefaultBlobBlockSize = 512;
inline constexpr size_t kDescriptionRoom = 50;
inline constexpr size_t kPasswordRoom = 15;

// The value stored at offset 27 for a local date and time.
double HeaderTimeValue(int year, int month, int day, int hour, int minute, int second, int millisecond);
// The value for the current local time.
double CurrentHeaderTimeValue();

class TDataHeader {
public:
    TDataHeader() { bytes_.fill(0); }

    const uint8_t *Bytes() const { return bytes_.data(); }
    uint8_t *Bytes() { return bytes_.data(); }

    int32_t ChangeCounter() const { return GetI32(At(0)); }
    void SetChangeCounter(int32_t v) { PutI32(At(0), v); }
    // Wraps like the 32-bit counter it is.
    void BumpChangeCounter() { SetChangeCounter(int32_t(uint32_t(ChangeCounter()) + 1u)); }

    uint32_t StoredBlobBlockSize() const { return GetU32(At(4)); }
    uint32_t BlobBlockSize() const
    {
        uint32_t v = StoredBlobBlockSize();
        return v == 0 ? kDefaultBlobBlockSize : v;
    }
    void SetBlobBlockSize(uint32_t v) { PutU32(At(4), v); }

    uint8_t FormatVersion() const { return bytes_[8]; }
    void SetFormatVersion(uint8_t v) { bytes_[8] = v; }

    int32_t FirstFreeRecord() const { return GetI32(At(9)); }
    void SetFirstFreeRecord(int32_t v) { PutI32(At(9), v); }
    int32_t NextPhysicalRecord() const { return GetI32(At(13)); }
    void SetNextPhysicalRecord(int32_t v) { PutI32(At(13), v); }
    int32_t LastRecordID() const { return GetI32(At(17)); }
    void SetLastRecordID(int32_t v) { PutI32(At(17), v); }

    uint16_t RecordLength() const { return GetU16(At(21)); }
    void SetRecordLength(uint16_t v) { PutU16(At(21), v); }
    uint16_t FieldCount() const { return GetU16(At(23)); }
    void SetFieldCount(uint16_t v) { PutU16(At(23), v); }
    int16_t BlobFieldCount() const { return GetI16(At(25)); }
    void SetBlobFieldCount(int16_t v) { PutI16(At(25), v); }

    double LastWriteTime() const { return GetF64(At(27)); }
    void SetLastWriteTime(double v) { PutF64(At(27), v); }

    // The stored texts as they are on disk (enciphered in an encrypted table).
    std::string RawDescription() const { return GetShortString(At(35), kDescriptionRoom); }
    void SetRawDescription(const std::string &s) { PutText(35, kDescriptionRoom, s); }
    std::string RawPassword() const { return GetShortString(At(87), kPasswordRoom); }
    // The room is cleared first: a shorter new password must not leave the
    // tail of the old one in the file.
    void SetRawPassword(const std::string &s)
    {
        for (size_t i = 0; i <= kPasswordRoom; ++i)
            bytes_[87 + i] = 0;
        PutText(87, kPasswordRoom, s);
    }

    bool Encrypted() const { return bytes_[86] != 0; }
    void SetEncrypted(bool v) { bytes_[86] = v ? 1 : 0; }

    uint16_t LanguageID() const { return GetU16(At(103)); }
    void SetLanguageID(uint16_t v) { PutU16(At(103), v); }
    uint16_t SortID() const { return GetU16(At(105)); }
    void SetSortID(uint16_t v) { PutU16(At(105), v); }
    uint16_t UserMajorVersion() const { return GetU16(At(107)); }
    void SetUserMajorVersion(uint16_t v) { PutU16(At(107), v); }
    uint16_t UserMinorVersion() const { return GetU16(At(109)); }
    void SetUserMinorVersion(uint16_t v) { PutU16(At(109), v); }

    bool Modified() const { return bytes_[111] != 0; }
    void SetModified(bool v) { bytes_[111] = v ? 1 : 0; }

    int32_t LastBlobChangeNumber() const { return GetI32(At(112)); }
    void SetLastBlobChangeNumber(int32_t v) { PutI32(At(112), v); }

    int64_t VersionStamp() const { return GetI64(At(116)); }
    void SetVersionStamp(int64_t v) { PutI64(At(116), v); }

private:
    uint8_t *At(size_t off) { return bytes_.data() + off; }
    const uint8_t *At(size_t off) const { return bytes_.data() + off; }
    // Leaves the room behind the text as it was, like the rest of the image.
    void PutText(size_t off, size_t room, const std::string &s)
    {
        PutShortStringKeepRoom(bytes_.data() + off, room, s);
    }

    std::array<uint8_t, kDataHeaderSize> bytes_;
};

} // namespace tabula
