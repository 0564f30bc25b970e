// What `tabula`, run as its own process, makes of the values it is given: a
// value too long for its room is refused with both lengths and nothing of it
// stored, texts (the password included) go into the table's code page,
// doubles come back to the same bits, and messages show paths as typed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempDir.h"
#include "dataset/TabulaDatabase.h"
#include "engine/DataCursor.h"
#include "storage/TableCipher.h"
#include "tools/ToolProcess.h"

namespace tabula {
namespace {

using test::ToolOutcome;

// googletest builds a new fixture object for each test, so each gets its own directory and table
// names can repeat between tests. Tool returns only after the child process has ended, so files
// written by one command are there for the next command or for Read.
class ToolValuesTest : public ::testing::Test {
protected:
    static ToolOutcome Tool(const std::vector<std::string> &args, const std::string &input = {})
    {
        return test::RunToolCollecting(args, input);
    }
    static std::string Read(const std::string &path)
    {
        // A file that cannot be opened gives an empty string, not an error; the password test
        // checks the header's size before it looks inside.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string &name) const { return std::filesystem::exists(dir_.File(name)); }
    const std::string &D() const { return dir_.Path(); }

    TempDir dir_;
};

TEST_F(ToolValuesTest, ValueLongerThanItsFieldIsRefusedAndNothingOfItStored)
{
    // The columns count their room differently: K in characters, vb and b in bytes. ёжик takes 8
    // bytes of UTF-8 but is 4 characters, so it fits K's 5, while ёжикии has 6 and does not.
    ASSERT_EQ(Tool({"create", D(), "T", "K:string:5", "vb:varbytes:8", "b:bytes:4", "--primary", "K"}).status, 0);
    struct Case {
        std::string line;
        std::string refusal; // empty: stored
    };
    // A varbytes slot of 8 bytes spends 2 on the length: 6 are left.
    const std::vector<Case> cases = {
        {"a\t123456\tabcd", ""},
        {"b\t1234567\tabcd", "field vb: the value has 7 bytes, the field holds 6"},
        {"c\t12345678\t\\N", "field vb: the value has 8 bytes, the field holds 6"},
        {"d\t\\N\tabcde", "field b: the value has 5 bytes, the field holds 4"},
        {"ёжикии\t\\N\t\\N", "field K: the value has 6 characters, the field holds 5"},
        {"ёжик\t\t\\x00\\x01", ""},
    };
    // All lines go to a single import, so a refused line must not stop the ones after it: the last
    // case is stored although four before it are refused.
    std::string input;
    for (const Case &c : cases)
        input += c.line + "\n";
    ToolOutcome imp = Tool({"import", D(), "T"}, input);
    // One refused line is enough for status 1, even though other lines were stored.
    EXPECT_EQ(imp.status, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string report = "line " + std::to_string(i + 1) + ": ";
        if (cases[i].refusal.empty())
            EXPECT_EQ(imp.err.find(report), std::string::npos) << imp.err;
        else
            EXPECT_NE(imp.err.find(report + cases[i].refusal + "\n"), std::string::npos) << imp.err;
    }
    EXPECT_NE(imp.err.find("2 imported, 4 refused"), std::string::npos) << imp.err;
    // Bytes fields come back padded to their size, as they are stored.
    EXPECT_EQ(Tool({"export", D(), "T"}).out, "a\t123456\tabcd\nёжик\t\t\\x00\\x01\\x00\\x00\n");
}

TEST_F(ToolValuesTest, CreateRefusesTextsLongerThanTheirRoom)
{
    const std::string fifty(50, 'x');
    std::string cyrillic51;
    // Each д is two bytes in UTF-8, so a count of bytes would report 102 here; the message
    // expected below says 51.
    for (int i = 0; i < 51; ++i)
        cyrillic51 += "д";
    const std::string name31(31, 'N');
    struct Case {
        // These follow the field W on the command line, so a case can add either an option or
        // another field definition.
        std::vector<std::string> extra;
        std::string refusal; // empty: created
    };
    const std::vector<Case> cases = {
        {{"--description", cyrillic51}, "--description: the text has 51 characters, a table description holds 50"},
        {{"--description", fifty}, ""},
        {{name31 + ":string:5"}, "field " + name31 + ": the text has 31 characters, a field name holds 30"},
        {{"--index", name31 + ":W"}, "--index " + name31 + ": the text has 31 characters, an index name holds 30"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A table name of its own for each case, T1 to T4, so that the check for a leftover .DAT
        // file cannot see the table of another case.
        const std::string table = "T" + std::to_string(++n);
        std::vector<std::string> args = {"create", D(), table, "W:string:5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ToolOutcome r = Tool(args);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << table;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(table + ".DAT")) << table;
    }
    // T2 belongs to the second case, whose 50 characters fill the room exactly; the newline after
    // the text shows that it came back with nothing added.
    ToolOutcome info = Tool({"info", D(), "T2"});
    EXPECT_NE(info.out.find("description       " + fifty + "\n"), std::string::npos) << info.out;
}

TEST_F(ToolValuesTest, PasswordIsStoredInTheTableCodePageAndOpensFromAnotherProcess)
{
    // 15 characters, 30 bytes of UTF-8.
    const std::string password = "Секретныйпароль";
    // The same 15 letters in code page 1251, one byte each.
    const std::string windows1251 = "\xD1\xE5\xEA\xF0\xE5\xF2\xED\xFB\xE9\xEF\xE0\xF0\xEE\xEB\xFC";
    ASSERT_EQ(Tool({"create", D(), "S", "W:string:20", "--primary", "W", "--password", password, "--description",
                    "Мой словарь"})
                  .status,
              0);

    const std::string header = Read(dir_.File("S.DAT")).substr(0, 127);
    ASSERT_EQ(header.size(), 127u);
    // Byte 87 holds the password's length and the enciphered text starts at byte 88. A length of
    // 15 shows that the text was converted before it was stored; unconverted it would be 30.
    ASSERT_EQ(uint8_t(header[87]), 15u);
    std::string stored = header.substr(88, 15);
    // Works on the string in place and turns the stored bytes back into the plain password, which
    // can then be compared with the expected 1251 bytes.
    StringCipherRun(stored);
    EXPECT_EQ(stored, windows1251);

    // Here --password stands before the command and opens an existing table; after create it sets
    // the password of the new one.
    EXPECT_EQ(Tool({"--password", password, "import", D(), "S"}, "слово\n").status, 0);
    struct Open {
        std::vector<std::string> global;
        int status;
        std::string out;
    };
    // The right password, the same one without its last letter, and none at all. The last two must
    // fail without printing any record.
    const std::vector<Open> opens = {
        {{"--password", password}, 0, "слово\n"},
        {{"--password", "Секретныйпарол"}, 1, ""},
        {{}, 1, ""},
    };
    for (const Open &o : opens) {
        std::vector<std::string> args = o.global;
        args.insert(args.end(), {"export", D(), "S"});
        ToolOutcome r = Tool(args);
        EXPECT_EQ(r.status, o.status) << r.err;
        EXPECT_EQ(r.out, o.out);
    }

    // info shows the description deciphered.
    ToolOutcome info = Tool({"--password", password, "info", D(), "S"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("description       Мой словарь\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("encrypted         yes\n"), std::string::npos) << info.out;

    // Sixteen characters are one too many, however few bytes each takes.
    ToolOutcome tooLong = Tool({"create", D(), "L", "W:string:5", "--password", password + "ь"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("Tabula Engine Error # 10015"), std::string::npos) << tooLong.err;
    // The refusal must also leave no table file behind.
    EXPECT_FALSE(Exists("L.DAT"));
}

TEST_F(ToolValuesTest, PasswordStoredAsTypedByEarlierVersionsStillOpens)
{
    // Earlier versions of the tool stored the UTF-8 bytes: 12 of them here.
    const std::string password = "Пароль";
    {
        // The table is made through the engine directly, because create in the tool would convert
        // the password to the code page. The cursor has the table exclusively, and the block ends
        // its life before the tool opens the table from another process.
        TTabulaDatabase db;
        db.SetDatabaseName("Earlier");
        db.SetDirectory(D() + "/");
        db.SetConnected(true);
        TDataCursor c(*db.Handle());
        c.SetTableName("Old.DAT");
        c.SetExclusive(true);
        TCreateTableParams p;
        p.PrimaryMayBeEmpty = true;
        TFieldDef f;
        f.FieldNumber = 1;
        f.Name = "W";
        f.FieldType = ft::String;
        f.Size = 10;
        p.Fields.push_back(f);
        p.Encrypted = true;
        // Handed over as UTF-8 bytes without conversion, which gives the form that the tool has to
        // recognise.
        p.Password = password;
        c.CreateTable(p);
    }
    // Six letters would give a length of 6 in code page 1251; 12 proves that the UTF-8 bytes were
    // stored, so the commands below really test the older form.
    ASSERT_EQ(uint8_t(Read(dir_.File("Old.DAT"))[87]), 12u);
    EXPECT_EQ(Tool({"--password", password, "import", D(), "Old"}, "word\n").status, 0);
    ToolOutcome r = Tool({"--password", password, "export", D(), "Old"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "word\n");
}

TEST_F(ToolValuesTest, DoublesSurviveExportAndImportBitForBit)
{
    // Both tables get the same definitions, so the export of A can go into B unchanged. F and C
    // put the two number types through the same extremes, and N keeps the rows in a known order.
    const std::vector<std::string> fields = {"N:smallint", "F:float", "C:currency", "--primary", "N"};
    auto create = [&](const std::string &table) {
        std::vector<std::string> args = {"create", D(), table};
        args.insert(args.end(), fields.begin(), fields.end());
        ASSERT_EQ(Tool(args).status, 0);
    };
    create("A");
    create("B");
    // Smallest subnormal, largest finite, negative zero, and values that 15
    // digits would round.
    const std::string lines = "1\t4.9406564584124654e-324\t0.1\n"
                              "2\t1.7976931348623157e308\t-0\n"
                              "3\t-0.0\t1.7976931348623157e+308\n"
                              "4\t0.1\t5e-324\n"
                              "5\t0.30000000000000004\t-2.2250738585072014e-308\n"
                              "6\t 123.5 \t\n";
    // Export prints the fewest digits that read back as the same double: 4.9406564584124654e-324
    // becomes 5e-324, while 0.30000000000000004 needs all of its digits. The sign of -0.0 is kept,
    // the blanks around 123.5 are dropped, and the empty currency value comes back as \N.
    const std::string shortest = "1\t5e-324\t0.1\n"
                                 "2\t1.7976931348623157e+308\t-0\n"
                                 "3\t-0\t1.7976931348623157e+308\n"
                                 "4\t0.1\t5e-324\n"
                                 "5\t0.30000000000000004\t-2.2250738585072014e-308\n"
                                 "6\t123.5\t\\N\n";
    ASSERT_EQ(Tool({"import", D(), "A"}, lines).status, 0);
    ToolOutcome first = Tool({"export", D(), "A"});
    EXPECT_EQ(first.out, shortest);
    ASSERT_EQ(Tool({"import", D(), "B"}, first.out).status, 0);
    // B was filled from A's export, so equal text here means that the printed digits were enough
    // to rebuild each value.
    EXPECT_EQ(Tool({"export", D(), "B"}).out, first.out);

    // What is not a finite double is refused, whole.
    ToolOutcome bad =
        Tool({"import", D(), "B"}, "7\t1e309\t\\N\n8\tnan\t\\N\n9\tinf\t\\N\n10\t1.5x\t\\N\n11\t\\N\t+-1\n");
    // Each line has a valid N and one bad number: 1e309 is beyond the range of a double, nan and
    // inf are not finite, 1.5x has text left over and +-1 has two signs.
    EXPECT_EQ(bad.status, 1);
    for (const char *report :
         {"line 1: field F: \"1e309\" is not a finite number", "line 2: field F: \"nan\" is not a finite number",
          "line 3: field F: \"inf\" is not a finite number", "line 4: field F: \"1.5x\" is not a finite number",
          "line 5: field C: \"+-1\" is not a finite number", "0 imported, 5 refused"})
        EXPECT_NE(bad.err.find(report), std::string::npos) << report << "\n" << bad.err;
    // Still the six rows of the first import, so no refused line left a record holding just its N.
    EXPECT_EQ(Tool({"count", D(), "B"}).out, "6\n");
}

TEST_F(ToolValuesTest, MessagesShowPathsAsTyped)
{
    ASSERT_EQ(Tool({"create", D(), "словарь", "W:string:5"}).status, 0);
    // The directory has to exist, so that in the third case only the table is missing.
    std::filesystem::create_directory(dir_.File("Папка"));
    struct Case {
        std::string directory;
        std::string table;
        std::string shown;
    };
    // None of these tables exists, so each count fails and its message names the file. The second
    // directory ends in a slash, yet the path shown has a single one before the name; the third
    // has Cyrillic letters in the directory as well.
    const std::vector<Case> cases = {
        {D(), "НЕТ", "'" + D() + "/НЕТ.DAT'"},
        {D() + "/", "Словарик", "'" + D() + "/Словарик.DAT'"},
        {dir_.File("Папка"), "ёж", "'" + dir_.File("Папка") + "/ёж.DAT'"},
    };
    for (const Case &c : cases) {
        ToolOutcome r = Tool({"count", c.directory, c.table});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Tabula Engine Error # 11010"), std::string::npos) << r.err;
        // The match includes both quotes, so the whole path must appear in UTF-8 as given, with
        // .DAT added and nothing else around it.
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.shown << "\n" << r.err;
    }
}

} // namespace
} // namespace tabula
