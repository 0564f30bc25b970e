/*
 * Turns the arguments of the command line into a TToolOptions, a request for help or a usage
 * error, and resolves the password that the options name. ParseCommandLine first looks for a help
 * request, then hands the arguments to Parse, which walks them once with a TArgCursor: global
 * options, the command, then that command's options and positional arguments. Small parsers for
 * numbers, fields and indexes throw TUsage on bad input, and ParseCommandLine turns that into a
 * returned value. Two constant tables tie command and type names to their enum values and serve
 * lookups in both directions. No table is opened here, and a password file is read only when
 * ResolvePassword is called.
 */
#include "tools/CommandLine.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "os/AsciiCase.h"

namespace tabula {

namespace {

// One row of kCommands: Parse reads it from name to command, ToolCommandName from command to name.
struct TCommandEntry {
    std::string_view name;
    TToolCommand command;
};

// The size is part of the type and must match the rows. With fewer rows than 12 the rest would be
// value-initialized: an empty name paired with Create, the first enumerator, so an empty command
// argument would match.
constexpr std::array<TCommandEntry, 12> kCommands{{
    {"create", TToolCommand::Create},
    {"info", TToolCommand::Info},
    {"count", TToolCommand::Count},
    {"import", TToolCommand::Import},
    {"export", TToolCommand::Export},
    {"get", TToolCommand::Get},
    {"locate", TToolCommand::Locate},
    {"put", TToolCommand::Put},
    {"delete", TToolCommand::Delete},
    {"verify", TToolCommand::Verify},
    {"repair", TToolCommand::Repair},
    {"upgrade", TToolCommand::Upgrade},
}};

// One row of kTypes, joining the word typed on the command line, the tool's own type and the
// framework's kind of field.
struct TTypeEntry {
    std::string_view name;
    TToolFieldType type;
    platform::TFieldType kind;
};

// A new TToolFieldType needs a row here, or EntryOf throws for it and no field spec can name it.
// As in kCommands, the written size must match the number of rows.
constexpr std::array<TTypeEntry, 16> kTypes{{
    {"string", TToolFieldType::String, platform::ftString},
    {"smallint", TToolFieldType::SmallInt, platform::ftSmallint},
    {"integer", TToolFieldType::Integer, platform::ftInteger},
    {"word", TToolFieldType::Word, platform::ftWord},
    {"boolean", TToolFieldType::Boolean, platform::ftBoolean},
    {"float", TToolFieldType::Float, platform::ftFloat},
    {"currency", TToolFieldType::Currency, platform::ftCurrency},
    {"bcd", TToolFieldType::Bcd, platform::ftBCD},
    {"date", TToolFieldType::Date, platform::ftDate},
    {"time", TToolFieldType::Time, platform::ftTime},
    {"datetime", TToolFieldType::DateTime, platform::ftDateTime},
    {"bytes", TToolFieldType::Bytes, platform::ftBytes},
    {"varbytes", TToolFieldType::VarBytes, platform::ftVarBytes},
    {"autoinc", TToolFieldType::AutoInc, platform::ftAutoInc},
    {"blob", TToolFieldType::Blob, platform::ftBlob},
    {"memo", TToolFieldType::Memo, platform::ftMemo},
}};

// The reference points into kTypes, which lives as long as the program, so callers may keep it or
// the name in it.
const TTypeEntry &EntryOf(TToolFieldType type)
{
    for (const TTypeEntry &e : kTypes)
        if (e.type == type)
            return e;
    // Reached only when the enum and kTypes disagree. It is a logic_error and not a TUsage, so
    // ParseCommandLine does not report it as the user's mistake.
    throw std::logic_error("field type without an entry");
}

// Keeps empty parts: "a::b" split at ':' gives "a", "" and "b", and empty text gives one empty
// part. The result therefore has at least one element, which lets ParsePrimarySpec use parts[0]
// unchecked. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Thrown inside the parser and turned into a UsageError at its edge.
struct TUsage {
    // The complete message for the user; ParseCommandLine moves it into TUsageError without adding
    // to it.
    std::string message;
};

// Decimal, or hexadecimal after 0x (language identifiers are usually written
// that way: 0x0419).
std::uint32_t ParseNumber(std::string_view text, std::uint32_t max, std::string_view what)
{
    int base = 10;
    std::string_view digits = text;
    // More than two characters are required, so a bare "0x" stays decimal and is refused at the
    // 'x' below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty())
        throw TUsage{std::string(what) + " needs a number, not \"" + std::string(text) + "\""};
    // 64 bits wide so that the sum cannot wrap: value is at most max, below 2^32, before each
    // step, and one more digit multiplies it by 16 at most. The check against max after each digit
    // keeps that true however long the text is.
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            throw TUsage{std::string(what) + " needs a number, not \"" + std::string(text) + "\""};
        // For "0x0419" value goes 0, 4, 65, 1049. Signs and spaces never get here, as they are not
        // digits.
        value = value * base + d;
        if (value > max)
            throw TUsage{std::string(what) + " is at most " + std::to_string(max) + ", not " + std::string(text)};
    }
    return static_cast<std::uint32_t>(value);
}

// The parts are taken strictly in order: name, type, optional size, optional "required".
// "Code:string:20:required" gives size 20 and required set, while "Code:string:required:20" fails
// because the size is missing where it is looked for. The name is only checked for being
// non-empty.
TFieldSpec ParseFieldSpec(std::string_view text)
{
    std::vector<std::string_view> parts = Split(text, ':');
    if (parts.size() < 2 || parts[0].empty())
        throw TUsage{"field \"" + std::string(text) + "\" is not NAME:TYPE[:SIZE][:required]"};
    TFieldSpec spec;
    spec.name = std::string(parts[0]);
    bool known = false;
    for (const TTypeEntry &e : kTypes) {
        if (os::SameNameNoCase(e.name, parts[1])) {
            spec.type = e.type;
            known = true;
        }
    }
    if (!known)
        throw TUsage{"field " + spec.name + ": unknown type \"" + std::string(parts[1]) + "\""};

    // next is the first part not yet used; each accepted part moves it on, and whatever is left at
    // the end is an error.
    std::size_t next = 2;
    // A third part that is not "required" is taken as a size, even when it is empty, so
    // "A:string::required" fails in ParseNumber and is not read as having no size.
    bool hasSize = next < parts.size() && !os::SameNameNoCase(parts[next], "required");
    if (hasSize) {
        // Checked before the number is parsed, so "A:date:x" is told that date takes no size and
        // not that x is no number.
        if (!TakesSize(spec.type))
            throw TUsage{"field " + spec.name + ": type " + std::string(parts[1]) + " takes no size"};
        spec.size = static_cast<int>(ParseNumber(parts[next], 255, "field " + spec.name + ": size"));
        ++next;
    } else if (spec.type == TToolFieldType::String || spec.type == TToolFieldType::Bytes ||
               spec.type == TToolFieldType::VarBytes) {
        throw TUsage{"field " + spec.name + ": type " + std::string(parts[1]) + " needs a size"};
    }
    if (next < parts.size() && os::SameNameNoCase(parts[next], "required")) {
        spec.required = true;
        ++next;
    }
    if (next < parts.size())
        throw TUsage{"field " + spec.name + ": unexpected \"" + std::string(parts[next]) +
                     "\" (expected NAME:TYPE[:SIZE][:required])"};
    return spec;
}

// Field names keep the order they were typed in. An empty one, as in "A;;B" or a trailing ';', is
// refused, so the list returned has at least one name. option only serves as the start of the
// message.
std::vector<std::string> ParseIndexFields(std::string_view text, std::string_view option)
{
    std::vector<std::string> fields;
    for (std::string_view f : Split(text, ';')) {
        if (f.empty())
            throw TUsage{std::string(option) + ": empty field name in \"" + std::string(text) + "\""};
        fields.emplace_back(f);
    }
    return fields;
}

// F[;F...][:ci][:desc]
TIndexSpec ParsePrimarySpec(std::string_view text)
{
    std::vector<std::string_view> parts = Split(text, ':');
    TIndexSpec spec;
    // Set here since the primary spec has no "unique" word to type; the name stays empty.
    spec.unique = true;
    spec.fields = ParseIndexFields(parts[0], "--primary");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Each word picks the flag it sets, so one test below catches repeats of any of them. flag
        // cannot be null there, because an unknown word has thrown by then.
        bool *flag = nullptr;
        if (os::SameNameNoCase(parts[i], "ci"))
            flag = &spec.caseInsensitive;
        else if (os::SameNameNoCase(parts[i], "desc"))
            flag = &spec.descending;
        else
            throw TUsage{"--primary: unknown option \"" + std::string(parts[i]) + "\" (ci, desc)"};
        if (*flag)
            throw TUsage{"--primary: \"" + std::string(parts[i]) + "\" given twice"};
        *flag = true;
    }
    return spec;
}

