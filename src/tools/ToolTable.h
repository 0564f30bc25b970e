#pragma once
// What every `tabula` command stands on: a session and a database component
// of the tool's own, the table component on DIR/TABLE, and the conversion of
// field values between the line format (UTF-8 text, raw bytes) and the
// table's fields.
//
// The tool reaches tables through the same components as the program, so a
// script sees the same locks, caches and numbered errors the program would.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaSession.h"
#include "dataset/TabulaTable.h"
#include "tools/TsvFormat.h"

namespace tabula {

struct TToolOptions;

// A value that cannot go into its field: the record is refused, the run
// goes on with the next one.
class EToolValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "windows-1251", "cp1251" or "1251"; 0 when the name is none of these or
// the code page is not a single-byte one this system knows.
uint16_t ParseCodePageName(std::string_view name);

// UTF-8 to the table's code page and back. A character the code page cannot
// hold, or malformed UTF-8, is an EToolValueError naming `what`.
std::string ToCodePage(std::string_view utf8, uint16_t codePage, std::string_view what);
// Bytes the code page has no character for come out as \xHH, so that a
// message or a damaged value still prints as valid UTF-8.
std::string FromCodePage(std::string_view bytes, uint16_t codePage);
// As FromCodePage, but every occurrence of a keep string stays as it is: the
// engine's messages carry field names in the code page and file paths in the
// UTF-8 the user typed them in.
std::string FromCodePageKeeping(std::string_view bytes, uint16_t codePage, const std::vector<std::string> &keep);

// The fields a line carries, in table order: every data field except
// auto-increment ones, which the table numbers itself.
std::vector<platform::TField *> LineFields(const platform::TDataSet &dataSet);

// The text of a field of the current record: strings and memos converted to
// UTF-8, BLOBs and bytes as they are stored; nullopt for NULL.
TTsvField FieldToText(const platform::TField &field, uint16_t codePage);
// Sets a field of the record being edited from line text. Throws
// EToolValueError (or the dataset's EDatabaseError) for a value the field
// cannot take; strings longer than the field are refused, not cut.
void SetFieldFromText(platform::TField &field, const TTsvField &value, uint16_t codePage);
// A key value in the form FindKey takes, for the field it is meant for.
platform::TVariant KeyValueFromText(const platform::TField &field, const std::string &value, uint16_t codePage);

class TToolTable {
public:
    // Sets up the session (with the password, when given), the database on
    // options.directory and the table component; nothing is opened yet.
    TToolTable(const TToolOptions &options, uint16_t codePage);
    ~TToolTable();
    TToolTable(const TToolTable &) = delete;
    TToolTable &operator=(const TToolTable &) = delete;

    TTabulaTable &Table();
    TTabulaSession &Session() { return *session_; }
    uint16_t CodePage() const { return codePage_; }

    // The primary key's fields, in key order (empty for a table without one).
    std::vector<platform::TField *> PrimaryKeyFields();
    // Moves to the record whose primary key equals the values; false when
    // there is none (the table then has not moved).
    bool FindPrimary(const std::vector<platform::TVariant> &values);

private:
    uint16_t codePage_;
    std::unique_ptr<TTabulaSession> session_;
    std::unique_ptr<TTabulaDatabase> database_;
    std::unique_ptr<TTabulaTable> table_;
};

} // namespace tabula
