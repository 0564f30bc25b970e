/*
 * Converts field definitions between their fixed byte layout and the decoded struct, and derives a
 * field's stored length from its type. Decoding and encoding use the same offsets, so a change to
 * one must be matched in the other. Neither calls the length rule: physical lengths are carried
 * over as given, and whoever changes a type or size has to recompute them first.
 */
#include "storage/FieldDefs.h"

#include "os/LittleEndian.h"

namespace tabula {

uint8_t PhysicalLengthOf(uint8_t fieldType, uint8_t size)
{
    switch (fieldType) {
    case ft::String:
        // A string of size 20 takes 21 bytes.
        return uint8_t(size + 1); // characters and the terminating zero; size <= 250
    case ft::Date:
    case ft::Integer:
    case ft::Time:
    case ft::Integer32:
        return 4;
    case ft::Blob:
    case ft::Float:
    case ft::Bcd:
    case ft::DateTime:
        return 8;
    case ft::Boolean:
    case ft::SmallInt:
    case ft::Word:
        return 2;
    case ft::Extended:
        return 10;
    default: // bytes, varbytes and any unknown code
        return size;
    }
}

TFieldDef DecodeFieldDef(const uint8_t *p)
{
    TFieldDef d;
    d.FieldNumber = GetU16(p + fdo::FieldNumber);
    d.Name = GetShortString(p + fdo::Name, kMaxFieldNameLength);
    d.Description = GetShortString(p + fdo::Description, kMaxFieldTextLength);
    d.FieldType = p[fdo::FieldType];
    d.SubType = p[fdo::SubType];
    d.Size = p[fdo::Size];
    d.Decimals = p[fdo::Decimals];
    d.PhysicalLength = p[fdo::PhysicalLength];
    d.PhysicalDecimals = p[fdo::PhysicalDecimals];
    d.Offset = GetU16(p + fdo::Offset);
    // Any nonzero byte reads as true, and encoding writes it back as 1.
    d.Required = p[fdo::Required] != 0;
    d.CharCase = p[fdo::CharCase];
    d.MinValue = GetShortString(p + fdo::MinValue, kMaxFieldTextLength);
    d.MaxValue = GetShortString(p + fdo::MaxValue, kMaxFieldTextLength);
    d.DefaultValue = GetShortString(p + fdo::DefaultValue, kMaxFieldTextLength);
    d.NotStored = p[fdo::NotStored] != 0;
    d.Hidden = p[fdo::Hidden] != 0;
    return d;
}

void EncodeFieldDef(const TFieldDef &d, uint8_t *p)
{
    PutU16(p + fdo::FieldNumber, d.FieldNumber);
    // Only the text is replaced; when encoding over an existing image, the room behind a shorter
    // name keeps its earlier bytes.
    PutShortStringKeepRoom(p + fdo::Name, kMaxFieldNameLength, d.Name);
    PutShortStringKeepRoom(p + fdo::Description, kMaxFieldTextLength, d.Description);
    p[fdo::FieldType] = d.FieldType;
    p[fdo::SubType] = d.SubType;
    p[fdo::Size] = d.Size;
    p[fdo::Decimals] = d.Decimals;
    p[fdo::PhysicalLength] = d.PhysicalLength;
    p[fdo::PhysicalDecimals] = d.PhysicalDecimals;
    PutU16(p + fdo::Offset, d.Offset);
    p[fdo::Required] = d.Required ? 1 : 0;
    p[fdo::CharCase] = d.CharCase;
    PutShortStringKeepRoom(p + fdo::MinValue, kMaxFieldTextLength, d.MinValue);
    PutShortStringKeepRoom(p + fdo::MaxValue, kMaxFieldTextLength, d.MaxValue);
    PutShortStringKeepRoom(p + fdo::DefaultValue, kMaxFieldTextLength, d.DefaultValue);
    p[fdo::NotStored] = d.NotStored ? 1 : 0;
    p[fdo::Hidden] = d.Hidden ? 1 : 0;
}

TFieldDefImage EncodeFieldDef(const TFieldDef &d)
{
    // Starting from zeros leaves unused text room and bytes outside the encoded fields at 0,
    // unlike encoding in place.
    TFieldDefImage image{};
    EncodeFieldDef(d, image.data());
    return image;
}

} // namespace tabula