// NAME:F[;F...][:unique][:ci][:desc][:compress=N]
TIndexSpec ParseIndexSpec(std::string_view text)
{
    std::vector<std::string_view> parts = Split(text, ':');
    if (parts.size() < 2 || parts[0].empty())
        throw TUsage{"--index \"" + std::string(text) + "\" is not NAME:F[;F...][:unique][:ci][:desc][:compress=N]"};
    TIndexSpec spec;
    spec.name = std::string(parts[0]);
    spec.fields = ParseIndexFields(parts[1], "--index " + spec.name);
    // Kept apart from spec.compression because 0 is both the default and a mode one may ask for:
    // "compress=0:compress=2" must still count as given twice.
    bool compressionGiven = false;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        bool *flag = nullptr;
        if (os::SameNameNoCase(p, "unique"))
            flag = &spec.unique;
        else if (os::SameNameNoCase(p, "ci"))
            flag = &spec.caseInsensitive;
        else if (os::SameNameNoCase(p, "desc"))
            flag = &spec.descending;
        else if (p.size() > 9 && os::SameNameNoCase(p.substr(0, 9), "compress="))
            flag = &compressionGiven;
        else
            throw TUsage{"--index " + spec.name + ": unknown option \"" + std::string(p) +
                         "\" (unique, ci, desc, compress=N)"};
        if (*flag)
            throw TUsage{"--index " + spec.name + ": \"" + std::string(p) + "\" given twice"};
        *flag = true;
        // The flag address tells that this part was the compress one; 9 is the length of
        // "compress=". A part with nothing after the '=' was not matched above, so it is reported
        // as an unknown option.
        if (flag == &compressionGiven)
            spec.compression = static_cast<int>(ParseNumber(p.substr(9), 3, "--index " + spec.name + ": compress"));
    }
    return spec;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Splits "--name=value"; value is empty when there is no '='.
