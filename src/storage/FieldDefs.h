#pragma once
// Field definitions of a .DAT file: one 768-byte definition per field, right
// after the 127-byte header, definition i describing field i.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    2  field number (uint16); equals the definition's 1-based position
//        2   31  name, short string[30]
//       33   51  description, short string[50]
//       84    1  type code (ft:: below)
//       85    1  subtype code (fst:: below)
//       86    1  declared size: characters (string), bytes (bytes, varbytes);
//                0 for every other type
//       87    1  declared decimals (BCD only, else 0)
//       88    1  physical length of the value in the record (derived)
//       89    1  physical decimals (copy of offset 87)
//       90    2  offset of the field's slot in the record (uint16); 5 for an
//                auto-increment field, whose value is the record's logical ID
//       92    1  required (0/1)
//       93    1  character case applied when strings are stored:
//                0 as given, 1 lower, 2 upper
//       94   51  minimum value as text, short string[50]; empty = none
//      145   51  maximum value as text, short string[50]
//      196   51  default value as text, short string[50]
//      247    1  not-stored flag: the field has no slot (never set in table files)
//      248    4  reserved, 0
//      252    1  hidden flag (set only in query result sets)
//      253  515  reserved, 0
//
// A short string is a length byte and a fixed room; bytes after the length
// are undefined when read, so a decoded definition keeps only the text.

#include <array>
#include <cstdint>
#include <string>

namespace tabula {

inline constexpr size_t kDataHeaderSize = 127;
inline constexpr size_t kFieldDefSize = 768;
inline constexpr size_t kFieldDefsOffset = kDataHeaderSize;
inline constexpr uint16_t kMaxFields = 1024;
inline constexpr int kMaxBlobFields = 64;
inline constexpr uint8_t kMaxFieldSize = 250;
inline constexpr size_t kMaxFieldNameLength = 30;
inline constexpr size_t kMaxFieldTextLength = 50; // description, minimum, maximum, default

// Field type codes (offset 84): the one list of them. Codes above 15 are
// written by other producers of the format (query result sets, object
// fields); a table dataset maps them, storage gives them only a length.
namespace ft {
inline constexpr uint8_t Unknown = 0;
inline constexpr uint8_t String = 1;
inline constexpr uint8_t Date = 2;
inline constexpr uint8_t Blob = 3;
inline constexpr uint8_t Boolean = 4;
inline constexpr uint8_t SmallInt = 5; // 16-bit signed
inline constexpr uint8_t Integer = 6;  // 32-bit signed; subtype AutoInc = the record ID
inline constexpr uint8_t Float = 7;    // IEEE double; subtype Money
inline constexpr uint8_t Bcd = 8;      // int64 holding value x 10,000
inline constexpr uint8_t Bytes = 9;
inline constexpr uint8_t Time = 10;     // int32 milliseconds since midnight
inline constexpr uint8_t DateTime = 11; // double: days x 86,400,000 + milliseconds
inline constexpr uint8_t Word = 12;     // 16-bit unsigned
inline constexpr uint8_t Integer32 = 13;
inline constexpr uint8_t Extended = 14; // 10-byte float, stored as given
inline constexpr uint8_t VarBytes = 15;
inline constexpr uint8_t Cursor = 17;
inline constexpr uint8_t LargeInt = 18;
inline constexpr uint8_t LargeIntAlt = 19; // read as LargeInt
inline constexpr uint8_t ADT = 20;
inline constexpr uint8_t Array = 21;
inline constexpr uint8_t Reference = 22;
inline constexpr uint8_t DataSet = 23;
} // namespace ft

// Subtype codes (offset 85).
namespace fst {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Money = 21;     // with ft::Float
inline constexpr uint8_t BlobFirst = 22; // ft::Blob subtypes 22..28 (memo, graphic, ...)
inline constexpr uint8_t Memo = 22;
inline constexpr uint8_t FmtMemo = 24;
inline constexpr uint8_t Graphic = 26;
inline constexpr uint8_t TypedBinary = 28; // 23, 25 and 27 are read as plain BLOBs
inline constexpr uint8_t BlobLast = 28;
inline constexpr uint8_t AutoInc = 29;    // with ft::Integer
inline constexpr uint8_t FixedChar = 31;  // with ft::String
inline constexpr uint8_t WideString = 32; // with ft::String
} // namespace fst

// Character case (offset 93).
namespace fcc {
inline constexpr uint8_t AsGiven = 0;
inline constexpr uint8_t Lower = 1;
inline constexpr uint8_t Upper = 2;
} // namespace fcc

// Byte offsets inside one definition.
namespace fdo {
inline constexpr size_t FieldNumber = 0;
inline constexpr size_t Name = 2;
inline constexpr size_t Description = 33;
inline constexpr size_t FieldType = 84;
inline constexpr size_t SubType = 85;
inline constexpr size_t Size = 86;
inline constexpr size_t Decimals = 87;
inline constexpr size_t PhysicalLength = 88;
inline constexpr size_t PhysicalDecimals = 89;
inline constexpr size_t Offset = 90;
inline constexpr size_t Required = 92;
inline constexpr size_t CharCase = 93;
inline constexpr size_t MinValue = 94;
inline constexpr size_t MaxValue = 145;
inline constexpr size_t DefaultValue = 196;
inline constexpr size_t NotStored = 247;
inline constexpr size_t Hidden = 252;
} // namespace fdo

// The raw 768 bytes, as kept by the data file and copied out by
// GetFieldDef / FindFieldDef.
using TFieldDefImage = std::array<uint8_t, kFieldDefSize>;

// One definition decoded. Booleans are stored as 0/1 bytes; any non-zero byte
// reads as true.
struct TFieldDef {
    uint16_t FieldNumber = 0;
    std::string Name;
    std::string Description;
    uint8_t FieldType = ft::Unknown;
    uint8_t SubType = fst::None;
    uint8_t Size = 0;
    uint8_t Decimals = 0;
    uint8_t PhysicalLength = 0;
    uint8_t PhysicalDecimals = 0;
    uint16_t Offset = 0;
    bool Required = false;
    uint8_t CharCase = fcc::AsGiven;
    std::string MinValue;
    std::string MaxValue;
    std::string DefaultValue;
    bool NotStored = false;
    bool Hidden = false;

    bool IsAutoInc() const { return FieldType == ft::Integer && SubType == fst::AutoInc; }
    bool IsBlob() const { return FieldType == ft::Blob; }
    bool IsString() const { return FieldType == ft::String; }
    // Whether the field occupies a slot (null flag + value) of its own.
    bool HasSlot() const { return !IsAutoInc() && !NotStored; }
    // Where the value bytes start in a record image: right after the null
    // flag, or the logical record ID for an auto-increment field.
    size_t ValueOffset() const { return IsAutoInc() ? size_t(Offset) : size_t(Offset) + 1; }
};

// Physical length of a value of this type and declared size in a record.
uint8_t PhysicalLengthOf(uint8_t fieldType, uint8_t size);

// Decodes a 768-byte definition. Texts longer than their room are clamped.
TFieldDef DecodeFieldDef(const uint8_t *image);

// Writes the defined fields into an existing image; reserved bytes and the
// bytes after each text are left as they are (a new image is all zero).
// Texts are cut to their room.
void EncodeFieldDef(const TFieldDef &def, uint8_t *image);
TFieldDefImage EncodeFieldDef(const TFieldDef &def);

} // namespace tabula
