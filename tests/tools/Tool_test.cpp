// The commands of `tabula` on real tables in a fresh directory, run
// in-process with their own streams: what they print, what they refuse and
// the status a script sees.

#include "tools/Tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <pty.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "InProcessTool.h"
#include "TempDir.h"

namespace tabula {
namespace {

using Outcome = ToolRun;

// Checks the command line from outside: a test creates a table, feeds it lines from a text file
// and compares exit status, output and error text with what a script should see. Each command
// works on files in the directory the fixture holds, so what one call leaves there is the input of
// the next and the order of calls within a test matters. Write puts an input file into that
// directory and returns its path for the argument list, Tool runs one command, and Read fetches
// the bytes a command wrote. Status 0 is success, 1 a failed or partly refused command, 2 a bad
// command line, and 3 the answer of get and locate when no record matches.
class ToolTest : public ::testing::Test {
protected:
    Outcome Tool(std::vector<std::string> args) { return RunTool(args); }
    std::string Write(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of its statement,
        // before a command can open the path. Binary mode keeps tabs, CR and high bytes as given.
        // A second call with the same name replaces the file.
        std::string path = dir_.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Read(const std::string &path)
    {
        // Binary again, so that exports compare byte for byte. A file that cannot be opened reads
        // as an empty string, with no failure reported here.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void CreateDict()
    {
        // The word is required and is the primary key, the description may be NULL. An ASSERT
        // inside a helper returns from the helper only, so the calling test still runs on after a
        // failure here.
        Outcome r = Tool({"create", D(), "Dict", "Word:string:50:required", "Description:blob", "--primary", "Word"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string &D() const { return dir_.Path(); }

    // gtest builds a new fixture object for each test, so tables named T or Dict in different
    // tests do not meet.
    TempDir dir_;
};

TEST_F(ToolTest, ImportExportGetLocateRoundTrip)
{
    CreateDict();
    // Cyrillic through windows-1251, a NULL BLOB, and BLOB bytes of every
    // kind the escapes carry (NUL, tab, newline, CR, backslash, high bytes).
    const std::string lines = "apple\t{\\\\rtf1 red}\n"
                              "Banana\t\\N\n"
                              "ёж\t\\x00\\x01\\t\\n\\r\\\\\\xFF\xD0\xB6\n"
                              "абв\tкириллица\n";
    // The input spells the high byte as the escape \xFF and follows it with two raw bytes, so both
    // ways of writing a byte are read in one field.
    Outcome imp = Tool({"import", D(), "Dict", Write("in.tsv", lines)});
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_EQ(imp.err, "4 imported, 0 refused\n");

    // Key order is the byte order of windows-1251: ASCII capitals, small
    // letters, then ё (0xB8) before а (0xE0).
    Outcome exp = Tool({"export", D(), "Dict"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    // The export is not the input text again: the escape \xFF comes back as the raw byte, while
    // NUL and 0x01 keep their hex escapes and tab, LF, CR and backslash their short ones.
    EXPECT_EQ(exp.out, "Banana\t\\N\n"
                       "apple\t{\\\\rtf1 red}\n"
                       "ёж\t\\x00\\x01\\t\\n\\r\\\\\xFF\xD0\xB6\n"
                       "абв\tкириллица\n");

    // An export imports into a new table unchanged.
    ASSERT_EQ(Tool({"create", D(), "Copy", "Word:string:50:required", "Description:blob", "--primary", "Word"}).status,
              0);
    Outcome again = Tool({"import", D(), "Copy", Write("exp.tsv", exp.out)});
    ASSERT_EQ(again.status, 0) << again.err;
    // Exporting the copy must give the same text, which shows that the export's own spelling, raw
    // high bytes included, is stable under another import.
    EXPECT_EQ(Tool({"export", D(), "Copy"}).out, exp.out);

    EXPECT_EQ(Tool({"count", D(), "Dict"}).out, "4\n");
    Outcome get = Tool({"get", D(), "Dict", "ёж"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "ёж\t\\x00\\x01\\t\\n\\r\\\\\xFF\xD0\xB6\n");

    struct LocateCase {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Pairs that differ in one option show what each does: "ban" with --partial alone misses
    // "Banana" because case still counts, and with --ci added it matches. The Cyrillic rows need
    // case folding beyond ASCII.
    const std::vector<LocateCase> locates = {
        {{"Word", "apple"}, 0, "apple\t{\\\\rtf1 red}\n"},
        {{"Word", "APPLE"}, 3, ""},
        {{"Word", "APPLE", "--ci"}, 0, "apple\t{\\\\rtf1 red}\n"},
        {{"Word", "ban", "--partial"}, 3, ""},
        {{"Word", "ban", "--ci", "--partial"}, 0, "Banana\t\\N\n"},
        {{"Word", "АБ", "--ci", "--partial"}, 0, "абв\tкириллица\n"},
        {{"Word", "Ё", "--ci", "--partial"}, 0, "ёж\t\\x00\\x01\\t\\n\\r\\\\\xFF\xD0\xB6\n"},
        {{"Word", "x", "--partial"}, 3, ""},
    };
    for (const LocateCase &c : locates) {
        std::vector<std::string> args = {"locate", D(), "Dict"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = Tool(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

TEST_F(ToolTest, RefusedLinesAreReportedAndTheRestImported)
{
    // Five columns are declared but a line carries four values, since Id numbers itself. Word
    // holds 5 characters, so "three" just fits and "toolong" with 7 does not.
    ASSERT_EQ(Tool({"create", D(), "T", "Id:autoinc", "Word:string:5:required", "N:integer", "Day:date", "Ok:boolean",
                    "--primary", "Word"})
                  .status,
              0);
    const std::string lines = "one\t1\t2026-12-22\tTrue\n"    // 1
                              "one\t2\t\\N\t\\N\n"            // 2 duplicate key
                              "two\tabc\t\\N\t\\N\n"          // 3 not an integer
                              "\\N\t3\t\\N\t\\N\n"            // 4 required field empty
                              "three\t4\n"                    // 5 too few fields
                              "four\t5\t2026-13-01\t\\N\n"    // 6 not a date
                              "toolong\t6\t\\N\t\\N\n"        // 7 longer than the field
                              "日本\t7\t\\N\t\\N\n"           // 8 outside windows-1251
                              "five\t8\t\\q\t\\N\n"           // 9 malformed escape
                              "six\t-9\t1999-01-31\tFalse\n"; // 10
    Outcome r = Tool({"import", D(), "T", Write("in.tsv", lines)});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errLines;
    // Takes one piece per newline, with at moved just past it. Text after the last newline would
    // be dropped, so every report has to end its line to be counted.
    for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
        errLines.push_back(r.err.substr(at, nl - at));
    ASSERT_EQ(errLines.size(), 9u) << r.err;
    const std::vector<std::string> expected = {
        "line 2: Tabula Engine Error # 9729 Duplicate key found in index '' of table 'T.DAT'",
        "line 3: ",
        "line 4: Field 'Word' must have a value",
        "line 5: expected 4 fields, found 2",
        "line 6: ",
        "line 7: field Word: the value has 7 characters, the field holds 5",
        "line 8: Word: the character U+65E5 at byte 1 has no place in code page 1251",
        "line 9: column 3 (Day): malformed escape \"\\q\"",
        "2 imported, 8 refused",
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(errLines[i].substr(0, expected[i].size()), expected[i]) << errLines[i];

    // Auto-increment fields stay out of the lines both ways.
    Outcome exp = Tool({"export", D(), "T"});
    EXPECT_EQ(exp.out, "one\t1\t2026-12-22\tTrue\nsix\t-9\t1999-01-31\tFalse\n");
}

// An import may put a group of lines into the table in key order rather
// than the file's; what it imports and refuses, and the order of its
// reports, stay those of the file's order.
TEST_F(ToolTest, ImportKeepsTheFirstLineOfEachKeyAndReportsInFileOrder)
{
    // Keys equal only under the case-blind primary index, each pair in the
    // file's order opposite to its byte order, enough of them that an
    // unstable sort would swap some; one line of each pair refused, and a
    // value error between them.
    ASSERT_EQ(Tool({"create", D(), "T", "Word:string:10:required", "N:integer", "--primary", "Word:ci"}).status, 0);
    std::string lines;
    std::string expectedExport;
    std::vector<std::string> expectedErr;
    std::uint64_t line = 0;
    // Counts down, so the file's keys run against the order of the index and putting them in key
    // order has to move them. Even numbers put the small letter first, odd ones the capital: K139
    // comes before k139, then k138 before K138.
    for (int i = 39; i >= 0; --i) {
        const std::string lower = "k" + std::to_string(100 + i), upper = "K" + std::to_string(100 + i);
        const bool lowerFirst = i % 2 == 0;
        lines += (lowerFirst ? lower : upper) + "\t" + std::to_string(i) + "\n";
        lines += (lowerFirst ? upper : lower) + "\t" + std::to_string(1000 + i) + "\n";
        // After the pair is counted, line is the number of its second line, the one to be refused:
        // 2 for i = 39, 40 for i = 20. The extra line then becomes 41, and the pair for i = 19
        // ends at 43.
        line += 2;
        expectedErr.push_back("line " + std::to_string(line) + ": Tabula Engine Error # 9729 Duplicate key");
        if (i == 20) {
            lines += "a" + std::to_string(i) + "\tabc\n";
            expectedErr.push_back("line " + std::to_string(++line) + ": ");
        }
    }
    // The first line of each pair survives, which is the one with the small value: k100 with 0,
    // K101 with 1. The index ignores case, so the number alone decides the order of the export.
    for (int i = 0; i < 40; ++i)
        expectedExport += (i % 2 == 0 ? "k" : "K") + std::to_string(100 + i) + "\t" + std::to_string(i) + "\n";
    // 40 pairs and one bad value make 81 lines: 40 kept, 40 duplicates and the line with "abc"
    // refused.
    expectedErr.push_back("40 imported, 41 refused");

    Outcome r = Tool({"import", D(), "T", Write("in.tsv", lines)});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errLines;
    for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
        errLines.push_back(r.err.substr(at, nl - at));
    ASSERT_EQ(errLines.size(), expectedErr.size()) << r.err;
    for (size_t i = 0; i < expectedErr.size(); ++i)
        EXPECT_EQ(errLines[i].substr(0, expectedErr[i].size()), expectedErr[i]) << errLines[i];
    EXPECT_EQ(Tool({"export", D(), "T"}).out, expectedExport);

    // Lines of a megabyte each fill more than one group: a key repeated in a
    // later group is refused there, and no line at the groups' border is lost.
    CreateDict();
    std::vector<std::string> bigLines;
    for (int i = 0; i < 34; ++i)
        bigLines.push_back("w" + std::to_string(100 - i) + "\t" + std::string(1 << 20, char('a' + i % 26)) + "\n");
    std::string big;
    for (const std::string &l : bigLines)
        big += l;
    big += "w100\tlater\n";
    Outcome b = Tool({"import", D(), "Dict", Write("big.tsv", big)});
    EXPECT_EQ(b.status, 1);
    // 44 characters reach just into the word "Duplicate". The failure text is cut to 200 so that a
    // wrong result cannot flood the log.
    EXPECT_EQ(b.err.substr(0, 44), "line 35: Tabula Engine Error # 9729 Duplicat") << b.err.substr(0, 200);
    EXPECT_NE(b.err.find("34 imported, 1 refused"), std::string::npos) << b.err.substr(0, 200);
    // Sorting whole lines gives key order here because the keys differ before the tab is reached.
    // It is byte order, not numeric: w100 comes first, then w67 up to w99.
    std::sort(bigLines.begin(), bigLines.end());
    std::string bigExport;
    for (const std::string &l : bigLines)
        bigExport += l;
    // EXPECT_TRUE on the comparison rather than EXPECT_EQ, which would print both texts of 34 MB
    // when they differ.
    EXPECT_TRUE(Tool({"export", D(), "Dict"}).out == bigExport);

    // With another unique index the first line is the one that index keeps,
    // whatever the primary key's order of the two.
    ASSERT_EQ(Tool({"create", D(), "U", "Word:string:10:required", "N:integer", "--primary", "Word", "--index",
                    "Folded:Word:unique:ci"})
                  .status,
              0);
    // By bytes B (0x42) sorts before b (0x62), so inserting in primary key order would keep B and
    // refuse b. The folded index makes the two clash, and the file's first line, b, has to win.
    Outcome u = Tool({"import", D(), "U", Write("u.tsv", "b\t1\nB\t2\n")});
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.err.substr(0, 8), "line 2: ") << u.err;
    EXPECT_EQ(Tool({"export", D(), "U"}).out, "b\t1\n");
}

TEST_F(ToolTest, PutReplacesOrInsertsAndPrintsEachKey)
{
    CreateDict();
    ASSERT_EQ(Tool({"import", D(), "Dict", Write("a.tsv", "a\told\nb\tkeep\n")}).status, 0);
    // One line for each outcome: a exists and is replaced, the key with a tab in it is new, and
    // the NULL key is refused without undoing the two before it.
    Outcome put = Tool({"put", D(), "Dict", Write("p.tsv", "a\tnew\nc\\tx\tadded\n\\N\tno key\n")});
    EXPECT_EQ(put.status, 1);
    // Keys are printed with the same escapes as the input, so a key that contains a tab still
    // takes one line. The refused line prints no key, which leaves two lines for three inputs.
    EXPECT_EQ(put.out, "a\nc\\tx\n");
    EXPECT_NE(put.err.find("line 3: Field 'Word' must have a value"), std::string::npos) << put.err;
    EXPECT_NE(put.err.find("2 written, 1 refused"), std::string::npos) << put.err;
    EXPECT_EQ(Tool({"export", D(), "Dict"}).out, "a\tnew\nb\tkeep\nc\\tx\tadded\n");
}

TEST_F(ToolTest, DeleteOneKeyOrAFileOfKeys)
{
    CreateDict();
    ASSERT_EQ(Tool({"import", D(), "Dict", Write("a.tsv", "a\t1\nb\t2\nc\t3\nd\\te\t4\n")}).status, 0);

    EXPECT_EQ(Tool({"delete", D(), "Dict", "b"}).status, 0);
    // Deleting the same key again is a failure with status 1, not the 3 that get and locate give
    // for a missing record.
    Outcome missing = Tool({"delete", D(), "Dict", "b"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no record with the key b"), std::string::npos) << missing.err;

    // The missing zz stands between two keys that exist, so the count of 2 shows that the run goes
    // on past it. The last key is written with an escaped tab and has to be decoded to match.
    Outcome from = Tool({"delete", D(), "Dict", "--from", Write("k.tsv", "a\nzz\nd\\te\n")});
    EXPECT_EQ(from.status, 1);
    EXPECT_NE(from.err.find("line 2: key not found: zz"), std::string::npos) << from.err;
    EXPECT_NE(from.err.find("2 deleted, 1 not found"), std::string::npos) << from.err;
    EXPECT_EQ(Tool({"export", D(), "Dict"}).out, "c\t3\n");
}

TEST_F(ToolTest, ExportOfSeveralMegabytesKeepsItsLinesAndReportsAFailedWrite)
{
    CreateDict();
    // An export goes out a megabyte at a time: every line of several such
    // chunks arrives once and in order, to a file as to the stream.
    std::string lines;
    for (int i = 0; i < 4000; ++i) {
        char word[16];
        // Zero padding makes byte order equal to numeric order, so the export can be compared with
        // the input as it stands; without it w10 would sort before w2.
        std::snprintf(word, sizeof word, "w%05d", i);
        // Values of 900 to 1099 bytes give about 4 MB in all. The changing lengths and letters
        // make a lost, repeated or swapped piece show in the comparison.
        lines += std::string(word) + "\t" + std::string(900 + i % 200, static_cast<char>('a' + i % 26)) + "\n";
    }
    ASSERT_EQ(Tool({"import", D(), "Dict", Write("in.tsv", lines)}).status, 0);
    const std::string file = dir_.File("out.tsv");
    Outcome toFile = Tool({"export", D(), "Dict", file});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(Read(file) == lines);
    EXPECT_TRUE(Tool({"export", D(), "Dict"}).out == lines);

    // On Linux /dev/full opens normally and fails each write with "no space left", so the error
    // arises while writing and not on opening.
    Outcome full = Tool({"export", D(), "Dict", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
}

TEST_F(ToolTest, SecondaryIndexOrderInfoAndMaintenance)
{
    // An index is given as name, fields separated by semicolons, then flags. ByLen is descending,
    // so its export below starts with the longest word.
    ASSERT_EQ(Tool({"create", D(), "T", "Word:string:10:required", "Len:smallint", "--primary", "Word", "--index",
                    "ByLen:Len;Word:unique:desc", "--description", "Словарь", "--language", "0x0419"})
                  .status,
              0);
    ASSERT_EQ(Tool({"import", D(), "T", Write("a.tsv", "ab\t2\nabcd\t4\nabc\t3\n")}).status, 0);
    EXPECT_EQ(Tool({"export", D(), "T", "--index", "ByLen"}).out, "abcd\t4\nabc\t3\nab\t2\n");
    EXPECT_EQ(Tool({"export", D(), "T", "--index", "NoSuch"}).status, 1);

    Outcome info = Tool({"info", D(), "T"});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char *piece : {"description       Словарь\n", "language          0x0419\n", "records           3\n",
                              "  1 Word string 10 required\n", "  2 Len smallint\n", "  (primary) Word unique",
                              "  ByLen Len;Word unique desc key length"})
        EXPECT_NE(info.out.find(piece), std::string::npos) << piece << "\n" << info.out;

    // Repair runs on a sound table here, and the verify after it shows that it left the table
    // sound.
    for (const char *command : {"verify", "repair", "verify"}) {
        Outcome r = Tool({command, D(), "T"});
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_NE(r.out.find("of table T.DAT started at"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("of table T.DAT completed at"), std::string::npos) << r.out;
    }
    Outcome up = Tool({"upgrade", D(), "T"});
    EXPECT_EQ(up.out, "T.DAT is already at the highest table version of 2.00, upgrade aborted\n");
    EXPECT_EQ(Tool({"count", D(), "T"}).out, "3\n");
}

TEST_F(ToolTest, VerifyFailsOnAFindingThatRepairFixes)
{
    ASSERT_EQ(Tool({"create", D(), "T", "Word:string:10", "--primary", "Word"}).status, 0);
    ASSERT_EQ(Tool({"import", D(), "T", Write("a.tsv", "a\nb\nc\n")}).status, 0);
    {
        // The data header's next record ID (bytes 17..20) behind the IDs the
        // three records already hold.
        std::fstream dat(dir_.File("T.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        dat.seekp(17);
        // The length is passed explicitly because the bytes contain NULs, at which a plain C
        // string would end.
        dat.write("\x01\0\0\0", 4);
    }
    Outcome verify = Tool({"verify", D(), "T"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("Invalid next available record ID (auto-increment), error not fixed\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.err.find("1 problem(s) found"), std::string::npos) << verify.err;

    // The same finding is logged by both commands and differs only in its ending, "error not
    // fixed" from verify and "error fixed" from repair. Only verify fails on it.
    Outcome repair = Tool({"repair", D(), "T"});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_NE(repair.out.find("Invalid next available record ID (auto-increment), error fixed\n"), std::string::npos)
        << repair.out;
    EXPECT_EQ(Tool({"verify", D(), "T"}).status, 0);
    // A further insert needs a new record ID, so this shows that the repaired header can be used
    // and not merely that verify accepts it.
    ASSERT_EQ(Tool({"import", D(), "T", Write("b.tsv", "d\n")}).status, 0);
    EXPECT_EQ(Tool({"export", D(), "T"}).out, "a\nb\nc\nd\n");
}

TEST_F(ToolTest, ProgressOnlyOnATerminal)
{
    CreateDict();
    std::string lines;
    for (int i = 0; i < 2500; ++i)
        lines += "w" + std::to_string(i) + "\tx\n";
    const std::string in = Write("in.tsv", lines);

    int master = -1, slave = -1;
    // A pseudo-terminal makes the error stream a terminal as far as the command can tell.
    // RunTabula is called directly because the test has to supply that stream itself.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    FilePtr err(fdopen(slave, "w"));
    FilePtr out(std::tmpfile());
    std::vector<std::string> args = {"import", D(), "Dict", in};
    // Nothing reads the master end until this returns, so the progress text has to fit into the
    // terminal's buffer; much more of it would block the command.
    EXPECT_EQ(RunTabula(args, out.get(), err.get()), 0);
    // The slave end has to be closed before the loop: read then gives what is still buffered and
    // after that returns 0 or an error, which ends the loop. With the slave open it would wait for
    // more.
    err.reset();
    std::string shown;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        shown.append(buf, size_t(n));
    close(master);
    // 2500 lines are enough to pass the report at 2000. The CR in front returns to the start of
    // the line, so a later report overwrites it.
    EXPECT_NE(shown.find("\r2000 lines"), std::string::npos) << shown;
    // Searched without its line end, since a terminal by default turns LF into CR LF on output.
    EXPECT_NE(shown.find("2500 imported, 0 refused"), std::string::npos) << shown;

    // Into a file the summary stands alone.
    ASSERT_EQ(Tool({"create", D(), "Two", "Word:string:50:required", "Description:blob", "--primary", "Word"}).status,
              0);
    EXPECT_EQ(Tool({"import", D(), "Two", in}).err, "2500 imported, 0 refused\n");
}

TEST_F(ToolTest, ExitStatusOfFailures)
{
    CreateDict();
    ASSERT_EQ(Tool({"import", D(), "Dict", Write("a.tsv", "a\t1\n")}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inError;
    };
    // An unknown field is a usage error (2) for create, which checks --primary against the fields
    // given beside it, but a plain failure (1) for locate, where the field is looked for in an
    // existing table.
    const std::vector<Case> cases = {
        {{"get", D(), "Dict", "zz"}, 3, ""},
        {{"get", D(), "Dict", "a", "b"}, 2, "the primary key of Dict has 1 field(s), 2 value(s) given"},
        {{"get", D(), "Dict", "日本"}, 1, "has no place in code page 1251"},
        {{"count", D(), "Nothing"}, 1, "tabula: Tabula Engine Error # 11010"},
        {{"create", D(), "Dict", "Word:string:5"}, 1, "tabula: Tabula Engine Error # 13060"},
        {{"create", D(), "X", "Word:string:5", "--primary", "Wort"}, 2, "--primary: there is no field Wort"},
        {{"--codepage", "klingon", "count", D(), "Dict"}, 2, "not a single-byte code page"},
        {{"--codepage", "cp1252", "count", D(), "Dict"}, 0, ""},
        {{"locate", D(), "Dict", "Nope", "a"}, 1, "Nope"},
        {{"import", D(), "Dict", dir_.File("missing.tsv")}, 1, "cannot open"},
    };
    for (const Case &c : cases) {
        Outcome r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
    }
}

TEST_F(ToolTest, EncryptedTableNeedsItsPassword)
{
    const std::string pw = Write("pw.txt", "s3cret\n");
    // The file ends in a newline, yet the password given directly at the end of the test opens the
    // table without one, so the line end is not part of the password. The option is taken after
    // the command here and before it in the import.
    ASSERT_EQ(Tool({"create", D(), "S", "Word:string:20", "--primary", "Word", "--password-file", pw}).status, 0);
    EXPECT_EQ(Tool({"--password-file", pw, "import", D(), "S", Write("a.tsv", "secret word\n")}).status, 0);
    // Looks for the word's plain bytes in the data file. The word is short and ASCII, so
    // unencrypted it would stand there unchanged.
    EXPECT_EQ(Read(dir_.File("S.DAT")).find("secret word"), std::string::npos) << "stored in clear";

    // Without a password the export has to fail with an engine error and status 1, rather than
    // succeed with unreadable text.
    Outcome without = Tool({"export", D(), "S"});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("Tabula Engine Error #"), std::string::npos) << without.err;
    Outcome with = Tool({"--password", "s3cret", "export", D(), "S"});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, "secret word\n");
}

} // namespace
} // namespace tabula
