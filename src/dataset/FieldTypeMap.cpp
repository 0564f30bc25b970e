/*
 * Translates field types in both directions through two switches that keep no state and raise
 * nothing. A stored type and subtype become a field kind, and a kind becomes the pair of codes a
 * new field is created with. The two are not exact inverses: several kinds share one pair, so a
 * field can be read back as another kind than it was defined with. A caller has to test for
 * ftUnknown or type 0 itself.
 */
#include "dataset/FieldTypeMap.h"

#include "storage/FieldDefs.h"

namespace tabula {

using namespace platform;

// The subtype matters only for Integer, Float and Blob. A String reads as ftString whatever its
// subtype, so a field created as ftFixedChar or ftWideString comes back as ftString.
TFieldType FieldTypeFromEngine(uint8_t type, uint8_t subType)
{
    switch (type) {
    case ft::String:
        return ftString;
    case ft::SmallInt:
        return ftSmallint;
    case ft::Integer:
        return subType == fst::AutoInc ? ftAutoInc : ftInteger;
    // Read only: EngineTypeOf creates ftInteger with ft::Integer, never with this code.
    case ft::Integer32:
        return ftInteger;
    case ft::Word:
        return ftWord;
    case ft::Boolean:
        return ftBoolean;
    case ft::Float:
        return subType == fst::Money ? ftCurrency : ftFloat;
    case ft::Bcd:
        return ftBCD;
    case ft::Date:
        return ftDate;
    case ft::Time:
        return ftTime;
    case ft::DateTime:
        return ftDateTime;
    case ft::Bytes:
        return ftBytes;
    case ft::VarBytes:
        return ftVarBytes;
    case ft::Blob:
        switch (subType) {
        case fst::Memo:
            return ftMemo;
        case fst::FmtMemo:
            return ftFmtMemo;
        case fst::Graphic:
            return ftGraphic;
        case fst::TypedBinary:
            return ftTypedBinary;
        // An unlisted subtype still counts as a blob. Returning ftUnknown would make ShownFields
        // leave the field out.
        default:
            return ftBlob; // 0, and 23, 25, 27
        }
    case ft::LargeInt:
    // Both codes read as one kind, but new fields are given ft::LargeInt.
    case ft::LargeIntAlt:
        return ftLargeint;
    case ft::ADT:
        return ftADT;
    case ft::Array:
        return ftArray;
    case ft::Reference:
        return ftReference;
    case ft::DataSet:
        return ftDataSet;
    default:
        return ftUnknown;
    }
}

TEngineFieldType EngineTypeOf(TFieldType type)
{
    switch (type) {
    case ftString:
        return {ft::String, fst::None};
    case ftSmallint:
        return {ft::SmallInt, 0};
    case ftInteger:
        return {ft::Integer, 0};
    case ftWord:
        return {ft::Word, 0};
    case ftBoolean:
        return {ft::Boolean, 0};
    case ftFloat:
        return {ft::Float, 0};
    case ftCurrency:
        return {ft::Float, fst::Money};
    case ftBCD:
        return {ft::Bcd, 0};
    case ftDate:
        return {ft::Date, 0};
    case ftTime:
        return {ft::Time, 0};
    case ftDateTime:
        return {ft::DateTime, 0};
    case ftBytes:
        return {ft::Bytes, 0};
    case ftVarBytes:
        return {ft::VarBytes, 0};
    case ftAutoInc:
        return {ft::Integer, fst::AutoInc};
    case ftBlob:
        return {ft::Blob, 0};
    case ftMemo:
        return {ft::Blob, fst::Memo};
    case ftGraphic:
        return {ft::Blob, fst::Graphic};
    case ftFmtMemo:
        return {ft::Blob, fst::FmtMemo};
    case ftTypedBinary:
        return {ft::Blob, fst::TypedBinary};
    // These kinds have no subtype of their own here, so they are stored as plain blobs and read
    // back as ftBlob.
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
        return {ft::Blob, 0};
    case ftFixedChar:
        return {ft::String, fst::FixedChar};
    case ftWideString:
        return {ft::String, fst::WideString};
    // Same codes as ftString, so the field is read back as a string.
    case ftGuid:
        return {ft::String, fst::None};
    case ftLargeint:
        return {ft::LargeInt, 0};
    // One-way: FieldTypeFromEngine has no case for ft::Cursor.
    case ftCursor:
        return {ft::Cursor, 0};
    case ftADT:
        return {ft::ADT, 0};
    case ftArray:
        return {ft::Array, 0};
    case ftReference:
        return {ft::Reference, 0};
    case ftDataSet:
        return {ft::DataSet, 0};
    default:
        return {0, 0};
    }
}

} // namespace tabula
