/*
 * Turns the text of field defaults and bounds into native values and compares two native values of
 * one field. ValueFromText picks a parser by field type and returns false for text that does not
 * convert, leaving the caller to decide what that means. The date and time parsers move a position
 * forward and may stop early, so their caller must check that the whole text was used.
 * CompareNativeValues reads the layouts ValueFromText writes, so a change to a type's encoding
 * belongs in both.
 */
#include "engine/CursorValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "os/AsciiCase.h"
#include "os/Collation.h"
#include "os/LittleEndian.h"
#include "storage/FieldCodec.h"
#include "storage/FieldValidation.h"

namespace tabula {

namespace {

bool SameWord(const std::string &s, const char *word) { return os::SameNameNoCase(s, word); }

// Accepts the text only if all of it is a decimal number within lo and hi.
bool ParseInt(const std::string &s, long long lo, long long hi, long long &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// strtod also accepts words for infinity and NaN, which the isfinite test turns away.
bool ParseDouble(const std::string &s, double &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Reads at most `max` digits and leaves i on the first character not used: from 20245 with a limit
// of 4 it takes 2024 and stops at the 5. Without a digit it returns false and i has not moved.
bool Digits(const std::string &s, size_t &i, size_t max, int &out)
{
    const size_t start = i;
    out = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9')
        out = out * 10 + (s[i++] - '0');
    return i > start;
}

bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    // So 2000 and 2024 have a 29 February and 1900 does not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Takes year-month-day with a four-digit year, or day.month.year with the year last: 2024-03-05
// and 5.3.2024 give the same day. On failure i may already have moved.
bool ParseDate(const std::string &s, size_t &i, int32_t &day)
{
    int a = 0, b = 0, c = 0;
    const size_t start = i;
    if (!Digits(s, i, 4, a))
        return false;
    if (i < s.size() && s[i] == '-' && i - start == 4) {
        ++i;
        if (!Digits(s, i, 2, b) || i >= s.size() || s[i++] != '-' || !Digits(s, i, 2, c) || !ValidDate(a, b, c))
            return false;
        day = DayNumber(a, b, c);
        return true;
    }
    if (i < s.size() && s[i] == '.' && i - start <= 2) {
        ++i;
        if (!Digits(s, i, 2, b) || i >= s.size() || s[i++] != '.')
            return false;
        const size_t y = i;
        if (!Digits(s, i, 4, c) || i - y != 4 || !ValidDate(c, b, a))
            return false;
        day = DayNumber(c, b, a);
        return true;
    }
    return false;
}

// Seconds and their fraction are optional. Example: 9:05 gives (9 * 60 + 5) * 60 * 1000 =
// 32700000.
bool ParseTime(const std::string &s, size_t &i, int32_t &ms)
{
    int h = 0, m = 0, sec = 0, milli = 0;
    if (!Digits(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !Digits(s, i, 2, m))
        return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!Digits(s, i, 2, sec))
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!Digits(s, i, 3, milli))
                return false;
        }
    }
    if (h >= 24 || m >= 60 || sec >= 60)
        return false;
    ms = ((h * 60 + m) * 60 + sec) * 1000 + milli;
    return true;
}

// Local time in whole seconds, so the milliseconds end in 000.
void Now(std::time_t now, int32_t &day, int32_t &ms)
{
    std::tm tm{};
    localtime_r(&now, &tm);
    day = DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000;
}

// Comparing instead of subtracting avoids overflow. A NaN is neither less nor greater and so comes
// out as equal.
template <class T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int32_t DayNumber(int year, int month, int day)
{
    // Days from the civil calendar (proleptic Gregorian), counted so that
    // 0001-01-01 is day 1.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Days since 1 March: for 1 April the shifted month is 1, and (153 + 2) / 5 = 31.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t fromEpoch0 = int64_t(era) * 146097 + doe; // days since 0000-03-01
    // 0001-01-01 is day 306 after 0000-03-01.
    return int32_t(fromEpoch0 - 306 + 1);
}

bool ValueFromText(const TFieldDef &def, const std::string &raw, std::vector<uint8_t> &native, std::time_t now)
{
    const std::string s = TrimBlanks(raw);
    // Starts as zeros, so FALSE needs no store of its own and short text is followed by zero
    // bytes.
    native.assign(NativeValueSize(def), 0);
    long long i = 0;
    double d = 0;
    int32_t day = 0, ms = 0;
    size_t at = 0;
    switch (def.FieldType) {
    case ft::String:
    case ft::Bytes:
    case ft::VarBytes:
    case ft::Extended: {
        // Uses the untrimmed text, since blanks may belong to the value, and cuts what does not
        // fit. A string keeps one byte for its terminator: 11 native bytes hold up to 10.
        const size_t n = std::min(raw.size(), native.size() - (def.IsString() ? 1 : 0));
        std::memcpy(native.data(), raw.data(), n);
        return true;
    }
    case ft::Boolean:
        if (SameWord(s, "TRUE"))
            PutI16(native.data(), 1);
        else if (!SameWord(s, "FALSE"))
            return false;
        return true;
    case ft::SmallInt:
        if (!ParseInt(s, INT16_MIN, INT16_MAX, i))
            return false;
        PutI16(native.data(), int16_t(i));
        return true;
    case ft::Word:
        if (!ParseInt(s, 0, UINT16_MAX, i))
            return false;
        PutU16(native.data(), uint16_t(i));
        return true;
    case ft::Integer:
    case ft::Integer32:
        if (!ParseInt(s, INT32_MIN, INT32_MAX, i))
            return false;
        PutI32(native.data(), int32_t(i));
        return true;
    case ft::Float:
        if (!ParseDouble(s, d))
            return false;
        PutF64(native.data(), d);
        return true;
    case ft::Bcd:
        // The limit is the largest 64-bit integer divided by the scale of 10000, so the product
        // below fits.
        if (!ParseDouble(s, d) || std::fabs(d) >= 922337203685477.5807)
            return false;
        // Four decimals are kept: 12.34 is stored as 123400.
        PutI64(native.data(), int64_t(std::llround(d * 10000.0)));
        return true;
    case ft::Date:
        if (SameWord(s, "DATE")) {
            Now(now, day, ms);
        } else if (!ParseDate(s, at, day) || at != s.size()) {
            return false;
        }
        PutI32(native.data(), day);
        return true;
    case ft::Time:
        if (SameWord(s, "TIME")) {
            Now(now, day, ms);
        } else if (!ParseTime(s, at, ms) || at != s.size()) {
            return false;
        }
        PutI32(native.data(), ms);
        return true;
    case ft::DateTime: {
        int32_t nowDay = 0, nowMs = 0;
        Now(now, nowDay, nowMs);
        if (SameWord(s, "NOW")) {
            day = nowDay, ms = nowMs;
        } else if (SameWord(s, "DATE")) {
            day = nowDay, ms = 0;
        } else if (SameWord(s, "TIME")) {
            day = 0, ms = nowMs;
        } else if (ParseDate(s, at, day)) {
            // A date alone means midnight; anything after it must be one blank and a time.
            if (at < s.size()) {
                if (s[at++] != ' ' || !ParseTime(s, at, ms))
                    return false;
            }
            if (at != s.size())
                return false;
        } else {
            // ParseDate may have moved past the hour of a text such as 10:30, so the time is read
            // again from the start. A time alone has day 0.
            at = 0;
            day = 0;
            if (!ParseTime(s, at, ms) || at != s.size())
                return false;
        }
        // Milliseconds counted with the day number: one second into day 1 is 86401000.
        PutF64(native.data(), double(day) * 86400000.0 + double(ms));
        return true;
    }
    default:
        return false;
    }
}

// Returns -1, 0 or 1. Strings follow the collation of the language if one is found, otherwise
// their bytes.
int CompareNativeValues(const TFieldDef &def, const uint8_t *a, const uint8_t *b, uint16_t languageId, uint16_t sortId)
{
    switch (def.FieldType) {
    case ft::String: {
        const size_t room = NativeValueSize(def);
        const size_t na = strnlen(reinterpret_cast<const char *>(a), room);
        const size_t nb = strnlen(reinterpret_cast<const char *>(b), room);
        if (languageId != 0) {
            if (const TCollator *c = TCollator::For(languageId, sortId))
                return c->CompareStrings(a, na, b, nb);
        }
        const int r = std::memcmp(a, b, std::min(na, nb));
        // When the common part is equal the shorter string comes first, so AB sorts before ABC.
        return r != 0 ? (r < 0 ? -1 : 1) : Order(na, nb);
    }
    case ft::Boolean:
    case ft::SmallInt:
        return Order(GetI16(a), GetI16(b));
    case ft::Word:
        return Order(GetU16(a), GetU16(b));
    case ft::Date:
    case ft::Time:
    case ft::Integer:
    case ft::Integer32:
        return Order(GetI32(a), GetI32(b));
    case ft::Float:
    case ft::DateTime:
        return Order(GetF64(a), GetF64(b));
    case ft::Bcd:
        return Order(GetI64(a), GetI64(b));
    default: {
        const int r = std::memcmp(a, b, NativeValueSize(def));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    }
}

} // namespace tabula
