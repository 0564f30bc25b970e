#include "dataset/FieldTypeMap.h"

#include "storage/FieldDefs.h"

namespace tabula {

using namespace platform;

// Codes the engine's definitions carry that storage has no name for.
namespace {
constexpr uint8_t kLargeInt = 18;
constexpr uint8_t kLargeIntAlt = 19;
constexpr uint8_t kCursor = 17;
constexpr uint8_t kADT = 20;
constexpr uint8_t kArray = 21;
constexpr uint8_t kReference = 22;
constexpr uint8_t kDataSet = 23;
constexpr uint8_t kSubMemo = 22;
constexpr uint8_t kSubFmtMemo = 24;
constexpr uint8_t kSubGraphic = 26;
constexpr uint8_t kSubTypedBinary = 28;
constexpr uint8_t kSubFixedChar = 31;
constexpr uint8_t kSubWideString = 32;
} // namespace

TFieldType FieldTypeFromEngine(uint8_t type, uint8_t subType)
{
    switch (type) {
    case ft::String: return ftString;
    case ft::SmallInt: return ftSmallint;
    case ft::Integer: return subType == fst::AutoInc ? ftAutoInc : ftInteger;
    case ft::Integer32: return ftInteger;
    case ft::Word: return ftWord;
    case ft::Boolean: return ftBoolean;
    case ft::Float: return subType == fst::Money ? ftCurrency : ftFloat;
    case ft::Bcd: return ftBCD;
    case ft::Date: return ftDate;
    case ft::Time: return ftTime;
    case ft::DateTime: return ftDateTime;
    case ft::Bytes: return ftBytes;
    case ft::VarBytes: return ftVarBytes;
    case ft::Blob:
        switch (subType) {
        case kSubMemo: return ftMemo;
        case kSubFmtMemo: return ftFmtMemo;
        case kSubGraphic: return ftGraphic;
        case kSubTypedBinary: return ftTypedBinary;
        default: return ftBlob; // 0, and 23, 25, 27
        }
    case kLargeInt:
    case kLargeIntAlt: return ftLargeint;
    case kADT: return ftADT;
    case kArray: return ftArray;
    case kReference: return ftReference;
    case kDataSet: return ftDataSet;
    default: return ftUnknown;
    }
}

TEngineFieldType EngineTypeOf(TFieldType type)
{
    switch (type) {
    case ftString: return {ft::String, 0};
    case ftSmallint: return {ft::SmallInt, 0};
    case ftInteger: return {ft::Integer, 0};
    case ftWord: return {ft::Word, 0};
    case ftBoolean: return {ft::Boolean, 0};
    case ftFloat: return {ft::Float, 0};
    case ftCurrency: return {ft::Float, fst::Money};
    case ftBCD: return {ft::Bcd, 0};
    case ftDate: return {ft::Date, 0};
    case ftTime: return {ft::Time, 0};
    case ftDateTime: return {ft::DateTime, 0};
    case ftBytes: return {ft::Bytes, 0};
    case ftVarBytes: return {ft::VarBytes, 0};
    case ftAutoInc: return {ft::Integer, fst::AutoInc};
    case ftBlob: return {ft::Blob, 0};
    case ftMemo: return {ft::Blob, kSubMemo};
    case ftGraphic: return {ft::Blob, kSubGraphic};
    case ftFmtMemo: return {ft::Blob, kSubFmtMemo};
    case ftTypedBinary: return {ft::Blob, kSubTypedBinary};
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob: return {ft::Blob, 0};
    case ftFixedChar: return {ft::String, kSubFixedChar};
    case ftWideString: return {ft::String, kSubWideString};
    case ftGuid: return {ft::String, 0};
    case ftLargeint: return {kLargeInt, 0};
    case ftCursor: return {kCursor, 0};
    case ftADT: return {kADT, 0};
    case ftArray: return {kArray, 0};
    case ftReference: return {kReference, 0};
    case ftDataSet: return {kDataSet, 0};
    default: return {0, 0};
    }
}

} // namespace tabula