std::string_view OptionName(std::string_view arg, std::optional<std::string_view> &inlineValue)
{
    // An unset value and an empty one differ: "--password" leaves it unset and takes the next
    // argument, while "--password=" sets it to an empty string, which the callers can refuse.
    inlineValue.reset();
    // Only the first '=' splits, so "--index=N:F:compress=2" keeps "N:F:compress=2" whole as its
    // value. Both results are views into arg, which must outlive them.
    std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos)
        return arg;
    inlineValue = arg.substr(eq + 1);
    return arg.substr(0, eq);
}

// A forward-only walk over the arguments, shared by the global loop and the command loop in Parse,
// so that an option's value taken by either is not seen again as an argument.
class TArgCursor {
public:
    explicit TArgCursor(std::span<const std::string> args) : args_(args) {}
    bool Done() const { return i_ >= args_.size(); }
    // Neither this nor Take checks the range: ask Done first.
    const std::string &Peek() const { return args_[i_]; }
    const std::string &Take() { return args_[i_++]; }
    // The value of an option: after '=' in the same argument, else the next
    // argument whatever it looks like ("--from -" must work).
    std::string Value(std::string_view name, const std::optional<std::string_view> &inlineValue)
    {
        if (inlineValue)
            return std::string(*inlineValue);
        if (Done())
            throw TUsage{std::string(name) + " needs a value"};
        return Take();
    }

private:
    // Only a view: the caller's arguments must stay in place while the cursor, or a reference from
    // Take, is in use.
    std::span<const std::string> args_;
    std::size_t i_ = 0;
};

