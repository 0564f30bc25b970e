#pragma once
// The vocabulary shared by datasets, fields and data sources: field kinds,
// dataset states, navigation results, options, and the loosely typed value
// that locate, lookup and the data-aware controls pass around.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// Every field kind the table dataset maps to and from engine types.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftGuid,
};

const char *FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);
bool IsStringType(TFieldType type);

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter };

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, before the first, after the
// last, or a new record not yet in the table.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

struct TLocateOptions {
    bool CaseInsensitive = false;
    bool PartialKey = false;
};
inline constexpr TLocateOptions loNone{};
inline constexpr TLocateOptions loCaseInsensitive{true, false};
inline constexpr TLocateOptions loPartialKey{false, true};
inline constexpr TLocateOptions loCaseInsensitivePartialKey{true, true};

// The cursor's opaque position token; empty means "no bookmark".
using TBookmark = std::vector<uint8_t>;

// Days since 30 December 1899 with the time of day as the fraction.
using TDateTime = double;

// A loosely typed value: null, boolean, integer, floating point (also used for
// dates and times as TDateTime) or text in the table's code page.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;
inline bool VarIsNull(const TVariant &v) { return std::holds_alternative<std::monostate>(v); }
std::string VarToStr(const TVariant &v);

// The native value layouts of date and time fields: a day number that counts
// 1 January of year 1 as day 1, milliseconds since midnight, and for date-time
// the milliseconds since the start of day 0 as a double.
inline constexpr int32_t DateDelta = 693594; // day number of 30 December 1899
inline constexpr double MSecsPerDay = 86400000.0;

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec);
bool IsValidDate(int year, int month, int day);

} // namespace platform
