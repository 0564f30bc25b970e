/*
 * Checks the tool's command line from the argument list to the parsed options, and from there to
 * exit status and output. The first test runs whole commands with RunTool and compares status,
 * stdout and stderr; the tests after it call ParseOk and look at single members of the options it
 * returns. One of them follows a field type further, to the codes the engine stores. The last test
 * leaves the parser and checks how a password source becomes a password, using a file it writes
 * itself.
 */
#include "tools/CommandLine.h"
#include "InProcessTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dataset/FieldTypeMap.h"

namespace tabula {
namespace {

// Unpacks the variant ParseCommandLine returns. A usage error is reported as a non-fatal failure
// with its message, and default options come back, so the calling test runs on and may fail
// further expectations as a result.
TToolOptions ParseOk(const std::vector<std::string> &args)
{
    TParsedCommandLine parsed = ParseCommandLine(args);
    if (const auto *e = std::get_if<TUsageError>(&parsed))
        ADD_FAILURE() << "usage error: " << e->message;
    if (const auto *o = std::get_if<TToolOptions>(&parsed))
        return *o;
    return {};
}

TEST(CommandLine, InvocationsAndTheirExitStatus)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inError; // for usage errors, a piece of the message
    };
    // The well-formed commands name a directory that does not exist, so each
    // gets as far as the engine and ends in its numbered error with status 1.
    // The point here is that the parser takes them and refuses the others
    // with 2.
    const std::vector<Case> cases = {
        {{"--help"}, 0, ""},
        {{"info", "d", "t", "-h"}, 0, ""},
        {{"create", "d", "t", "Word:string:50:required", "Description:blob", "--primary", "Word"}, 1, ""},
        {{"--exclusive", "--codepage", "windows-1252", "count", "d", "t"}, 1, ""},
        {{"import", "d", "t"}, 1, ""},
        {{"import", "d", "t", "-"}, 1, ""},
        {{"export", "d", "t", "out.tsv", "--index", "ByLen"}, 1, ""},
        {{"get", "d", "t", "--", "--help"}, 1, ""},
        {{"locate", "d", "t", "Word", "ab", "--ci", "--partial"}, 1, ""},
        {{"delete", "d", "t", "--from", "-"}, 1, ""},
        {{"verify", "d", "t"}, 1, ""},

        {{}, 2, "no command given"},
        {{"frobnicate", "d", "t"}, 2, "unknown command \"frobnicate\""},
        {{"--bogus", "info", "d", "t"}, 2, "unknown option --bogus"},
        {{"--codepage"}, 2, "--codepage needs a value"},
        {{"--exclusive=yes", "info", "d", "t"}, 2, "--exclusive takes no value"},
        {{"--password", "a", "--password-file", "f", "info", "d", "t"}, 2, "password is given twice"},
        {{"info", "d"}, 2, "info needs DIR and TABLE"},
        {{"info", "", "t"}, 2, "must not be empty"},
        {{"info", "d", "t", "extra"}, 2, "takes nothing after DIR TABLE"},
        {{"count", "d", "t", "--exclusive"}, 2, "count: unknown option --exclusive"},
        {{"import", "d", "t", "a", "b"}, 2, "at most one FILE"},
        {{"export", "d", "t", "--index"}, 2, "--index needs a value"},
        {{"get", "d", "t"}, 2, "get needs the primary key"},
        {{"locate", "d", "t", "Word"}, 2, "locate needs FIELD VALUE"},
        {{"locate", "d", "t", "Word", "a", "--nocase"}, 2, "locate: unknown option --nocase"},
        {{"delete", "d", "t"}, 2, "VALUE... or --from FILE"},
        {{"delete", "d", "t", "k", "--from", "f"}, 2, "not both"},
        {{"create", "d", "t"}, 2, "at least one FIELD"},
        {{"create", "d", "t", "Word"}, 2, "is not NAME:TYPE"},
        {{"create", "d", "t", ":string:5"}, 2, "is not NAME:TYPE"},
        {{"create", "d", "t", "Word:text:5"}, 2, "unknown type \"text\""},
        {{"create", "d", "t", "Word:string"}, 2, "needs a size"},
        {{"create", "d", "t", "N:integer:4"}, 2, "takes no size"},
        {{"create", "d", "t", "Word:string:300"}, 2, "size is at most 255"},
        {{"create", "d", "t", "Word:string:5x"}, 2, "needs a number"},
        {{"create", "d", "t", "Word:string:5:optional"}, 2, "unexpected \"optional\""},
        {{"create", "d", "t", "Word:string:5", "--primary", "Word", "--primary", "Word"}, 2, "--primary given twice"},
        {{"create", "d", "t", "Word:string:5", "--primary", "Word;;X"}, 2, "empty field name"},
        {{"create", "d", "t", "Word:string:5", "--primary", "Word:unique"}, 2, "unknown option \"unique\""},
        {{"create", "d", "t", "Word:string:5", "--index", "Word"}, 2, "is not NAME:F"},
        {{"create", "d", "t", "Word:string:5", "--index", "I:Word:compress=4"}, 2, "compress is at most 3"},
        {{"create", "d", "t", "Word:string:5", "--index", "I:Word:ci:ci"}, 2, "given twice"},
        {{"create", "d", "t", "Word:string:5", "--block-size", "70000"}, 2, "--block-size is at most 65535"},
        {{"create", "d", "t", "Word:string:5", "--language", "-1"}, 2, "--language needs a number"},
        {{"create", "d", "t", "Word:string:5", "--password", ""}, 2, "--password needs a value"},
    };
    for (const Case &c : cases) {
        // Brackets show where each argument begins and ends, even when it holds spaces, as in "
        // [get] [a b]".
        std::string shown;
        for (const std::string &a : c.args)
            shown += " [" + a + "]";
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        // The switch is on the expected status, not the actual one, so a row that ends with the
        // wrong status is still held to the output it should have had, and the failure shows both.
        switch (c.status) {
        case 0:
            EXPECT_EQ(r.out, UsageText()) << shown;
            EXPECT_EQ(r.err, "") << shown;
            break;
        case 1:
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. The error number after the # is left open.
            EXPECT_EQ(r.err.rfind("tabula: Tabula Engine Error # ", 0), 0u) << shown << "\n" << r.err;
            EXPECT_EQ(r.err.find("usage:"), std::string::npos) << shown << "\n" << r.err;
            break;
        case 2:
            EXPECT_EQ(r.out, "") << shown;
            // The message is looked for in the first line only. The usage text is printed as well
            // and could contain the same words, such as an option name, which would let a wrong
            // message pass.
            std::string first = r.err.substr(0, r.err.find('\n'));
            EXPECT_EQ(first.rfind("tabula: ", 0), 0u) << shown << "\n" << first;
            EXPECT_NE(first.find(c.inError), std::string::npos) << shown << "\n" << first;
            EXPECT_NE(r.err.find(UsageText()), std::string::npos) << shown;
            break;
        }
    }
}

