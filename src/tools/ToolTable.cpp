/*
 * Gives a command its own session, database and table, and converts values between line text and
 * stored form. Reading goes through FieldToText; writing and key lookup go through
 * SetFieldFromText and KeyValueFromText, which share StoredBytes and FloatFromText and so refuse
 * the same oversized strings and malformed numbers. The constructor ties the components together
 * by name and leaves the table closed; the caller has to open it before PrimaryKeyFields can
 * return anything.
 */
#include "tools/ToolTable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include <unistd.h>

#include "os/AsciiCase.h"
#include "os/CodePage.h"
#include "dataaccess/Field.h"
#include "tools/CommandLine.h"

namespace tabula {

using platform::TField;

namespace {

const char kHex[] = "0123456789ABCDEF";

// Pads to at least four hex digits: 0x41 gives U+0041, while 0x1F600 keeps its five digits as
// U+1F600.
std::string CharText(char32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

bool IsTextField(const TField &field)
{
    return field.DataType() == platform::ftString || field.DataType() == platform::ftMemo ||
           field.DataType() == platform::ftFmtMemo || field.DataType() == platform::ftFixedChar;
}

// A field may pass both this test and IsTextField. StoredBytes asks IsTextField first, so such a
// field still has its text converted to the code page.
bool IsRawField(const TField &field)
{
    return field.IsBlob() || field.DataType() == platform::ftBytes || field.DataType() == platform::ftVarBytes;
}

bool IsFloatField(const TField &field)
{
    return field.DataType() == platform::ftFloat || field.DataType() == platform::ftCurrency;
}

// What a value of the field can hold: a varbytes slot of N bytes begins with
// its 2-byte length, so N - 2 bytes are left for the value.
size_t ValueRoom(const TField &field)
{
    const size_t size = static_cast<size_t>(std::max(field.Size(), 0));
    if (field.DataType() == platform::ftVarBytes)
        return size > 2 ? size - 2 : 0;
    return size;
}

// The value of a string, bytes or varbytes field in the form it is stored,
// checked against the field's room: the field would cut it silently.
std::string StoredBytes(const TField &field, const std::string &value, uint16_t codePage)
{
    // Conversion comes before the size check because the room is counted in stored bytes: a
    // Cyrillic letter takes two bytes in UTF-8 but one in code page 1251. Raw fields take the
    // bytes as given.
    std::string bytes = IsTextField(field) ? ToCodePage(value, codePage, field.FieldName()) : value;
    // BLOBs, text ones included, skip both the NUL test and the length limit below.
    if (field.IsBlob())
        return bytes;
    if (IsTextField(field) && bytes.find('\0') != std::string::npos)
        throw EToolValueError("field " + field.FieldName() + ": a string cannot hold a NUL character");
    if (bytes.size() > ValueRoom(field))
        throw EToolValueError("field " + field.FieldName() + ": the value has " + std::to_string(bytes.size()) +
                              (IsTextField(field) ? " characters" : " bytes") + ", the field holds " +
                              std::to_string(ValueRoom(field)));
    return bytes;
}

// The shortest text that reads back as the same double, so that an export
// imports to the very bits it came from.
std::string FloatText(double value)
{
    // The shortest round-trip form of a double needs at most 24 characters, as in
    // -2.2250738585072014e-308, so 32 are enough and the result needs no error test.
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Any finite double in decimal or exponent form, in the C locale whatever
// the user's is; blanks around it are allowed.
double FloatFromText(const TField &field, const std::string &text)
{
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    // from_chars accepts no leading plus, so one is dropped here. The plus stays in "+-5", which
    // makes the parse fail instead of reading it as -5.
    if (t.size() > 1 && t.front() == '+' && t[1] != '-')
        t.remove_prefix(1);
    double value = 0;
    const std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), value);
    // Comparing r.ptr with the end refuses trailing text such as "1.5x". The isfinite test is
    // needed because from_chars reads "inf" and "nan" successfully; a value out of range, such as
    // 1e999, already fails through r.ec.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(value))
        throw EToolValueError("field " + field.FieldName() + ": \"" + text + "\" is not a finite number");
    return value;
}

} // namespace

uint16_t ParseCodePageName(std::string_view name)
{
    std::string lower;
    for (char c : name)
        lower += os::AsciiLower(c);
    std::string_view digits = lower;
    // The longer prefix has to come first: with "windows" ahead, "windows-1251" would leave
    // "-1251" and fail on the dash. The break lets only one prefix be removed.
    for (std::string_view prefix : {"windows-", "windows", "cp"}) {
        if (digits.starts_with(prefix)) {
            digits.remove_prefix(prefix.size());
            break;
        }
    }
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow.
    if (digits.empty() || digits.size() > 5)
        return 0;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The range test must precede the cast, which would otherwise wrap: 66787 would turn into 1251
    // and be accepted.
    if (value == 0 || value > 65535 || !IsCodePageAvailable(static_cast<uint16_t>(value)))
        return 0;
    return static_cast<uint16_t>(value);
}

std::string ToCodePage(std::string_view utf8, uint16_t codePage, std::string_view what)
{
    TCodePageResult r = Utf8ToCodePage(utf8, codePage);
    if (r.Ok())
        return std::move(r.Text);
    std::string where = std::string(what) + ": ";
    // ErrorOffset counts from zero, so one is added to show the user a position that starts at 1.
    if (r.Status == TCodePageStatus::Unrepresentable)
        throw EToolValueError(where + "the character " + CharText(r.ErrorChar) + " at byte " +
                              std::to_string(r.ErrorOffset + 1) + " has no place in code page " +
                              std::to_string(codePage));
    if (r.Status == TCodePageStatus::InvalidInput)
        throw EToolValueError(where + "the text is not valid UTF-8 at byte " + std::to_string(r.ErrorOffset + 1));
    throw EToolValueError(where + "code page " + std::to_string(codePage) + " is not available");
}

std::string FromCodePage(std::string_view bytes, uint16_t codePage)
{
    TCodePageResult r = CodePageToUtf8(bytes, codePage);
    if (r.Ok())
        return std::move(r.Text);
    // Byte by byte, so that one unmapped byte does not hide the rest.
    std::string out;
    for (unsigned char c : bytes) {
        TCodePageResult one = CodePageToUtf8(std::string_view(reinterpret_cast<const char *>(&c), 1), codePage);
        if (one.Ok()) {
            out += one.Text;
        } else {
            // The high four bits give the first digit and the low four the second, so byte 0x9F is
            // written as \x9F.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Walks the bytes with two positions: done is the start of the stretch not yet converted, at is
// where a keep string is looked for. With "/a" kept, "x/ab" converts "x", copies "/a" unchanged
// and converts "b" after the loop.
std::string FromCodePageKeeping(std::string_view bytes, uint16_t codePage, const std::vector<std::string> &keep)
{
    std::string out;
    size_t done = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t longest = 0;
        // The longest match wins, so "/tmp/ab" is kept whole even when "/tmp/a" is in the list
        // too. An empty keep string can never exceed longest, so it is ignored and every turn of
        // the loop moves forward.
        for (const std::string &k : keep)
            if (k.size() > longest && bytes.substr(at, k.size()) == k)
                longest = k.size();
        if (longest == 0) {
            ++at;
            continue;
        }
        out += FromCodePage(bytes.substr(done, at - done), codePage);
        out.append(bytes.substr(at, longest));
        at += longest;
        done = at;
    }
    out += FromCodePage(bytes.substr(done), codePage);
    return out;
}

// The pointers belong to the data set; the caller must not delete them or use them after its
// fields are gone.
std::vector<TField *> LineFields(const platform::TDataSet &dataSet)
{
    std::vector<TField *> fields;
    for (const auto &f : dataSet.Fields())
        if (f->FieldKind() == platform::fkData && f->DataType() != platform::ftAutoInc)
            fields.push_back(f.get());
    return fields;
}

TTsvField FieldToText(const TField &field, uint16_t codePage)
{
    // NULL is tested first so that it stays distinct from an empty string, which comes back as a
    // present but empty value.
    if (field.IsNull())
        return std::nullopt;
    if (IsFloatField(field))
        return FloatText(field.AsFloat());
    std::string value = field.AsString();
    if (IsTextField(field))
        return FromCodePage(value, codePage);
    return value;
}

void SetFieldFromText(TField &field, const TTsvField &value, uint16_t codePage)
{
    if (!value) {
        field.Clear();
        return;
    }
    if (IsTextField(field) || IsRawField(field)) {
        field.SetAsString(StoredBytes(field, *value, codePage));
        return;
    }
    if (IsFloatField(field)) {
        // Text of blanks and tabs alone clears a float field, since FloatFromText would throw on
        // it.
        if (value->find_first_not_of(" \t") == std::string::npos)
            field.Clear();
        else
            field.SetAsFloat(FloatFromText(field, *value));
        return;
    }
    // Field types with no branch above rely on the field's own conversion from text.
    field.SetAsString(*value);
}

platform::TVariant KeyValueFromText(const TField &field, const std::string &value, uint16_t codePage)
{
    if (IsTextField(field) || IsRawField(field))
        return StoredBytes(field, value, codePage);
    // Unlike in SetFieldFromText, blank text is not taken as NULL here: FloatFromText refuses it,
    // so a float key value must be a number.
    if (IsFloatField(field))
        return FloatFromText(field, value);
    return value;
}

// ---------------------------------------------------------------------------

TTabulaTable &TToolTable::Table() { return *table_; }

TToolTable::TToolTable(const TToolOptions &options, uint16_t codePage) : codePage_(codePage)
{
    // Names unique in the process, so that tests may run the tool in-process
    // one call after another.
    static std::atomic<unsigned> serial{0};
    // The process id keeps names apart between processes, and the atomic counter between objects
    // of one process, even when they are constructed on several threads.
    const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(++serial);

    session_ = std::make_unique<TTabulaSession>(this);
    session_->SetSessionName("Tool_" + suffix);
    session_->SetNoLanguageCodePage(codePage);
    session_->SetKeepConnections(false);
    // No dialog on a terminal: a table whose password is not known fails
    // with its engine error.
    session_->OnPassword = [](TTabulaSession &, bool &continueTrying) { continueTrying = false; };
    if (options.password.Given()) {
        // Tables hold their password in their code page, like every other
        // text. The UTF-8 bytes as typed are tried as well: the tool once
        // stored passwords that way, and those tables must still open.
        const std::string typed = ResolvePassword(options.password);
        session_->Open();
        session_->AddPassword(ToCodePage(typed, codePage, "--password"));
        session_->AddPassword(typed);
    }

    const std::string databaseName = "Tool_" + suffix;
    database_ = std::make_unique<TTabulaDatabase>(this);
    // The database joins the session by name, and the table below repeats both names to reach this
    // same pair, so all three must be given matching values.
    database_->SetSessionName(session_->SessionName());
    database_->SetDatabaseName(databaseName);
    std::string directory = options.directory;
    if (!directory.ends_with('/'))
        directory += '/';
    database_->SetDirectory(directory);

    table_ = std::make_unique<TTabulaTable>(this);
    table_->SetSessionName(session_->SessionName());
    table_->SetDatabaseName(databaseName);
    table_->SetTableName(options.table);
    table_->SetExclusive(options.exclusive);
}

TToolTable::~TToolTable()
{
    // Closing may throw, and an exception leaving a destructor would end the process, so it is
    // swallowed here. The members then go in reverse order of declaration: table, database,
    // session, so nothing outlives what it was attached to.
    try {
        table_->Close();
    } catch (...) {
    }
}

std::vector<TField *> TToolTable::PrimaryKeyFields()
{
    std::vector<TField *> keys;
    if (!table_->Active())
        return keys;
    // The first index descriptor is taken as the primary key. A field count of zero leaves the
    // result empty, and kMaxKeyFields bounds the walk through FieldNumbers.
    const TIndexDescriptor d = table_->TableInfo().Indexes.front();
    for (int i = 0; i < d.FieldCount && i < kMaxKeyFields; ++i) {
        const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
        // The outer loop follows the index, so the result is in key order even where the table
        // order differs. Auto-increment fields are included, unlike in LineFields, and a number
        // without a matching data field adds nothing.
        for (const auto &f : table_->Fields())
            if (f->FieldKind() == platform::fkData && f->FieldNo() == number)
                keys.push_back(f.get());
    }
    return keys;
}

// Passes the values on unchanged, so the caller must convert them beforehand, as KeyValueFromText
// does for a single field.
bool TToolTable::FindPrimary(const std::vector<platform::TVariant> &values) { return table_->FindByKey(values); }

} // namespace tabula
