#pragma once
// What `tabula` was asked to do, parsed from its arguments into plain values.
// Parsing checks the shape of every argument; whether a table can be made of
// the result (name rules, size limits, index limits) is the engine's call, so
// that the tool reports the same numbered errors as any other caller.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dataaccess/DataTypes.h"

namespace tabula {

enum class TToolCommand { Create, Info, Count, Import, Export, Get, Locate, Put, Delete, Verify, Repair, Upgrade };

std::string_view ToolCommandName(TToolCommand command);

// The field types `create` accepts, named as on the command line.
enum class TToolFieldType {
    String,
    SmallInt,
    Integer,
    Word,
    Boolean,
    Float,
    Currency,
    Bcd,
    Date,
    Time,
    DateTime,
    Bytes,
    VarBytes,
    AutoInc,
    Blob,
    Memo
};

std::string_view ToolFieldTypeName(TToolFieldType type);
// The framework's kind of field the type stands for; the codes the data file
// stores for it are the dataset's (EngineTypeOf).
platform::TFieldType FieldKindOf(TToolFieldType type);
// string, bytes and varbytes need a size (characters or bytes); bcd takes its
// scale in the same place; the other types have a fixed length.
bool TakesSize(TToolFieldType type);

// NAME:TYPE[:SIZE][:required]
struct TFieldSpec {
    std::string name;
    TToolFieldType type = TToolFieldType::String;
    int size = 0;
    bool required = false;
};

// --primary F[;F...][:ci][:desc] and --index NAME:F[;F...][:unique][:ci][:desc][:compress=N]
struct TIndexSpec {
    std::string name; // empty for the primary index
    std::vector<std::string> fields;
    bool unique = false;
    bool caseInsensitive = false;
    bool descending = false;
    int compression = 0; // leaf compression mode 0..3
};

// Where a password comes from: typed on the command line (seen by every user
// of `ps`), or the first line of a file that only its owner can read.
struct TPasswordSource {
    std::optional<std::string> text;
    std::optional<std::string> file;
    bool Given() const { return text || file; }
};

struct TToolOptions {
    // global options, before COMMAND
    std::string codePage = "windows-1251";
    bool exclusive = false;
    TPasswordSource password;

    TToolCommand command = TToolCommand::Info;
    std::string directory;
    std::string table;

    // create
    std::vector<TFieldSpec> fields;
    std::optional<TIndexSpec> primary;
    std::vector<TIndexSpec> indexes;
    std::optional<std::uint32_t> blockSize;
    TPasswordSource tablePassword;
    std::optional<std::string> description;
    std::optional<std::uint16_t> languageId;
    std::optional<std::uint16_t> sortId;

    // import, export, put: a file name, or "-" for standard input or output
    std::string file = "-";
    // export
    std::optional<std::string> exportIndex;

    // get, delete: key values in primary key field order, as typed (UTF-8,
    // not escaped); delete --from: a file of keys instead
    std::vector<std::string> keyValues;
    std::optional<std::string> fromFile;

    // locate
    std::string locateField;
    std::string locateValue;
    bool caseInsensitive = false;
    bool partial = false;
};

struct THelpRequest {};

struct TUsageError {
    std::string message;
};

using TParsedCommandLine = std::variant<TToolOptions, THelpRequest, TUsageError>;

// args are the arguments after the program name.
TParsedCommandLine ParseCommandLine(std::span<const std::string> args);

// The full usage text, ending in a newline.
const std::string &UsageText();

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1; // engine or dataset error, refused records
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3; // get or locate found nothing

// The password a source names: the text as given, or the first line of the
// file (line end removed). Throws std::runtime_error when the file cannot be
// read or its first line is longer than any table password can be.
std::string ResolvePassword(const TPasswordSource &source);

} // namespace tabula
