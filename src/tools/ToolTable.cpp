#include "tools/ToolTable.h"

#include <atomic>
#include <cctype>

#include <unistd.h>

#include "engine/DataTable.h"
#include "os/CodePage.h"
#include "platform/data/Field.h"
#include "tools/CommandLine.h"

namespace tabula {

using platform::TField;

namespace {

const char kHex[] = "0123456789ABCDEF";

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

bool IsRawField(const TField &field)
{
    return field.IsBlob() || field.DataType() == platform::ftBytes || field.DataType() == platform::ftVarBytes;
}

// The value of a string, bytes or varbytes field in the form it is stored,
// checked against the field's room: the field would cut it silently.
std::string StoredBytes(const TField &field, const std::string &value, uint16_t codePage)
{
    std::string bytes = IsTextField(field) ? ToCodePage(value, codePage, field.FieldName()) : value;
    if (field.IsBlob())
        return bytes;
    if (IsTextField(field) && bytes.find('\0') != std::string::npos)
        throw EToolValueError("field " + field.FieldName() + ": a string cannot hold a NUL character");
    if (bytes.size() > static_cast<size_t>(field.Size()))
        throw EToolValueError("field " + field.FieldName() + ": the value has " + std::to_string(bytes.size()) +
                              (IsTextField(field) ? " characters" : " bytes") + ", the field holds " +
                              std::to_string(field.Size()));
    return bytes;
}

}  // namespace

uint16_t ParseCodePageName(std::string_view name)
{
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view digits = lower;
    for (std::string_view prefix : {"windows-", "windows", "cp"}) {
        if (digits.starts_with(prefix)) {
            digits.remove_prefix(prefix.size());
            break;
        }
    }
    if (digits.empty() || digits.size() > 5)
        return 0;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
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
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<TField *> LineFields(const platform::TDataSet &dataSet)
{
    std::vector<TField *> fields;
    for (const auto &f : dataSet.Fields())
        if (f->FieldKind() == platform::fkData && f->DataType() != platform::ftAutoInc)
            fields.push_back(f.get());
    return fields;
}

TsvField FieldToText(const TField &field, uint16_t codePage)
{
    if (field.IsNull())
        return std::nullopt;
    std::string value = field.AsString();
    if (IsTextField(field))
        return FromCodePage(value, codePage);
    return value;
}

void SetFieldFromText(TField &field, const TsvField &value, uint16_t codePage)
{
    if (!value) {
        field.Clear();
        return;
    }
    if (IsTextField(field) || IsRawField(field)) {
        field.SetAsString(StoredBytes(field, *value, codePage));
        return;
    }
    field.SetAsString(*value);
}

platform::TVariant KeyValueFromText(const TField &field, const std::string &value, uint16_t codePage)
{
    if (IsTextField(field) || IsRawField(field))
        return StoredBytes(field, value, codePage);
    return value;
}

// ---------------------------------------------------------------------------

class ToolTable::Component : public TTabulaTable {
public:
    using TTabulaTable::TTabulaTable;

    void WithCursor(bool exclusive, const std::function<void(TDataCursor &)> &work)
    {
        TDatabaseUse use(*this);
        TDataCursor cursor(use.Directory());
        cursor.SetTableName(TableName());
        cursor.SetExclusive(exclusive);
        TTabulaSession *session = CursorSession();
        cursor.SetPasswordRequest([session](TDataCursor &) { return session && session->PasswordRequest(); });
        work(cursor);
    }
};

TTabulaTable &ToolTable::Table() { return *table_; }

void ToolTable::WithCursor(bool exclusive, const std::function<void(TDataCursor &)> &work)
{
    table_->WithCursor(exclusive, work);
}

ToolTable::ToolTable(const ToolOptions &options, uint16_t codePage) : codePage_(codePage)
{
    // Names unique in the process, so that tests may run the tool in-process
    // one call after another.
    static std::atomic<unsigned> serial{0};
    const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(++serial);

    session_ = std::make_unique<TTabulaSession>(this);
    session_->SetSessionName("Tool_" + suffix);
    session_->SetNoLanguageCodePage(codePage);
    session_->SetKeepConnections(false);
    // No dialog on a terminal: a table whose password is not known fails
    // with its engine error.
    session_->OnPassword = [](TTabulaSession &, bool &continueTrying) { continueTrying = false; };
    if (options.password.Given()) {
        session_->Open();
        session_->AddPassword(ResolvePassword(options.password));
    }

    const std::string databaseName = "Tool_" + suffix;
    database_ = std::make_unique<TTabulaDatabase>(this);
    database_->SetSessionName(session_->SessionName());
    database_->SetDatabaseName(databaseName);
    std::string directory = options.directory;
    if (!directory.ends_with('/'))
        directory += '/';
    database_->SetDirectory(directory);

    table_ = std::make_unique<Component>(this);
    table_->SetSessionName(session_->SessionName());
    table_->SetDatabaseName(databaseName);
    table_->SetTableName(options.table);
    table_->SetExclusive(options.exclusive);
}

ToolTable::~ToolTable()
{
    try {
        table_->Close();
    } catch (...) {
    }
}

std::vector<TField *> ToolTable::PrimaryKeyFields()
{
    std::vector<TField *> keys;
    TDataCursor *cursor = table_->Handle();
    if (!cursor)
        return keys;
    const TIndexDescriptor d = cursor->Table()->IndexFile().Descriptor(0);
    for (int i = 0; i < d.FieldCount && i < kMaxKeyFields; ++i) {
        const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
        for (const auto &f : table_->Fields())
            if (f->FieldKind() == platform::fkData && f->FieldNo() == number)
                keys.push_back(f.get());
    }
    return keys;
}

bool ToolTable::FindPrimary(const std::vector<platform::TVariant> &values)
{
    return table_->FindByKey(values);
}

}  // namespace tabula
