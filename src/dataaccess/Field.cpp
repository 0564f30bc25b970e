/*
 * Converts field values between the native bytes of a record and the types callers ask for. Reads
 * go from a typed getter through ReadNative and GetData to the owning dataset, and writes go from
 * a typed setter through SetData, so a field holds no value of its own and needs a dataset before
 * its data can be used. TField refuses conversions by default, and the subclasses override those
 * that suit their layout. BLOB fields bypass the record bytes and work through streams the dataset
 * creates. CreateFieldForType picks the class for a field type.
 */
#include "dataaccess/Field.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dataaccess/DataConsts.h"
#include "dataaccess/DataSet.h"
#include "dataaccess/DatabaseError.h"

namespace platform {

namespace {

// The buffer must hold at least sizeof(T) bytes, which ReadNative guarantees for types up to 8
// bytes. Copying avoids reading through a pointer that may be misaligned for T.
template <class T>
T LoadNative(const std::vector<uint8_t> &buf)
{
    T value{};
    std::memcpy(&value, buf.data(), sizeof(T));
    return value;
}

// T must be as wide as the field's native layout, because SetData receives only a pointer and no
// length.
template <class T>
void StoreNative(TField &field, T value)
{
    uint8_t buf[sizeof(T)];
    std::memcpy(buf, &value, sizeof(T));
    field.SetData(buf);
}

// Strips spaces and tabs only. Blank text becomes empty, which the number, boolean and date
// setters take as a request to clear the field.
std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Whole-text integer parse; false on trailing junk or overflow.
bool ParseInt(const std::string &text, int64_t &out)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old error has to be
    // cleared first. The check on end then refuses text such as 12x.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

bool ParseFloat(const std::string &text, double &out)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // strtod also accepts inf and nan as text, so finiteness is tested separately.
    if (errno == ERANGE || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string FormatFloat(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Handles ASCII letters only and so does not depend on the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameText(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- TField

TField::TField(TFieldType type, std::string fieldName, int size)
    : fieldName_(std::move(fieldName)), dataType_(type), size_(size)
{}

TField::~TField() = default;

// The dataset is asked before the name is assigned, so if it raises, the old name stays.
void TField::SetFieldName(std::string name)
{
    if (dataSet_)
        dataSet_->CheckInactiveForField();
    fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind)
{
    if (dataSet_)
        dataSet_->CheckInactiveForField();
    fieldKind_ = kind;
}

void TField::SetSize(int size)
{
    if (dataSet_)
        dataSet_->CheckInactiveForField();
    // Sizes are later cast to size_t for buffers and copies, where a negative value would turn
    // into a huge one.
    size_ = std::max(0, size);
}

int TField::Index() const { return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1; }

// Returns false for a null value. The buffer may be null when only that answer is wanted, as in
// IsNull.
bool TField::GetData(void *buffer) const
{
    if (!dataSet_)
        DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
    return dataSet_->ReadFieldData(*this, buffer);
}

void TField::SetData(const void *buffer)
{
    if (!dataSet_)
        DatabaseErrorFmt("Field '%s' has no dataset", {fieldName_});
    dataSet_->WriteFieldData(*this, buffer);
}

std::vector<uint8_t> TField::ReadNative(bool &notNull) const
{
    // At least 8 zeroed bytes even for a 2-byte field, so loading an int64_t or a double stays
    // inside the buffer.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(DataSize(), 8)), 0);
    notNull = GetData(buf.data());
    return buf;
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::FocusControl()
{
    if (dataSet_)
        dataSet_->DataEvent(deFocusControl, this);
}

// Does not return, which is why the getters below need no return statement.
void TField::AccessError(const char *typeName) const
{
    DatabaseErrorFmt(msg::FieldAccessError, {DisplayName(), typeName});
}

// A conversion raises unless a subclass overrides it. The large integer pair is built on the
// 32-bit pair, so a class that supports only AsInteger and SetAsInteger gets both.
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t value)
{
    // Tested before the narrowing cast: 3000000000 raises instead of being stored as a negative
    // number.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        AccessError("Largeint");
    SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

// Null is tested first so that it stays distinct from empty text, which AsString alone could not
// show.
TVariant TField::AsVariant() const
{
    if (IsNull())
        return {};
    return AsString();
}

// The type held by the variant, not the type of the field, picks the setter, so a field that does
// not support that conversion raises its usual access error.
void TField::SetAsVariant(const TVariant &value)
{
    struct TVisitor {
        TField &f;
        void operator()(std::monostate) const { f.Clear(); }
        void operator()(bool b) const { f.SetAsBoolean(b); }
        void operator()(int64_t i) const { f.SetAsLargeInt(i); }
        void operator()(double d) const { f.SetAsFloat(d); }
        void operator()(const std::string &s) const { f.SetAsString(s); }
    };
    std::visit(TVisitor{*this}, value);
}

// ---------------------------------------------------------------- strings

TStringField::TStringField(std::string fieldName, int size, TFieldType type) : TField(type, std::move(fieldName), size)
{}

std::string TStringField::AsString() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    if (!notNull)
        return {};
    const char *p = reinterpret_cast<const char *>(buf.data());
    // The text ends at the first zero byte or at Size(), whichever comes first, so a value that
    // fills the field needs no terminator.
    return std::string(p, strnlen(p, static_cast<size_t>(Size())));
}

// The caller does not own the characters. They lie either in memory the dataset exposes or in
// viewCopy_, which the next fallback read overwrites, so copy the text if it must last.
std::string_view TStringField::AsStringView() const
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // The view is cut to Size() so that it cannot be longer than what AsString gives.
    if (std::optional<std::string_view> view = DataSet()->ReadFieldView(*this))
        return view->substr(0, std::min(view->size(), static_cast<size_t>(Size())));
    viewCopy_ = AsString();
    return viewCopy_;
}

void TStringField::SetAsString(const std::string &value)
{
    // Zero filling ends a short text: AB in a field of size 5 is followed by zero bytes, where
    // AsString stops. DataSize() must not be less than Size().
    std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
    // Text longer than the field is cut to its size, as the table would.
    const size_t n = std::min(value.size(), static_cast<size_t>(Size()));
    std::memcpy(buf.data(), value.data(), n);
    SetData(buf.data());
}

// Text such as 3000000000 is readable with AsLargeInt but raises here.
int32_t TStringField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        DatabaseErrorFmt(msg::InvalidIntegerValue, {AsString(), DisplayName()});
    return static_cast<int32_t>(v);
}

int64_t TStringField::AsLargeInt() const
{
    const std::string s = AsString();
    int64_t v = 0;
    // Null and empty text both read as 0. Text made only of blanks is not empty here and raises as
    // an invalid number.
    if (s.empty())
        return 0;
    if (!ParseInt(s, v))
        DatabaseErrorFmt(msg::InvalidIntegerValue, {s, DisplayName()});
    return v;
}

double TStringField::AsFloat() const
{
    const std::string s = AsString();
    double v = 0;
    // Follows the same rule as AsLargeInt: nothing stored reads as 0, while unreadable text
    // raises.
    if (s.empty())
        return 0;
    if (!ParseFloat(s, v))
        DatabaseErrorFmt(msg::InvalidFloatValue, {s, DisplayName()});
    return v;
}

void TStringField::SetAsFloat(double value) { SetAsString(FormatFloat(value)); }

// Only the first character decides, so Yes, true and 10 all read as true, and everything else,
// including null, reads as false.
bool TStringField::AsBoolean() const
{
    const std::string s = AsString();
    return !s.empty() && (Upper(s[0]) == 'T' || Upper(s[0]) == 'Y' || s[0] == '1');
}

// ---------------------------------------------------------------- wide strings

TWideStringField::TWideStringField(std::string fieldName, int size) : TField(ftWideString, std::move(fieldName), size)
{}

std::u16string TWideStringField::AsWideString() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    std::u16string out;
    if (!notNull)
        return out;
    for (int i = 0; i < Size(); ++i) {
        // Units are stored low byte first and assembled byte by byte, so the result does not
        // depend on the host's byte order.
        const char16_t c = static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

void TWideStringField::SetAsWideString(const std::u16string &value)
{
    std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
    // Size() counts 16-bit units, not characters; a character beyond U+FFFF takes two of them.
    const size_t n = std::min(value.size(), static_cast<size_t>(Size()));
    for (size_t i = 0; i < n; ++i) {
        buf[2 * i] = static_cast<uint8_t>(value[i] & 0xFF);
        buf[2 * i + 1] = static_cast<uint8_t>(value[i] >> 8);
    }
    SetData(buf.data());
}

std::string TWideStringField::AsString() const
{
    const std::u16string w = AsWideString();
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra increment skips the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD; // a lone surrogate cannot be written as UTF-8
        }
        // The value decides the length, from one byte to four: U+20AC takes three, E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void TWideStringField::SetAsString(const std::string &value)
{
    std::u16string w;
    const auto *s = reinterpret_cast<const unsigned char *>(value.data());
    const size_t n = value.size();
    for (size_t i = 0; i < n;) {
        // The default for a byte that starts no complete sequence: one replacement character is
        // written and only that byte is skipped, so decoding resumes at the next one. The branches
        // below test the remaining length before they look at following bytes.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (s[i] < 0x80) {
            cp = s[i];
        } else if ((s[i] & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
            cp = ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((s[i] & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            cp = ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((s[i] & 0xF8) == 0xF0 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
                   (s[i + 3] & 0xC0) == 0x80) {
            cp = ((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
        }
        // Beyond U+FFFF the value is split in two: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            w.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    SetAsWideString(w);
}

// ---------------------------------------------------------------- integers

TIntegerField::TIntegerField(std::string fieldName, TFieldType type) : TField(type, std::move(fieldName), 0) {}

// These widths must agree with the types loaded in AsLargeInt and stored in SetAsLargeInt.
int TIntegerField::DataSize() const
{
    switch (DataType()) {
    case ftSmallint:
    case ftWord:
        return 2;
    case ftLargeint:
        return 8;
    default:
        return 4;
    }
}

// Together with MaxValue this bounds what SetAsLargeInt accepts; ftInteger and ftAutoInc share the
// 32-bit default.
int64_t TIntegerField::MinValue() const
{
    switch (DataType()) {
    case ftSmallint:
        return std::numeric_limits<int16_t>::min();
    case ftWord:
        return 0;
    case ftLargeint:
        return std::numeric_limits<int64_t>::min();
    default:
        return std::numeric_limits<int32_t>::min();
    }
}

int64_t TIntegerField::MaxValue() const
{
    switch (DataType()) {
    case ftSmallint:
        return std::numeric_limits<int16_t>::max();
    case ftWord:
        return std::numeric_limits<uint16_t>::max();
    case ftLargeint:
        return std::numeric_limits<int64_t>::max();
    default:
        return std::numeric_limits<int32_t>::max();
    }
}

int64_t TIntegerField::AsLargeInt() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    // Null reads as 0, so a caller who must tell them apart has to ask IsNull.
    if (!notNull)
        return 0;
    // Signedness matters as much as width: the bytes FF FF are -1 in an ftSmallint field and 65535
    // in an ftWord field.
    switch (DataType()) {
    case ftSmallint:
        return LoadNative<int16_t>(buf);
    case ftWord:
        return LoadNative<uint16_t>(buf);
    case ftLargeint:
        return LoadNative<int64_t>(buf);
    default:
        return LoadNative<int32_t>(buf);
    }
}

int32_t TIntegerField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    // Only an ftLargeint field can hold a value that fails here; the narrower kinds fit in 32
    // bits.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        AccessError("Integer");
    return static_cast<int32_t>(v);
}

void TIntegerField::SetAsLargeInt(int64_t value)
{
    // The range check makes the casts below lossless. Without it, 70000 written to an ftWord field
    // would be stored as 4464.
    if (value < MinValue() || value > MaxValue())
        DatabaseErrorFmt(msg::FieldRangeError, {std::to_string(value), DisplayName(), std::to_string(MinValue()),
                                                std::to_string(MaxValue())});
    switch (DataType()) {
    case ftSmallint:
        StoreNative(*this, static_cast<int16_t>(value));
        break;
    case ftWord:
        StoreNative(*this, static_cast<uint16_t>(value));
        break;
    case ftLargeint:
        StoreNative(*this, value);
        break;
    default:
        StoreNative(*this, static_cast<int32_t>(value));
        break;
    }
}

void TIntegerField::SetAsFloat(double value)
{
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const double r = std::round(value);
    // Converting a double outside the int64_t range is undefined, so the limit sits just inside
    // it. Writing the test as a negation also catches NaN, for which both comparisons are false.
    if (!(r >= -9.2e18 && r <= 9.2e18))
        DatabaseErrorFmt(msg::FieldRangeError,
                         {FormatFloat(value), DisplayName(), std::to_string(MinValue()), std::to_string(MaxValue())});
    SetAsLargeInt(static_cast<int64_t>(r));
}

// Null gives empty text, not the 0 that AsLargeInt would report.
std::string TIntegerField::AsString() const { return IsNull() ? std::string() : std::to_string(AsLargeInt()); }

void TIntegerField::SetAsString(const std::string &value)
{
    // Blank text means null, not zero. Clearing comes before parsing because ParseInt refuses
    // blank text.
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    int64_t v = 0;
    if (!ParseInt(value, v))
        DatabaseErrorFmt(msg::InvalidIntegerValue, {value, DisplayName()});
    SetAsLargeInt(v);
}

TVariant TIntegerField::AsVariant() const
{
    // Without this test a null would come back as the integer 0.
    if (IsNull())
        return {};
    return AsLargeInt();
}

// ---------------------------------------------------------------- floats

TFloatField::TFloatField(std::string fieldName, TFieldType type) : TField(type, std::move(fieldName), 0) {}

double TFloatField::AsFloat() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    return notNull ? LoadNative<double>(buf) : 0.0;
}

void TFloatField::SetAsFloat(double value)
{
    // Refused before anything is stored, so infinity and NaN cannot enter the record through this
    // setter.
    if (!std::isfinite(value))
        DatabaseErrorFmt(msg::InvalidFloatValue, {FormatFloat(value), DisplayName()});
    StoreNative(*this, value);
}

int32_t TFloatField::AsInteger() const
{
    // Rounds to the nearest whole number, unlike the BCD field, which cuts the fraction off: 2.9
    // reads as 3 here and as 2 there.
    const double v = std::round(AsFloat());
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        AccessError("Integer");
    return static_cast<int32_t>(v);
}

int64_t TFloatField::AsLargeInt() const
{
    const double v = std::round(AsFloat());
    // Out-of-range values and NaN must be stopped before the cast, as in
    // TIntegerField::SetAsFloat.
    if (!(v >= -9.2e18 && v <= 9.2e18))
        AccessError("Largeint");
    return static_cast<int64_t>(v);
}

std::string TFloatField::AsString() const { return IsNull() ? std::string() : FormatFloat(AsFloat()); }

void TFloatField::SetAsString(const std::string &value)
{
    // As with integers, blank text clears the field and other text must parse as a whole.
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    double v = 0;
    if (!ParseFloat(value, v))
        DatabaseErrorFmt(msg::InvalidFloatValue, {value, DisplayName()});
    SetAsFloat(v);
}

TVariant TFloatField::AsVariant() const
{
    if (IsNull())
        return {};
    return AsFloat();
}

// ---------------------------------------------------------------- BCD

TBCDField::TBCDField(std::string fieldName, int size) : TField(ftBCD, std::move(fieldName), size) {}

// The stored value is a whole number of ten-thousandths: 12.34 is held as 123400. Null reads as 0.
int64_t TBCDField::AsScaled() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    return notNull ? LoadNative<int64_t>(buf) : 0;
}

// Takes ten-thousandths as they are, with no scaling or rounding.
void TBCDField::SetAsScaled(int64_t value) { StoreNative(*this, value); }

double TBCDField::AsFloat() const { return static_cast<double>(AsScaled()) / 10000.0; }

void TBCDField::SetAsFloat(double value)
{
    // Decimals past the fourth are rounded: 1.23456 scales to 12345.6, is stored as 12346 and
    // reads back as 1.2346.
    const double scaled = std::round(value * 10000.0);
    // The four-decimal fixed point holds about +-9.2e14.
    if (!(scaled > -9.2e18 && scaled < 9.2e18))
        DatabaseErrorFmt(msg::BcdOverflow, {DisplayName()});
    SetAsScaled(static_cast<int64_t>(scaled));
}

int32_t TBCDField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        AccessError("Integer");
    return static_cast<int32_t>(v);
}

// Integer division cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
int64_t TBCDField::AsLargeInt() const { return AsScaled() / 10000; }

// Works on the scaled integer rather than on AsFloat, so the digits are exact even where a double
// could not hold them.
std::string TBCDField::AsString() const
{
    if (IsNull())
        return {};
    const int64_t v = AsScaled();
    const bool negative = v < 0;
    // Negated as unsigned because the lowest int64_t has no positive counterpart.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // The sign is written separately, since the whole part of -0.5 is 0 and would lose it.
    std::string out = (negative ? "-" : "") + std::to_string(mag / 10000);
    uint64_t frac = mag % 10000;
    if (frac != 0) {
        char digits[8];
        // Padding to four digits keeps the leading zeros: 0.05 leaves 500, printed as 0500 and
        // then trimmed to 05.
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(frac));
        std::string f(digits);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        out += "." + f;
    }
    return out;
}

void TBCDField::SetAsString(const std::string &value)
{
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    double v = 0;
    if (!ParseFloat(value, v))
        DatabaseErrorFmt(msg::InvalidFloatValue, {value, DisplayName()});
    // The text passes through a double, and SetAsFloat rounds it to four decimals: 1.99999 is
    // stored as 2.
    SetAsFloat(v);
}

TVariant TBCDField::AsVariant() const
{
    if (IsNull())
        return {};
    // The variant carries the real amount as a double, not the scaled integer.
    return AsFloat();
}

// ---------------------------------------------------------------- boolean

TBooleanField::TBooleanField(std::string fieldName) : TField(ftBoolean, std::move(fieldName), 0) {}

bool TBooleanField::AsBoolean() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    // Stored as a 16-bit integer in which every nonzero value counts as true. Null reads as false.
    return notNull && LoadNative<int16_t>(buf) != 0;
}

void TBooleanField::SetAsBoolean(bool value) { StoreNative(*this, static_cast<int16_t>(value ? 1 : 0)); }

std::string TBooleanField::AsString() const
{
    if (IsNull())
        return {};
    return AsBoolean() ? "True" : "False";
}

// Accepts only the listed words as a whole, in either case, unlike TStringField::AsBoolean, which
// looks at one character. Blank text clears the field, and anything else raises rather than
// counting as false.
void TBooleanField::SetAsString(const std::string &value)
{
    const std::string t = Trim(value);
    if (t.empty())
        Clear();
    else if (SameText(t, "True") || SameText(t, "T") || SameText(t, "Yes") || SameText(t, "Y") || t == "1")
        SetAsBoolean(true);
    else if (SameText(t, "False") || SameText(t, "F") || SameText(t, "No") || SameText(t, "N") || t == "0")
        SetAsBoolean(false);
    else
        DatabaseErrorFmt(msg::InvalidBoolValue, {value, DisplayName()});
}

TVariant TBooleanField::AsVariant() const
{
    if (IsNull())
        return {};
    return AsBoolean();
}

// ---------------------------------------------------------------- dates and times

TDateTimeField::TDateTimeField(std::string fieldName, TFieldType type) : TField(type, std::move(fieldName), 0) {}

TDateTime TDateTimeField::AsDateTime() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    // Null gives 0, which is also the valid date 30 December 1899, so IsNull has to tell them
    // apart.
    if (!notNull)
        return 0;
    // Three layouts share this class: a day number (693595 gives 1.0, 31 December 1899),
    // milliseconds since midnight (43200000 gives 0.5), and milliseconds from day 0 as a double.
    switch (DataType()) {
    case ftDate:
        return static_cast<double>(LoadNative<int32_t>(buf) - DateDelta);
    case ftTime:
        return LoadNative<int32_t>(buf) / MSecsPerDay;
    default:
        return LoadNative<double>(buf) / MSecsPerDay - DateDelta;
    }
}

void TDateTimeField::SetAsDateTime(TDateTime value)
{
    if (!std::isfinite(value))
        DatabaseErrorFmt(msg::InvalidDateTimeValue, {FormatFloat(value), DisplayName()});
    // Floor keeps the time part positive before the origin too: -0.25 splits into day -1 and
    // 64800000 ms, which is 18:00.
    const double day = std::floor(value);
    const double ms = std::round((value - day) * MSecsPerDay);
    switch (DataType()) {
    case ftDate: {
        const double dayNumber = day + DateDelta;
        // Checked as a double, before the cast to int32_t, so a huge value raises instead of
        // converting out of range. The time of day is dropped for this type.
        if (dayNumber < 1 || dayNumber > 3652059) // 1 January 0001 .. 31 December 9999
            DatabaseErrorFmt(msg::InvalidDateTimeValue, {FormatFloat(value), DisplayName()});
        StoreNative(*this, static_cast<int32_t>(dayNumber));
        break;
    }
    case ftTime:
        // Only the time of day is kept. The cap holds a value that rounds up to midnight at
        // 86399999, the last millisecond of the day.
        StoreNative(*this, static_cast<int32_t>(std::min(ms, MSecsPerDay - 1)));
        break;
    default: {
        const double dayNumber = day + DateDelta;
        if (dayNumber < 1 || dayNumber > 3652059)
            DatabaseErrorFmt(msg::InvalidDateTimeValue, {FormatFloat(value), DisplayName()});
        // No cap is needed here: a time rounded up to a full day simply adds up to the start of
        // the next day.
        StoreNative(*this, dayNumber * MSecsPerDay + ms);
        break;
    }
    }
}

// Writes the same layout SetAsString reads. A date-time shows its time even at midnight, while
// milliseconds appear only when they are not zero.
std::string TDateTimeField::AsString() const
{
    if (IsNull())
        return {};
    const TDateTime v = AsDateTime();
    char buf[40];
    std::string out;
    if (DataType() != ftTime) {
        int y, m, d;
        DecodeDate(v, y, m, d);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        out = buf;
    }
    if (DataType() != ftDate) {
        int h, n, s, ms;
        DecodeTime(v, h, n, s, ms);
        if (ms != 0)
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, ms);
        else
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

void TDateTimeField::SetAsString(const std::string &value)
{
    const std::string t = Trim(value);
    if (t.empty()) {
        Clear();
        return;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    int used = 0;
    TDateTime result = 0;
    const char *p = t.c_str();
    bool ok = true;
    if (DataType() != ftTime) {
        // The %n stores how many characters were read and does not count towards the result, hence
        // 3. IsValidDate has to pass before EncodeDate, which checks nothing.
        ok = std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && IsValidDate(y, mo, d);
        if (ok) {
            result = EncodeDate(y, mo, d);
            p += used;
            // A blank or a T may separate date and time. If nothing follows, a date-time field
            // takes midnight.
            while (*p == ' ' || *p == 'T')
                ++p;
        }
    }
    if (ok && *p != '\0') {
        // A date field accepts nothing after the date, not even a valid time.
        if (DataType() == ftDate) {
            ok = false;
        } else {
            used = 0;
            // Seconds are optional, so 10:30 reads as 10:30:00; p moves past each part that was
            // read, and the next character decides whether another follows.
            const int n = std::sscanf(p, "%2d:%2d%n", &h, &mi, &used);
            ok = n == 2;
            p += used;
            if (ok && *p == ':') {
                used = 0;
                ok = std::sscanf(p, ":%2d%n", &s, &used) == 1;
                p += used;
                if (ok && *p == '.') {
                    used = 0;
                    ok = std::sscanf(p, ".%3d%n", &ms, &used) == 1;
                    p += used;
                }
            }
            // The whole text must be used up. The lower bounds are needed because %2d also accepts
            // a sign, so -5 would read as a number.
            ok = ok && *p == '\0' && h < 24 && mi < 60 && s < 60 && h >= 0 && mi >= 0 && s >= 0 && ms >= 0;
            if (ok)
                result += EncodeTime(h, mi, s, ms);
        }
    } else if (ok && DataType() == ftTime) {
        ok = false;
    }
    if (!ok)
        DatabaseErrorFmt(msg::InvalidDateTimeValue, {value, DisplayName()});
    SetAsDateTime(result);
}

TVariant TDateTimeField::AsVariant() const
{
    if (IsNull())
        return {};
    // The variant holds the TDateTime as a plain double, with no sign that it is a date.
    return AsDateTime();
}

// ---------------------------------------------------------------- bytes

TBytesField::TBytesField(std::string fieldName, int size, TFieldType type) : TField(type, std::move(fieldName), size) {}

std::string TBytesField::AsString() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    if (!notNull)
        return {};
    // Returns the full Size() bytes, zeros included, because a zero byte is data here and not an
    // end mark.
    return std::string(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(Size()));
}

void TBytesField::SetAsString(const std::string &value)
{
    std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
    // Shorter input is padded with zeros and longer input is cut. Empty text stores zero bytes; it
    // does not clear the field.
    std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
    SetData(buf.data());
}

TVarBytesField::TVarBytesField(std::string fieldName, int size) : TField(ftVarBytes, std::move(fieldName), size) {}

std::string TVarBytesField::AsString() const
{
    bool notNull = false;
    auto buf = ReadNative(notNull);
    if (!notNull)
        return {};
    // A length beyond the field (a damaged image) is cut to the field.
    const size_t len = std::min<size_t>(static_cast<size_t>(buf[0] | (buf[1] << 8)), static_cast<size_t>(Size()));
    return std::string(reinterpret_cast<const char *>(buf.data() + 2), len);
}

void TVarBytesField::SetAsString(const std::string &value)
{
    std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
    const size_t n = std::min(value.size(), static_cast<size_t>(Size()));
    // A length of 300 is written as 2C 01. DataSize() has to leave room for these two bytes
    // besides Size().
    buf[0] = static_cast<uint8_t>(n & 0xFF);
    buf[1] = static_cast<uint8_t>(n >> 8);
    std::memcpy(buf.data() + 2, value.data(), n);
    SetData(buf.data());
}

// ---------------------------------------------------------------- BLOBs

TBlobField::TBlobField(std::string fieldName, TFieldType type) : TField(type, std::move(fieldName), 0) {}

// A BLOB that was set to empty text during the current edit therefore reads as null.
bool TBlobField::IsNull() const
{
    // Written in this edit: the record image does not know yet, the stream does.
    if (Modified())
        return BlobSize() == 0;
    return TField::IsNull();
}

int64_t TBlobField::BlobSize() const
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // The dataset takes a non-const field because the same call also serves writing; read mode is
    // what justifies the cast.
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    return stream->Size();
}

void TBlobField::Clear()
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // A write-mode stream starts empty; destroying it records the change.
    DataSet()->CreateBlobStream(*this, bmWrite);
}

std::string TBlobField::AsString() const
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // The dataset may supply the value directly; only when it declines is a stream opened.
    if (std::string value; DataSet()->ReadBlobValue(*this, value))
        return value;
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    return stream->ReadAll();
}