// For options that are plain switches: "--exclusive=1" is refused, and so is "--exclusive=" with
// nothing after it.
void NoValue(std::string_view name, const std::optional<std::string_view> &inlineValue)
{
    if (inlineValue)
        throw TUsage{std::string(name) + " takes no value"};
}

// Given looks at both forms, so --password together with --password-file is refused just like
// either one repeated. As a result at most one of text and file is set. Parse calls it with a
// separate source for the global password and for the new table's.
void SetPassword(TPasswordSource &source, std::string_view name, std::string value, bool fromFile)
{
    if (source.Given())
        throw TUsage{"the password is given twice"};
    if (value.empty())
        throw TUsage{std::string(name) + " needs a value"};
    (fromFile ? source.file : source.text) = std::move(value);
}

TToolOptions Parse(std::span<const std::string> args)
{
    TToolOptions o;
    TArgCursor in(args);

    // Global options stand before the command: create has a --password of its
    // own, for the new table.
    while (!in.Done() && in.Peek().starts_with("-")) {
        // A copy that must live to the end of the loop body, as name and inlineValue are views
        // into it.
        std::string arg = in.Take();
        // This only ends the global options. The command's own options are still recognised after
        // it, until a second "--".
        if (arg == "--")
            break;
        std::optional<std::string_view> inlineValue;
        std::string_view name = OptionName(arg, inlineValue);
        if (name == "--codepage") {
            o.codePage = in.Value(name, inlineValue);
            if (o.codePage.empty())
                throw TUsage{"--codepage needs a value"};
        } else if (name == "--exclusive") {
            NoValue(name, inlineValue);
            o.exclusive = true;
        } else if (name == "--password" || name == "--password-file") {
            SetPassword(o.password, name, in.Value(name, inlineValue), name == "--password-file");
        } else {
            throw TUsage{"unknown option " + std::string(name)};
        }
    }
    if (in.Done())
        throw TUsage{"no command given"};

    const std::string &commandName = in.Take();
    bool known = false;
    for (const TCommandEntry &e : kCommands) {
        // Command names must match exactly, unlike type names and index words, which are compared
        // with os::SameNameNoCase.
        if (e.name == commandName) {
            o.command = e.command;
            known = true;
        }
    }
    if (!known)
        throw TUsage{"unknown command \"" + commandName + "\""};
    const std::string cmd(commandName);

    // Positional arguments are collected first and judged after the loop, so options may stand
    // before, between or after them: "delete --from keys.txt DIR TABLE" works.
    std::vector<std::string> positional;
    bool optionsEnded = false;
    while (!in.Done()) {
        std::string arg = in.Take();
        // A single dash does not make an option here, so "-" for a standard stream and a key value
        // such as "-5" pass as positional. A value that starts with "--" needs a "--" before it.
        if (optionsEnded || !arg.starts_with("--")) {
            positional.push_back(std::move(arg));
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string_view> inlineValue;
        std::string_view name = OptionName(arg, inlineValue);
        // The command is known by now and decides what an option means: --index defines an index
        // for create but names an existing one for export.
        switch (o.command) {
        case TToolCommand::Create:
            if (name == "--primary") {
                if (o.primary)
                    throw TUsage{"--primary given twice"};
                // The value is a temporary string that lasts until the end of this statement. The
                // parser works on views into it but copies the names into strings of the spec, so
                // nothing points to it afterwards.
                o.primary = ParsePrimarySpec(in.Value(name, inlineValue));
            } else if (name == "--index") {
                // Each --index adds one more definition, in the order typed, while --primary may
                // stand only once.
                o.indexes.push_back(ParseIndexSpec(in.Value(name, inlineValue)));
            } else if (name == "--block-size") {
                // The upper bounds here and below are those of 16 bits; for the language and sort
                // identifiers they make the narrowing casts lossless.
                o.blockSize = ParseNumber(in.Value(name, inlineValue), 65535, "--block-size");
            } else if (name == "--password" || name == "--password-file") {
                SetPassword(o.tablePassword, name, in.Value(name, inlineValue), name == "--password-file");
            } else if (name == "--description") {
                o.description = in.Value(name, inlineValue);
            } else if (name == "--language") {
                o.languageId =
                    static_cast<std::uint16_t>(ParseNumber(in.Value(name, inlineValue), 65535, "--language"));
            } else if (name == "--sort") {
                o.sortId = static_cast<std::uint16_t>(ParseNumber(in.Value(name, inlineValue), 65535, "--sort"));
            } else {
                throw TUsage{"create: unknown option " + std::string(name)};
            }
            break;
        case TToolCommand::Export:
            if (name != "--index")
                throw TUsage{"export: unknown option " + std::string(name)};
            if (o.exportIndex)
                throw TUsage{"--index given twice"};
            o.exportIndex = in.Value(name, inlineValue);
            if (o.exportIndex->empty())
                throw TUsage{"--index needs a value"};
            break;
        case TToolCommand::Locate:
            if (name == "--ci")
                o.caseInsensitive = true;
            else if (name == "--partial")
                o.partial = true;
            else
                throw TUsage{"locate: unknown option " + std::string(name)};
            NoValue(name, inlineValue);
            break;
        case TToolCommand::Delete:
            if (name != "--from")
                throw TUsage{"delete: unknown option " + std::string(name)};
            if (o.fromFile)
                throw TUsage{"--from given twice"};
            o.fromFile = in.Value(name, inlineValue);
            if (o.fromFile->empty())
                throw TUsage{"--from needs a file name or -"};
            break;
        default:
            // The commands without a case above have no options of their own, so anything starting
            // with "--" is refused until a "--" ends the options.
            throw TUsage{cmd + ": unknown option " + std::string(name)};
        }
    }

    // Must come before the subspan below, which requires at least two elements.
    if (positional.size() < 2)
        throw TUsage{cmd + " needs DIR and TABLE"};
    o.directory = positional[0];
    o.table = positional[1];
    if (o.directory.empty() || o.table.empty())
        throw TUsage{cmd + ": DIR and TABLE must not be empty"};
    // What follows DIR and TABLE, as a view into positional, which must not grow or shrink from
    // here on.
    std::span<const std::string> rest = std::span(positional).subspan(2);

    // Names the first argument too many: with n = 1 and "import DIR TABLE a b" the message quotes
    // "b". rest[n] exists because the size was just found to be larger than n.
    auto atMost = [&](std::size_t n, std::string_view what) {
        if (rest.size() > n)
            throw TUsage{cmd + " takes " + std::string(what) + " after DIR TABLE, not \"" + rest[n] + "\""};
    };

    // Every command has a case here. One added without a case would have its extra arguments
    // accepted and dropped silently.
    switch (o.command) {
    case TToolCommand::Create:
        if (rest.empty())
            throw TUsage{"create needs at least one FIELD (NAME:TYPE[:SIZE][:required])"};
        for (const std::string &f : rest)
            o.fields.push_back(ParseFieldSpec(f));
        break;
    case TToolCommand::Info:
    case TToolCommand::Count:
    case TToolCommand::Verify:
    case TToolCommand::Repair:
    case TToolCommand::Upgrade:
        atMost(0, "nothing");
        break;
    case TToolCommand::Import:
    case TToolCommand::Export:
    case TToolCommand::Put:
        atMost(1, "at most one FILE");
        // Without a FILE the default "-" in TToolOptions stays; an empty name is refused and not
        // treated as left out.
        if (!rest.empty()) {
            if (rest[0].empty())
                throw TUsage{cmd + ": the FILE name is empty (use - for the standard stream)"};
            o.file = rest[0];
        }
        break;
    case TToolCommand::Get:
        if (rest.empty())
            throw TUsage{"get needs the primary key VALUE..."};
        // How many values the key needs is not known here, so any number from one up is passed on.
        o.keyValues.assign(rest.begin(), rest.end());
        break;
    case TToolCommand::Locate:
        if (rest.size() != 2)
            throw TUsage{"locate needs FIELD VALUE"};
        o.locateField = rest[0];
        o.locateValue = rest[1];
        // Only the field name must be non-empty; an empty VALUE is allowed as something to look
        // for.
        if (o.locateField.empty())
            throw TUsage{"locate: FIELD must not be empty"};
        break;
    case TToolCommand::Delete:
        // The two checks together demand exactly one source of keys, so with --from the assignment
        // below leaves keyValues empty.
        if (o.fromFile && !rest.empty())
            throw TUsage{"delete takes either VALUE... or --from FILE, not both"};
        if (!o.fromFile && rest.empty())
            throw TUsage{"delete needs the primary key VALUE... or --from FILE"};
        o.keyValues.assign(rest.begin(), rest.end());
        break;
    }
    return o;
}

} // namespace

