/*
 * Refuses a table definition that breaks a rule by raising an engine error, and rewrites the field
 * definitions it accepts. ValidateTableDefinition tests the table's own settings, then
 * ValidateFieldDefs cleans up the fields and lays out their slots in vector order. Minimum,
 * maximum and default texts go through IsValidityTextValid, which picks a parser by field type;
 * the parsers accept or refuse and leave the text as it is. The date and time parsers advance an
 * index that their callers require to stop at the end of the text.
 */
#include "storage/FieldValidation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "errors/EngineError.h"
#include "os/Locale.h"
#include "storage/FieldCodec.h"
#include "storage/Record.h"

namespace tabula {

namespace {

// Expects a byte already upper-cased under the table's locale. Bytes 129 to 254 pass, while
// digits, blanks and underscores cannot start a name.
bool IsNameStart(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254); }

bool EqualsIgnoreCase(const std::string &a, const std::string &b, uint16_t languageId = 0, uint16_t sortId = 0)
{
    return a.size() == b.size() &&
           MapTextCase(a, fcc::Upper, languageId, sortId) == MapTextCase(b, fcc::Upper, languageId, sortId);
}

bool ParseInteger(const std::string &s, long long lo, long long hi)
{
    if (s.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it, so an old value must go first.
    // The end pointer catches leftovers: "12a" stops at the a and is refused.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

bool ParseNumber(const std::string &s, double &v)
{
    if (s.empty())
        return false;
    // Hexadecimal floats, "inf" and "nan" are strtod's extensions, not numbers
    // a user types into a validity check.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    errno = 0;
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v);
}

// Reads an unsigned decimal of 1..maxDigits digits at s[i].
bool ReadDigits(const std::string &s, size_t &i, size_t maxDigits, int &out)
{
    size_t start = i;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits)
        out = out * 10 + (s[i++] - '0');
    return i > start;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    // February gets its 29th day only in leap years: 2000 qualifies as a multiple of 400, 1900
    // does not.
    return d <= days[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// The short date forms accepted: ISO "yyyy-mm-dd" and the program's native
// "dd.mm.yyyy".
bool ParseDateAt(const std::string &s, size_t &i)
{
    int a = 0, b = 0, c = 0;
    size_t start = i;
    if (!ReadDigits(s, i, 4, a))
        return false;
    // The digits before the first separator choose the form: exactly four and a dash mean year
    // first, one or two and a dot mean day first.
    if (i < s.size() && s[i] == '-' && i - start == 4) {
        ++i;
        if (!ReadDigits(s, i, 2, b) || i >= s.size() || s[i++] != '-' || !ReadDigits(s, i, 2, c))
            return false;
        return ValidDate(a, b, c);
    }
    if (i < s.size() && s[i] == '.' && i - start <= 2) {
        ++i;
        size_t yearStart;
        if (!ReadDigits(s, i, 2, b) || i >= s.size() || s[i++] != '.')
            return false;
        yearStart = i;
        // ReadDigits alone would take "24" as the year 24, so the length is tested too.
        // "31.12.2024" reaches ValidDate as 2024, 12, 31.
        if (!ReadDigits(s, i, 4, c) || i - yearStart != 4)
            return false;
        return ValidDate(c, b, a);
    }
    return false;
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.zzz".
bool ParseTimeAt(const std::string &s, size_t &i)
{
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!ReadDigits(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !ReadDigits(s, i, 2, m))
        return false;
    // Seconds and fraction are optional. Text that does not fit, as in "12:30x", is left at i for
    // the caller to refuse.
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!ReadDigits(s, i, 2, sec))
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!ReadDigits(s, i, 3, ms))
                return false;
        }
    }
    return h < 24 && m < 60 && sec < 60;
}

bool IsDate(const std::string &s)
{
    size_t i = 0;
    return ParseDateAt(s, i) && i == s.size();
}

bool IsTime(const std::string &s)
{
    size_t i = 0;
    return ParseTimeAt(s, i) && i == s.size();
}

bool IsDateTime(const std::string &s)
{
    if (IsDate(s) || IsTime(s))
        return true;
    size_t i = 0;
    if (!ParseDateAt(s, i) || i >= s.size() || s[i++] != ' ')
        return false;
    return ParseTimeAt(s, i) && i == s.size();
}

// Keywords are compared under language 0 whatever the table's locale, because IsValidityTextValid
// is given none.
bool KeywordIs(const std::string &s, const char *word) { return EqualsIgnoreCase(s, word); }

} // namespace

std::string TrimBlanks(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return s.substr(b, e - b);
}

bool IsValidityTextValid(uint8_t fieldType, const std::string &raw)
{
    // The trimmed copy serves the test only, and the caller's text keeps its blanks. Blank text
    // means no check, whatever the type.
    const std::string s = TrimBlanks(raw);
    if (s.empty())
        return true;
    double d = 0;
    switch (fieldType) {
    case ft::String:
    case ft::Bytes:
        return true;
    case ft::Date:
        return KeywordIs(s, "DATE") || IsDate(s);
    case ft::Time:
        return KeywordIs(s, "TIME") || IsTime(s);
    case ft::DateTime:
        return KeywordIs(s, "NOW") || KeywordIs(s, "DATE") || KeywordIs(s, "TIME") || IsDateTime(s);
    case ft::Boolean:
        return KeywordIs(s, "TRUE") || KeywordIs(s, "FALSE");
    case ft::SmallInt:
        return ParseInteger(s, -32768, 32767);
    case ft::Integer:
        return ParseInteger(s, INT32_MIN, INT32_MAX);
    case ft::Word:
        return ParseInteger(s, 0, 65535);
    case ft::Float:
        return ParseNumber(s, d);
    case ft::Bcd:
        // The fixed-point money type holds +-922,337,203,685,477.5807.
        return ParseNumber(s, d) && std::fabs(d) < 922337203685477.5807;
    default:
        return true;
    }
}