// The view points into view_, which the next call on this field refills, so copy the text if it
// must outlive that.
std::string_view TBlobField::AsStringView() const
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // Straight into the kept buffer where the dataset can: no stream.
    if (DataSet()->ReadBlobValue(*this, view_))
        return view_;
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    // One read of the known size into the kept buffer: no growing copies.
    const int64_t size = stream->Size();
    view_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream->Seek(0, soBeginning);
    int64_t got = 0;
    // Read may deliver less than asked, so it is repeated until the size is reached or nothing
    // more comes. Shrinking to got afterwards drops the part that was never filled.
    while (got < size) {
        const int64_t n = stream->Read(view_.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    view_.resize(static_cast<size_t>(got));
    return view_;
}

void TBlobField::SetAsString(const std::string &value)
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // Write mode starts from an empty stream, so the old value is replaced, not extended. The
    // change is recorded when the stream is destroyed on leaving the method.
    auto stream = DataSet()->CreateBlobStream(*this, bmWrite);
    stream->WriteString(value);
}

TVariant TBlobField::AsVariant() const
{
    // Null must be caught here, since AsString cannot tell it from an empty BLOB.
    if (IsNull())
        return {};
    return AsString();
}

void TBlobField::LoadFromStream(TStream &source)
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // Replaces the value as SetAsString does, but without first building it as a string.
    auto stream = DataSet()->CreateBlobStream(*this, bmWrite);
    stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream &target) const
{
    if (!DataSet())
        DatabaseErrorFmt("Field '%s' has no dataset", {FieldName()});
    // Copies from stream to stream and leaves view_ alone, so an earlier AsStringView result is
    // not disturbed.
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    target.CopyFrom(*stream, 0);
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string &fieldName, int size)
{
    // Every TFieldType is listed and there is no default, so a compiler can warn when a new kind
    // is not handled. The size matters only to the string, BCD and byte classes.
    switch (type) {
    case ftString:
    case ftFixedChar:
        return std::make_unique<TStringField>(fieldName, size, type);
    case ftGuid:
        return std::make_unique<TGuidField>(fieldName);
    case ftWideString:
        return std::make_unique<TWideStringField>(fieldName, size);
    case ftSmallint:
        return std::make_unique<TSmallintField>(fieldName);
    case ftInteger:
        return std::make_unique<TIntegerField>(fieldName);
    case ftWord:
        return std::make_unique<TWordField>(fieldName);
    case ftAutoInc:
        return std::make_unique<TAutoIncField>(fieldName);
    case ftLargeint:
        return std::make_unique<TLargeintField>(fieldName);
    case ftFloat:
        return std::make_unique<TFloatField>(fieldName);
    case ftCurrency:
        return std::make_unique<TCurrencyField>(fieldName);
    case ftBCD:
        return std::make_unique<TBCDField>(fieldName, size);
    case ftBoolean:
        return std::make_unique<TBooleanField>(fieldName);
    case ftDate:
        return std::make_unique<TDateField>(fieldName);
    case ftTime:
        return std::make_unique<TTimeField>(fieldName);
    case ftDateTime:
        return std::make_unique<TDateTimeField>(fieldName);
    case ftBytes:
    // These kinds are handled as raw bytes but keep their own type, so DataType() still tells them
    // apart.
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
        return std::make_unique<TBytesField>(fieldName, size, type);
    case ftVarBytes:
        return std::make_unique<TVarBytesField>(fieldName, size);
    case ftMemo:
    case ftFmtMemo:
        return std::make_unique<TMemoField>(fieldName, type);
    case ftGraphic:
        return std::make_unique<TGraphicField>(fieldName);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
        return std::make_unique<TBlobField>(fieldName, type);
    case ftUnknown:
        break;
    }
    // Reached for ftUnknown and for values outside the enum. It raises, so callers never receive a
    // null pointer.
    DatabaseErrorFmt("Field '%s' is of an unknown type", {fieldName});
}

} // namespace platform