// The view returned refers to a string literal and stays valid. A value without a row gives "?"
// and does not throw, unlike the type lookups.
std::string_view ToolCommandName(TToolCommand command)
{
    for (const TCommandEntry &e : kCommands)
        if (e.command == command)
            return e.name;
    return "?";
}

std::string_view ToolFieldTypeName(TToolFieldType type) { return EntryOf(type).name; }

platform::TFieldType FieldKindOf(TToolFieldType type) { return EntryOf(type).kind; }

// Tells whether a size may be given, not whether it must be: ParseFieldSpec insists on one for the
// first three only, so "A:bcd" passes with size 0.
bool TakesSize(TToolFieldType type)
{
    return type == TToolFieldType::String || type == TToolFieldType::Bytes || type == TToolFieldType::VarBytes ||
           type == TToolFieldType::Bcd;
}

TParsedCommandLine ParseCommandLine(std::span<const std::string> args)
{
    // Help wins wherever it stands, up to a "--" that ends the options.
    for (const std::string &a : args) {
        // The scan does not know which arguments are option values, so "--description -h" shows
        // the help, while "--description=-h" does not, as the whole argument is compared.
        if (a == "--")
            break;
        if (IsHelp(a))
            return THelpRequest{};
    }
    // Only TUsage is caught. Options filled in before the error are dropped with the exception, so
    // the caller never sees a half-parsed result.
    try {
        return Parse(args);
    } catch (const TUsage &u) {
        return TUsageError{u.message};
    }
}

