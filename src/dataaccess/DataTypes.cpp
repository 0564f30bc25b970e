/*
 * Names and classifies field types, turns variants into text, and converts between calendar dates,
 * clock times and TDateTime day counts. Dates go through a day count relative to 1 January 1970,
 * computed on years that start in March, and are then shifted to the TDateTime origin. Encoding
 * does not check its input, so IsValidDate has to come first for dates from outside.
 */
#include "dataaccess/DataTypes.h"

#include <cmath>
#include <cstdio>

namespace platform {

const char *FieldTypeName(TFieldType type)
{
    // Indexed by the enum value, so the order must match TFieldType exactly; a kind added there
    // needs its name at the same place here.
    static constexpr const char *names[] = {
        "Unknown",     "String",  "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
        "Currency",    "BCD",     "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
        "AutoInc",     "Blob",    "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
        "TypedBinary", "Cursor",  "FixedChar", "WideString", "Largeint", "ADT",        "Array",
        "Reference",   "DataSet", "OraBlob",   "OraClob",    "Guid",
    };
    return type <= ftGuid ? names[type] : "Unknown";
}

bool IsBlobType(TFieldType type)
{
    switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
        return true;
    default:
        return false;
    }
}

bool IsStringType(TFieldType type)
{
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

std::string VarToStr(const TVariant &v)
{
    struct TVisitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const
        {
            char buf[40];
            // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        std::string operator()(const std::string &s) const { return s; }
    };
    return std::visit(TVisitor{}, v);
}

namespace {
// Days between 1 January 1970 and the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month lengths regular.
    y -= m <= 2;
    // Rounds down for negative years too, since plain integer division would round towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days back out before dividing, so the last day of a leap year does not spill
    // into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t UnixDayOfDateZero = -25569; // 30 December 1899
} // namespace

bool IsValidDate(int year, int month, int day)
{
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

TDateTime EncodeDate(int year, int month, int day)
{
    // 30 December 1899 gives 0 and 1 January 1970 gives 25569.
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               UnixDayOfDateZero);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    return ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 / MSecsPerDay + msec / MSecsPerDay;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day)
{
    // Floor, not truncation: -0.25 belongs to day -1, which is 29 December 1899.
    CivilFromDays(static_cast<int64_t>(std::floor(value)) + UnixDayOfDateZero, year, month, day);
}

void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec)
{
    // Rounded to the millisecond so that 0.5 of a day reads as 12:00:00.000;
    // the day is the floor, as DecodeDate takes it, so the two always agree.
    double frac = value - std::floor(value);
    int64_t ms = std::llround(frac * MSecsPerDay);
    // A fraction within half a millisecond of midnight would round to 24:00:00, so it is held at
    // 23:59:59.999.
    if (ms >= static_cast<int64_t>(MSecsPerDay))
        ms = static_cast<int64_t>(MSecsPerDay) - 1;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

} // namespace platform