TEST(CommandLine, CreateSpecsAreParsedIntoTheirParts)
{
    // Both ways to give a value are used, "--index X" and "--index=X". The --password before the
    // command and the --password-file after it go to different members, password and
    // tablePassword, so they do not clash, whereas the table above refuses the two together before
    // the command.
    TToolOptions o = ParseOk({"--password",
                              "pw",
                              "create",
                              "dir/",
                              "Dict",
                              "Word:string:50:required",
                              "Amount:BCD:4",
                              "Id:autoinc",
                              "Pic:bytes:16",
                              "Note:memo:required",
                              "--primary",
                              "Word;Id:desc:ci",
                              "--index",
                              "ByAmount:Amount;Word:unique:compress=3",
                              "--index=Plain:Note",
                              "--block-size",
                              "1024",
                              "--password-file",
                              "/run/pw",
                              "--description",
                              "My words",
                              "--language",
                              "0x0419",
                              "--sort=1"});
    EXPECT_EQ(o.command, TToolCommand::Create);
    EXPECT_EQ(o.password.text, "pw");
    EXPECT_EQ(o.directory, "dir/");
    EXPECT_EQ(o.table, "Dict");

    // Fatal on a wrong count, because the loop below indexes five fields without a further check.
    ASSERT_EQ(o.fields.size(), 5u);
    struct Want {
        std::string name;
        TToolFieldType type;
        int size;
        bool required;
    };
    // Type names are matched without regard to case here ("BCD" gives Bcd), a type given no size
    // reports 0, and "required" may directly follow a type that takes none, as in
    // Note:memo:required.
    const Want want[] = {{"Word", TToolFieldType::String, 50, true},
                         {"Amount", TToolFieldType::Bcd, 4, false},
                         {"Id", TToolFieldType::AutoInc, 0, false},
                         {"Pic", TToolFieldType::Bytes, 16, false},
                         {"Note", TToolFieldType::Memo, 0, true}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(o.fields[i].name, want[i].name);
        EXPECT_EQ(o.fields[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(o.fields[i].size, want[i].size) << want[i].name;
        EXPECT_EQ(o.fields[i].required, want[i].required) << want[i].name;
    }

    ASSERT_TRUE(o.primary);
    EXPECT_EQ(o.primary->fields, (std::vector<std::string>{"Word", "Id"}));
    // The spec "Word;Id:desc:ci" never says unique, and --primary refuses that word as an option;
    // the parser sets the flag for a primary key by itself.
    EXPECT_TRUE(o.primary->unique);
    EXPECT_TRUE(o.primary->caseInsensitive);
    EXPECT_TRUE(o.primary->descending);

    ASSERT_EQ(o.indexes.size(), 2u);
    // An index spec begins with its name, unlike a primary key:
    // "ByAmount:Amount;Word:unique:compress=3" splits at the colons into name, field list and
    // options, and the field list splits at the semicolon.
    EXPECT_EQ(o.indexes[0].name, "ByAmount");
    EXPECT_EQ(o.indexes[0].fields, (std::vector<std::string>{"Amount", "Word"}));
    EXPECT_TRUE(o.indexes[0].unique);
    EXPECT_FALSE(o.indexes[0].caseInsensitive);
    EXPECT_EQ(o.indexes[0].compression, 3);
    EXPECT_EQ(o.indexes[1].name, "Plain");
    EXPECT_FALSE(o.indexes[1].unique);
    EXPECT_EQ(o.indexes[1].compression, 0);

    EXPECT_EQ(o.blockSize, 1024u);
    EXPECT_EQ(o.tablePassword.file, "/run/pw");
    EXPECT_FALSE(o.tablePassword.text);
    EXPECT_EQ(o.description, "My words");
    // The 0x prefix is honoured, so the value is 1049 in decimal.
    EXPECT_EQ(o.languageId, 0x0419);
    EXPECT_EQ(o.sortId, 1);
}

TEST(CommandLine, TableWithoutPrimaryKeyHasNone)
{
    // Options left out stay unset instead of taking a default value, so a caller can tell "not
    // given" from a given value.
    TToolOptions o = ParseOk({"create", "d", "t", "A:integer"});
    EXPECT_FALSE(o.primary);
    EXPECT_TRUE(o.indexes.empty());
    EXPECT_FALSE(o.blockSize);
}

TEST(CommandLine, OtherCommandsKeepTheirArguments)
{
    // The "--" ends the options and is itself dropped, so the --ci after it becomes a key value. A
    // lone "-" is a value even before that point.
    TToolOptions get = ParseOk({"get", "d", "t", "a b", "-", "--", "--ci"});
    EXPECT_EQ(get.keyValues, (std::vector<std::string>{"a b", "-", "--ci"}));
    EXPECT_EQ(get.codePage, "windows-1251");
    EXPECT_FALSE(get.exclusive);

    // Options may stand between the operands: --partial comes before Word, yet Word is still taken
    // as the field and ab as the value.
    TToolOptions loc = ParseOk({"--codepage=koi8-r", "locate", "d", "t", "--partial", "Word", "ab"});
    EXPECT_EQ(loc.codePage, "koi8-r");
    EXPECT_EQ(loc.locateField, "Word");
    EXPECT_EQ(loc.locateValue, "ab");
    EXPECT_TRUE(loc.partial);
    EXPECT_FALSE(loc.caseInsensitive);

    TToolOptions del = ParseOk({"delete", "d", "t", "--from=keys.tsv"});
    EXPECT_EQ(del.fromFile, "keys.tsv");
    EXPECT_TRUE(del.keyValues.empty());

    // Without a FILE operand, export falls back to "-".
    EXPECT_EQ(ParseOk({"export", "d", "t"}).file, "-");
    EXPECT_EQ(ParseOk({"put", "d", "t", "in.tsv"}).file, "in.tsv");
    EXPECT_FALSE(ParseOk({"export", "d", "t"}).exportIndex);
}

TEST(CommandLine, FieldTypesMapToTheirStoredCodes)
{
    struct Case {
        std::string name;
        std::uint8_t type, subtype;
    };
    // Some types share a code and differ only in the subtype: blob and memo are both 3 (0 and 22),
    // integer and autoinc both 6 (0 and 29), float and currency both 7 (0 and 21). Both numbers
    // must therefore be compared.
    const std::vector<Case> cases = {
        {"string", 1, 0},  {"date", 2, 0},      {"blob", 3, 0},    {"memo", 3, 22},
        {"boolean", 4, 0}, {"smallint", 5, 0},  {"integer", 6, 0}, {"autoinc", 6, 29},
        {"float", 7, 0},   {"currency", 7, 21}, {"bcd", 8, 0},     {"bytes", 9, 0},
        {"time", 10, 0},   {"datetime", 11, 0}, {"word", 12, 0},   {"varbytes", 15, 0},
    };
    for (const Case &c : cases) {
        // Only string, bytes and varbytes get a size, giving "F:varbytes:8" but "F:date";
        // ends_with covers both byte types. The bcd row shows that its size may be left out.
        std::string spec = "F:" + c.name + (c.name == "string" || c.name.ends_with("bytes") ? ":8" : "");
        TToolOptions o = ParseOk({"create", "d", "t", spec});
        ASSERT_EQ(o.fields.size(), 1u) << c.name;
        EXPECT_EQ(ToolFieldTypeName(o.fields[0].type), c.name);
        const TEngineFieldType code = EngineTypeOf(FieldKindOf(o.fields[0].type));
        EXPECT_EQ(code.Type, c.type) << c.name;
        EXPECT_EQ(code.SubType, c.subtype) << c.name;
    }
}

TEST(CommandLine, PasswordFileGivesItsFirstLine)
{
    std::string path = ::testing::TempDir() + "tabula_pw_test";
    {
        // Binary mode keeps the \r\n as written on every platform, so the expectation below proves
        // that both characters are stripped. The block closes the stream, which flushes the file
        // before it is read.
        std::ofstream f(path, std::ios::binary);
        f << "s3cret\r\nignored\n";
    }
    TPasswordSource fromFile;
    fromFile.file = path;
    EXPECT_EQ(ResolvePassword(fromFile), "s3cret");

    TPasswordSource typed;
    typed.text = "typed";
    EXPECT_EQ(ResolvePassword(typed), "typed");
    EXPECT_EQ(ResolvePassword(TPasswordSource{}), "");

    {
        // Opening the same path again truncates it. The file is now a single line of 5000
        // characters without a line end, which must be refused with an exception, not cut short.
        std::ofstream f(path, std::ios::binary);
        f << std::string(5000, 'p');
    }
    EXPECT_THROW(ResolvePassword(fromFile), std::runtime_error);
    std::remove(path.c_str());

    TPasswordSource missing;
    // Nothing here creates this path. A file that cannot be read has to throw, or the caller would
    // go on with a wrong password.
    missing.file = path + ".missing";
    EXPECT_THROW(ResolvePassword(missing), std::runtime_error);
}

} // namespace
} // namespace tabula