const std::string &UsageText()
{
    // Built on the first call and kept until the program ends, so the reference stays good. The
    // type names, the types that need a SIZE and the compress range repeat what kTypes,
    // ParseFieldSpec and ParseIndexSpec enforce; change them together.
    static const std::string text =
        "usage: tabula [--codepage CP] [--exclusive] [--password P] COMMAND DIR TABLE [ARGS]\n"
        "\n"
        "Commands:\n"
        "  create DIR TABLE FIELD... [--primary F[;F...][:ci][:desc]]\n"
        "         [--index NAME:F[;F...][:unique][:ci][:desc][:compress=N]]...\n"
        "         [--block-size N] [--password P] [--description TEXT]\n"
        "         [--language ID] [--sort ID]\n"
        "      FIELD is NAME:TYPE[:SIZE][:required], TYPE one of string, smallint,\n"
        "      integer, word, boolean, float, currency, bcd, date, time, datetime,\n"
        "      bytes, varbytes, autoinc, blob, memo. string, bytes and varbytes need\n"
        "      a SIZE; for bcd SIZE is the scale. compress=N is a leaf compression\n"
        "      mode 0 to 3. Without --primary the table has no primary key fields.\n"
        "  info DIR TABLE                 header values, fields, indexes, record count\n"
        "  count DIR TABLE                the record count alone\n"
        "  import DIR TABLE [FILE|-]      insert one record per line\n"
        "  export DIR TABLE [FILE|-] [--index NAME]\n"
        "                                 write every record, in index order\n"
        "  get DIR TABLE VALUE...         the record whose primary key equals the values\n"
        "  locate DIR TABLE FIELD VALUE [--ci] [--partial]\n"
        "                                 the first record, in primary index order, found\n"
        "  put DIR TABLE [FILE|-]         replace or insert each line's record, flush it\n"
        "                                 and print its key\n"
        "  delete DIR TABLE VALUE...      delete the record with that primary key\n"
        "  delete DIR TABLE --from FILE|- delete one key per line\n"
        "  verify DIR TABLE               check the table and print the log\n"
        "  repair DIR TABLE               repair the table and print the log\n"
        "  upgrade DIR TABLE              bring an older table to the current format\n"
        "  search DIR TABLE TEXT...       the dictionary's words whose descriptions hold\n"
        "                                 every word of TEXT, from the program's index\n"
        "\n"
        "Lines: fields in table order (auto-increment fields left out), separated by\n"
        "one tab; \\N alone is NULL; \\\\, \\t, \\n, \\r and \\xHH are escapes; BLOB and\n"
        "bytes fields carry their raw bytes in that escaped form. Strings are UTF-8 and\n"
        "are converted to the table's code page (--codepage, default windows-1251).\n"
        "\n"
        "Options:\n"
        "  --codepage CP        single-byte code page of the table's strings\n"
        "  --exclusive          open the table for this process alone (default: shared)\n"
        "  --password P         password of an encrypted table; other users can see it\n"
        "                       in the process list, so prefer:\n"
        "  --password-file FILE read the password from the first line of FILE\n"
        "                       (create takes both forms too, for the new table)\n"
        "  -h, --help           show this text\n"
        "\n"
        "Exit status: 0 success; 1 an engine or dataset error, or refused records;\n"
        "2 a usage error; 3 get or locate found nothing.\n";
    return text;
}

std::string ResolvePassword(const TPasswordSource &source)
{
    if (source.text)
        return *source.text;
    // No source at all is not an error: it gives an empty password, the same result as a file
    // whose first line is empty.
    if (!source.file)
        return {};
    // Opened as binary so the bytes arrive unchanged on every platform; the '\r' of a CRLF line
    // end is then removed by hand below.
    std::ifstream in(*source.file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the password file " + *source.file);
    // Far more than a table password can hold; anything longer is not one.
    constexpr std::size_t kLimit = 1024;
    std::string line;
    char c;
    while (in.get(c) && c != '\n') {
        // Tested before the byte is added, so 1024 bytes pass and the next one throws. A '\r'
        // before the line end counts among them. This also bounds what is read from a file without
        // line breaks.
        if (line.size() == kLimit)
            throw std::runtime_error("the first line of " + *source.file + " is too long for a password");
        line += c;
    }
    // The loop also stops at the end of the file, which is fine for a last line without a newline;
    // only a real read error sets bad.
    if (in.bad())
        throw std::runtime_error("cannot read the password file " + *source.file);
    // Removes one '\r' at most; other white space, leading or trailing, is kept as part of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace tabula