bool IsTableLocaleSupported(uint16_t languageId, uint16_t sortId)
{
    return languageId == 0 || IsLocaleSupported(languageId, sortId);
}

// Works in place from the first field to the last and raises at the first broken rule, so the
// fields before that one have already been rewritten when the error arrives.
void ValidateFieldDefs(const std::string &tableName, std::vector<TFieldDef> &defs, uint16_t languageId, uint16_t sortId)
{
    std::set<uint16_t> numbers;
    // Counted in 32 bits because the sum can pass 65,535: 1024 fields of at most 256 bytes, null
    // flag included, come to 262,144.
    uint32_t running = kRecordHeaderSize;
    for (size_t i = 0; i < defs.size(); ++i) {
        TFieldDef &d = defs[i];

        // Trimming and cutting come before the checks, so two names that differ only after the
        // 30th character collide below.
        std::string name = TrimBlanks(d.Name);
        if (name.size() > kMaxFieldNameLength)
            name.resize(kMaxFieldNameLength);
        d.Name = name;
        if (name.empty())
            RaiseEngineError(err::InvalidFieldName, tableName, name);
        const std::string first = MapTextCase(name.substr(0, 1), fcc::Upper, languageId, sortId);
        if (!IsNameStart(uint8_t(first[0])))
            RaiseEngineError(err::InvalidFieldName, tableName, name);
        for (size_t j = 0; j < i; ++j)
            if (EqualsIgnoreCase(defs[j].Name, name, languageId, sortId))
                RaiseEngineError(err::InvalidFieldName, tableName, name);

        if (!numbers.insert(d.FieldNumber).second)
            RaiseEngineError(err::InvalidFieldDef, tableName, name);

        if (d.FieldType == ft::Unknown)
            RaiseEngineError(err::InvalidFieldDef, tableName, name);
        // Size is a single byte, so the limit catches 251 to 255. Other types lose their size
        // here, before PhysicalLengthOf is given it.
        if (d.FieldType == ft::String || d.FieldType == ft::Bytes || d.FieldType == ft::VarBytes) {
            if (d.Size > kMaxFieldSize)
                RaiseEngineError(err::InvalidFieldDef, tableName, name);
        } else {
            d.Size = 0;
        }

        if (!IsValidityTextValid(d.FieldType, d.MinValue) || !IsValidityTextValid(d.FieldType, d.MaxValue) ||
            !IsValidityTextValid(d.FieldType, d.DefaultValue))
            RaiseEngineError(err::InvalidValidityCheck, tableName, name);

        // Must precede the copy into PhysicalDecimals, or a stray count on another type would end
        // up in both fields.
        if (d.FieldType != ft::Bcd)
            d.Decimals = 0;
        d.PhysicalLength = PhysicalLengthOf(d.FieldType, d.Size);
        d.PhysicalDecimals = d.Decimals;
        d.NotStored = false;

        // An auto-increment field points at the record's ID and leaves running alone, so the next
        // field takes the slot it would have used.
        if (d.IsAutoInc()) {
            d.Offset = uint16_t(kRecordIdOffset);
        } else {
            // An oversized layout wraps here; the record length check that
            // follows refuses it before anything is stored.
            d.Offset = uint16_t(running);
            running += uint32_t(d.PhysicalLength) + 1;
        }
    }
}

void ValidateTableDefinition(const std::string &tableName, const TTableDefinition &table, std::vector<TFieldDef> &defs)
{
    if (table.Encrypted) {
        const std::string pw = TrimBlanks(table.Password);
        if (pw.empty() || pw.size() > kMaxPasswordLength)
            RaiseEngineError(err::InvalidPassword, tableName);
    }
    if (!IsTableLocaleSupported(table.LanguageID, table.SortID))
        RaiseEngineError(err::LanguageNotAvailable, tableName);
    if (defs.size() > kMaxFields)
        RaiseEngineError(err::FieldLimits, tableName);
    if (table.SecondaryIndexCount > kMaxDefinableSecondaryIndexes)
        RaiseEngineError(err::IndexLimits, tableName);
    // The BLOB file keeps the block size in 16 bits, so a larger one would be
    // stored wrapped and every block offset computed from it would be wrong.
    if (table.BlobBlockSize < kMinBlobBlockSize || table.BlobBlockSize > kMaxBlobBlockSize)
        RaiseEngineError(err::BlobFieldsOrBlockSize, tableName);
    // Comes last because it is the one step that changes defs: a table-level refusal leaves them
    // as given.
    ValidateFieldDefs(tableName, defs, table.LanguageID, table.SortID);
}

} // namespace tabula
