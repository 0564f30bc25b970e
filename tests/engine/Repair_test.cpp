// Verify and repair of whole tables: a clean table verifies clean and
// untouched; each kind of damage is reported by a verify (and nothing
// written) and fixed by a repair, after which a verify is clean again and the
// table opens and walks; the later of two records with one unique key is
// deleted; damaged index pages are rebuilt from the records; the cursor's
// preconditions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "CursorTestSupport.h"
#include "TempDir.h"
#include "engine/Maintenance.h"
#include "os/LittleEndian.h"

using namespace cursortest;

namespace {

// Overwrites bytes in place. Opening with in and out together keeps the rest of the file and fails
// on a missing one instead of creating it. A failed ASSERT here ends only this helper, not the
// test that called it.
void Patch(const std::string &path, int64_t offset, const std::vector<uint8_t> &bytes)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << path;
    f.seekp(offset);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f) << path;
}

std::vector<uint8_t> I32(int32_t v)
{
    std::vector<uint8_t> b(4);
    PutI32(b.data(), v);
    return b;
}

std::vector<uint8_t> U16(uint16_t v)
{
    std::vector<uint8_t> b(2);
    PutU16(b.data(), v);
    return b;
}

// Reads the file afresh on each call, so it sees what a patch or a repair has just written. ASSERT
// can't be used in a function that returns a value, hence ADD_FAILURE and a 0 when the four bytes
// would run past the end.
int32_t ReadI32(const std::string &path, int64_t offset)
{
    const std::string bytes = FileBytes(path);
    if (offset < 0 || size_t(offset) + 4 > bytes.size()) {
        ADD_FAILURE() << path << " holds no 4 bytes at " << offset;
        return 0;
    }
    return GetI32(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

// Where things are in the table's files, read from the table itself.
struct TLayout {
    // Offset in the .DAT file of the first physical record.
    int64_t DataStart = 0;
    int64_t RecordSize = 0;
    // Offset of the field within a record. It points at the flag byte in front of the value, so
    // the value itself begins one byte later.
    uint16_t WordOffset = 0;
    uint16_t BlobOffset = 0;
    // Physical records are numbered from 1: record 1 lies at DataStart, record 4 at DataStart + 3
    // * RecordSize.
    int64_t Record(int32_t r) const { return DataStart + (r - 1) * RecordSize; }
};

// A run's lines without the first and the last, which must be the start and
// the end of the run.
std::vector<std::string> Findings(const std::vector<std::string> &lines, bool verifyOnly)
{
    const std::string kind = verifyOnly ? "Verification of table Dict.DAT " : "Repair of table Dict.DAT ";
    // EXPECT doesn't leave the function, so the return below keeps begin() + 1 and end() - 1 from
    // crossing on a log of fewer than two lines.
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2)
        return lines;
    // rfind with position 0 looks only at the beginning of the line, which makes it a prefix test;
    // what follows "started at" differs from run to run.
    EXPECT_EQ(lines.front().rfind(kind + "started at ", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind(kind + "completed at ", 0), 0u) << lines.back();
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// Builds a small table, lets a test damage its files and runs a verify or repair on them. Each
// helper that opens the table does so in a session of its own that ends with the helper, so
// between calls the files can be patched or read directly. MakeTable has to come first: it creates
// the files and fills layout_, which the patches use to find their place.
class RepairTest : public ::testing::Test {
protected:
    std::string File(const char *ext) const { return dir_.File(std::string("Dict") + ext); }

    // apple, pear, plum and quince with a description each ("about <word>",
    // quince's long enough for three blocks), then plum deleted, so the
    // table has a deleted record and free BLOB blocks. withRank adds an
    // integer field Rank and a non-unique secondary index ByRank on
    // (Rank, Word).
    void MakeTable(bool withRank = false)
    {
        TTableEnv env(dir_.Path());
        TCreateTableParams p = DictParams();
        if (withRank) {
            p.Fields.push_back(IntField(3, "Rank"));
            TIndexDefinition byRank;
            byRank.Name = "ByRank";
            byRank.FieldNumbers = {3, 1};
            // One flag for each entry of FieldNumbers, in the same order: Rank, then Word.
            byRank.FieldDescending = {false, false};
            byRank.Unique = false;
            p.SecondaryIndexes.push_back(byRank);
        }
        CreateKept(env, p);
        TDataCursor &c = env.Open("Dict");
        // Counts down while the words go up, apple 4 to quince 1, so ByRank orders the records the
        // opposite way from the primary index.
        int32_t rank = 4;
        for (const char *w : {"apple", "pear", "plum", "quince"}) {
            std::vector<uint8_t> buf = NewRecord(c, w);
            if (withRank)
                StoreFieldValue(buf.data(), buf.size(), c.FieldDef(3), I32(rank--).data());
            std::string text = std::string("about ") + w;
            // "about quince" is 12 characters, so the text becomes 1212 bytes long and needs a
            // chain of blocks; the other descriptions stay short.
            if (text == "about quince")
                text.append(1200, 'q');
            // The description is written through the record buffer before the insert, so the
            // buffer already refers to its BLOB when InsertRecord stores it.
            ASSERT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite), 0);
            ASSERT_EQ(
                c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())), 0);
            c.InsertRecord(buf.data(), true);
        }
        // FindKey puts the cursor on plum and GetCurrent fetches the stored record, which
        // DeleteRecord is then given. Plum was inserted third, so physical record 3 is the deleted
        // one and the live records are 1 (apple), 2 (pear) and 4 (quince), the numbers seen in the
        // expected findings.
        ASSERT_TRUE(c.FindKey(NewRecord(c, "plum").data(), false, 0, false, 0, nullptr));
        std::vector<uint8_t> buf(c.RecordSize());
        ASSERT_EQ(c.GetCurrent(buf.data()), 0);
        c.DeleteRecord(buf.data(), true);
        // Taken while the table is still open and sound; the damage is done later, when no cursor
        // is there to ask.
        layout_.DataStart = DataStartOffset(c.FieldCount());
        layout_.RecordSize = c.RecordSize();
        layout_.WordOffset = c.FieldDef(1).Offset;
        layout_.BlobOffset = c.FieldDef(2).Offset;
    }

    // The log of one verify or repair through a fresh session.
    std::vector<std::string> Run(bool verifyOnly, std::vector<int> *progress = nullptr)
    {
        TTableEnv env(dir_.Path());
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        // RepairTable wants an exclusive cursor that is not open yet, so the cursor is only set up
        // here and never opened by this helper.
        c.SetExclusive(true);
        std::vector<std::string> lines;
        c.SetLogCallback([&](const std::string &line) { lines.push_back(line); });
        // The text is checked on every call, whether or not the caller collects the percentages.
        c.SetProgressCallback([&](const std::string &text, int percent) {
            EXPECT_EQ(text, (verifyOnly ? "Verifying table " : "Repairing table ") + std::string("Dict.DAT"));
            if (progress)
                progress->push_back(percent);
        });
        RepairTable(c, verifyOnly);
        return lines;
    }

    // The live words in the order of the primary index, read in a new session so that nothing kept
    // from an earlier one can hide the state of the files.
    std::vector<std::string> Words()
    {
        TTableEnv env(dir_.Path());
        return Walk(env.Open("Dict"));
    }

    // Finds the record through the primary index and reads its whole BLOB. A missing record gives
    // "<no record>", which can't be mistaken for a description, since those begin with "about".
    std::string Description(const std::string &word)
    {
        TTableEnv env(dir_.Path());
        TDataCursor &c = env.Open("Dict");
        if (!c.FindKey(NewRecord(c, word).data(), false, 0, false, 0, nullptr))
            return "<no record>";
        std::vector<uint8_t> buf(c.RecordSize());
        EXPECT_EQ(c.GetCurrent(buf.data()), 0);
        EXPECT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::Read), 0);
        // The size is asked for first because the string must have its full length before ReadBlob
        // copies into it.
        int64_t size = 0;
        c.BlobSize(2, buf.data(), size);
        std::string out(size_t(size), '\0');
        int64_t got = 0;
        c.ReadBlob(2, buf.data(), 0, size, reinterpret_cast<uint8_t *>(out.data()), got);
        c.CloseBlob(2, buf.data());
        return out;
    }

    // The three files byte for byte; two equal snapshots show that a run in between changed
    // nothing in them.
    std::vector<std::string> Snapshot() const
    {
        return {FileBytes(File(".DAT")), FileBytes(File(".IDX")), FileBytes(File(".BLB"))};
    }

    // Lives as long as the test, so the sessions opened one after another all work on the same
    // files.
    TempDir dir_;
    TLayout layout_;
};

} // namespace

// A verify of a sound table has to leave every byte as it was. A repair may rewrite the files, so
// after it only the contents are compared, followed by one more verify.
TEST_F(RepairTest, CleanTableVerifiesCleanReportsEveryRecordAndIsNotWritten)
{
    MakeTable();
    const std::vector<std::string> before = Snapshot();
    std::vector<int> progress;
    EXPECT_EQ(Findings(Run(true, &progress), true), std::vector<std::string>{});
    // One step for each of the four physical records, the deleted one included: 1 of 4 is 25
    // percent, 4 of 4 is 100.
    EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(Snapshot(), before);

    // A repair of a sound table finds nothing either and keeps every record
    // and description.
    EXPECT_EQ(Findings(Run(false), false), std::vector<std::string>{});
    // Plum stays deleted: a repair must not bring a deleted record back.
    EXPECT_EQ(Words(), (std::vector<std::string>{"apple", "pear", "quince"}));
    EXPECT_EQ(Description("quince"), "about quince" + std::string(1200, 'q'));
    EXPECT_EQ(Findings(Run(true), true), std::vector<std::string>{});
}

// One kind of damage and what is expected of it. Verify holds only the first findings of a verify,
// while Repair must match the whole list of a repair.
struct TDamageCase {
    const char *Name;
    bool WithRank;
    // Gets the directory with a slash at its end, so a file name can be appended directly, and
    // runs after MakeTable has closed the table.
    std::function<void(const std::string &dir, const TLayout &layout)> Damage;
    std::vector<std::string> Verify; // the findings; a repair reports them "fixed"
    std::vector<std::string> Repair;
    // The default fits damage that costs no record; the cases below all keep it.
    std::vector<std::string> WordsAfter = {"apple", "pear", "quince"};
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages;
// without it, it would fall back to dumping the bytes of the struct.
void PrintTo(const TDamageCase &c, std::ostream *os) { *os << c.Name; }

// Joins the table fixture with the parameter, so that each damage case gets a temporary directory
// and a table of its own.
class RepairDamageTest : public RepairTest, public ::testing::WithParamInterface<TDamageCase> {};

// The order matters: the verify runs first, on the damaged files, and the snapshot comparison
// shows that the repair then starts from the same damage. The second verify proves the repair
// complete, and the words prove that it wasn't done by dropping records.
TEST_P(RepairDamageTest, VerifyReportsWithoutWritingRepairFixesAndVerifiesClean)
{
    const TDamageCase &c = GetParam();
    MakeTable(c.WithRank);
    c.Damage(dir_.Path() + "/", layout_);
    // Taken after the damage, so the comparison below can only be upset by the verify.
    const std::vector<std::string> damaged = Snapshot();

    // The findings of the records and headers come first; the index and
    // read checks may add what the same damage does to the indexes.
    const std::vector<std::string> found = Findings(Run(true), true);
    // ASSERT rather than EXPECT: the next line steps Verify.size() entries into found and must not
    // go past its end.
    ASSERT_GE(found.size(), c.Verify.size());
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + std::ptrdiff_t(c.Verify.size())), c.Verify);
    EXPECT_EQ(Snapshot(), damaged) << "a verify wrote to the files";

    // Compared as a whole, unlike the verify: a repair may not report anything beyond the listed
    // findings.
    EXPECT_EQ(Findings(Run(false), false), c.Repair);
    EXPECT_EQ(Findings(Run(true), true), std::vector<std::string>{});
    EXPECT_EQ(Words(), c.WordsAfter);
}

// Each case patches one or two places and lists the findings twice, with "error not fixed" for the
// verify and mostly "error fixed" for the repair. Their order counts too, because the lists are
// compared element by element.
INSTANTIATE_TEST_SUITE_P(Damages, RepairDamageTest,
                         ::
                             testing::Values(TDamageCase{"RecordIdZero",
                                                         false,
                                                         [](const std::string &d, const TLayout &l) {
                                                             // The four bytes at offset 5 of a record are its
                                                             // logical record ID; 0 is not a valid one.
                                                             Patch(d + "Dict.DAT", l.Record(2) + 5, I32(0));
                                                         },
                                                         {"Logical record ID for physical record # 2 is invalid, error "
                                                          "not fixed"},
                                                         {"Logical record ID for physical record # 2 is invalid, error "
                                                          "fixed"}},
                                             TDamageCase{
                                                 "RecordIdTakenTwice",
                                                 false,
                                                 [](const std::string &d, const TLayout &l) {
                                                     // Quince gets apple's ID. The finding names record 4
                                                     // and not record 1: the first holder of an ID keeps
                                                     // it and the later one is changed.
                                                     Patch(d + "Dict.DAT", l.Record(4) + 5,
                                                           I32(ReadI32(d + "Dict.DAT", l.Record(1) + 5)));
                                                 },
                                                 {"Logical record ID for physical record # 4 is invalid, error not "
                                                  "fixed"},
                                                 {"Logical record ID for physical record # 4 is invalid, error fixed"}},
                                             TDamageCase{
                                                 "RecordIdsAtTheTopOfTheRange",
                                                 false,
                                                 [](const std::string &d, const TLayout &l) {
                                                     // 0x7FFFFFFF is the greatest 32-bit signed number,
                                                     // so a new ID for record 2 can't be had by adding
                                                     // one to the highest in use. Record 1 isn't
                                                     // reported, which means its ID counts as valid, but
                                                     // the next available ID in the header no longer fits
                                                     // and has to be fixed too.
                                                     Patch(d + "Dict.DAT", l.Record(1) + 5, I32(0x7FFFFFFF));
                                                     // Makes record 2 need a new ID while the top of the
                                                     // range is already taken.
                                                     Patch(d + "Dict.DAT", l.Record(2) + 5, I32(0));
                                                 },
                                                 {"Logical record ID for physical record # 2 is invalid, error not "
                                                  "fixed",
                                                  "Invalid next available record ID (auto-increment), error not fixed"},
                                                 {"Logical record ID for physical record # 2 is invalid, error fixed",
                                                  "Invalid next available record ID (auto-increment), error fixed"}},
                                             TDamageCase{
                                                 "LastRecordIdBelowTheRecords",
                                                 false,
                                                 [](const std::string &d, const TLayout &) {
                                                     // Lowers the header's value for the last ID given
                                                     // out to 1, although the table has had four records;
                                                     // the records' own IDs are untouched, so only the
                                                     // header is reported.
                                                     Patch(d + "Dict.DAT", 17, I32(1));
                                                 },
                                                 {"Invalid next available record ID (auto-increment), error not fixed"},
                                                 {"Invalid next available record ID (auto-increment), error fixed"}},
                                             TDamageCase{"BlobOffsetOutsideTheFile",
                                                         false,
                                                         [](const std::string &d, const TLayout &l) {
                                                             // The + 1 skips the flag byte and reaches the stored
                                                             // BLOB offset. Ten million lies far beyond the end
                                                             // of a file with a handful of small blocks.
                                                             Patch(d + "Dict.DAT", l.Record(1) + l.BlobOffset + 1,
                                                                   I32(10'000'000));
                                                         },
                                                         {"Invalid BLOB offset into BLOB file for physical record # 1, "
                                                          "error not fixed"},
                                                         {"Invalid BLOB offset into BLOB file for physical record # 1, "
                                                          "error fixed"}},
                                             TDamageCase{"BlobOfAnotherValue",
                                                         false,
                                                         [](const std::string &d, const TLayout &l) {
                                                             // The offset in pear's record stays as it is and
                                                             // leads to a real block; the damage is done in that
                                                             // block. That is why the finding says "in BLOB file"
                                                             // here, where the case before says "into BLOB file".
                                                             const int32_t first = ReadI32(
                                                                 d + "Dict.DAT", l.Record(2) + l.BlobOffset + 1);
                                                             Patch(d + "Dict.BLB", first + 10, I32(999));
                                                         },
                                                         {"Invalid BLOB offset in BLOB file for physical record # 2, "
                                                          "error not fixed"},
                                                         {"Invalid BLOB offset in BLOB file for physical record # 2, "
                                                          "error fixed"}},
                                             TDamageCase{"BrokenBlobChain",
                                                         false,
                                                         [](const std::string &d, const TLayout &l) {
                                                             // Quince is chosen because its description spans
                                                             // several blocks, so there is a link to break.
                                                             const int32_t first = ReadI32(
                                                                 d + "Dict.DAT", l.Record(4) + l.BlobOffset + 1);
                                                             // Points the link seven bytes into the first block
                                                             // itself, which is not the beginning of any block.
                                                             // The chain then can't deliver the 1212 bytes of the
                                                             // description, hence the second finding about the
                                                             // size.
                                                             Patch(d + "Dict.BLB", first + 4, I32(first + 7));
                                                         },
                                                         {"Invalid intra-block pointer in BLOB file for physical "
                                                          "record # 4, error not fixed",
                                                          "BLOB size mismatch in BLOB file for physical record # 4, "
                                                          "error not fixed"},
                                                         {"Invalid intra-block pointer in BLOB file for physical "
                                                          "record # 4, error fixed",
                                                          "BLOB size mismatch in BLOB file for physical record # 4, "
                                                          "error fixed"}},
                                             TDamageCase{"TrailingPartialRecord",
                                                         false,
                                                         [](const std::string &d, const TLayout &) {
                                                             // Append mode adds a single byte after the last
                                                             // record, so the length of the record area is no
                                                             // longer a multiple of the record size.
                                                             std::ofstream(d + "Dict.DAT",
                                                                           std::ios::binary | std::ios::app)
                                                                 .put('x');
                                                         },
                                                         {"Physical records not aligned on even record size "
                                                          "boundaries, error not fixed"},
                                                         {"Physical records not aligned on even record size "
                                                          "boundaries, error fixed"}},
                                             TDamageCase{"RecordCountInHeader",
                                                         false,
                                                         [](const std::string &d, const TLayout &) {
                                                             // 3 is the number of live records, but this field
                                                             // counts physical ones, and the file holds four with
                                                             // the deleted plum. The right number of live records
                                                             // is therefore still a wrong count here.
                                                             Patch(d + "Dict.DAT", 13, I32(3));
                                                         },
                                                         {"Physical record count not correct, error not fixed"},
                                                         {"Physical record count not correct, error fixed"}},
                                             TDamageCase{"BlobFieldCount",
                                                         false,
                                                         [](const std::string &d, const TLayout &) {
                                                             // The table has one BLOB field, Description, so a
                                                             // count of 0 contradicts the field definitions.
                                                             Patch(d + "Dict.DAT", 25, U16(0));
                                                         },
                                                         {"Invalid BLOB field count in table header, error not fixed"},
                                                         {"Invalid BLOB field count in table header, error fixed"}},
                                             TDamageCase{"BlobFileLostWithTheCount",
                                                         false,
                                                         [](const std::string &d, const TLayout &) {
                                                             // Both are damaged together, so the header's count
                                                             // no longer speaks for a .BLB file, yet its absence
                                                             // must still be noticed. The verify reports the
                                                             // missing file first. The repair creates an empty
                                                             // one, corrects the count and then finds that the
                                                             // offsets of the live records 1, 2 and 4 lead
                                                             // nowhere; record 3 is deleted and isn't listed. The
                                                             // words survive, the descriptions don't.
                                                             Patch(d + "Dict.DAT", 25, U16(0));
                                                             std::filesystem::remove(d + "Dict.BLB");
                                                         },
                                                         {"Table Dict.DAT: file Dict.BLB is missing, error not fixed"},
                                                         {"BLOB file of table Dict.DAT missing, error fixed - "
                                                          "recreated empty",
                                                          "Invalid BLOB field count in table header, error fixed",
                                                          "Invalid BLOB offset into BLOB file for physical record # 1, "
                                                          "error fixed",
                                                          "Invalid BLOB offset into BLOB file for physical record # 2, "
                                                          "error fixed",
                                                          "Invalid BLOB offset into BLOB file for physical record # 4, "
                                                          "error fixed"}},
                                             TDamageCase{"FieldOffset",
                                                         false,
                                                         [](const std::string &d, const TLayout &l) {
                                                             // Moves the stored offset of Description one byte
                                                             // on, so it no longer agrees with where the field
                                                             // really begins. The records themselves are
                                                             // unchanged.
                                                             Patch(d + "Dict.DAT", 127 + 768 + 90,
                                                                   U16(uint16_t(l.BlobOffset + 1)));
                                                         },
                                                         {"Invalid field offset for field Description in table header, "
                                                          "error not fixed"},
                                                         {"Invalid field offset for field Description in table header, "
                                                          "error fixed"}},
                                             TDamageCase{"PrimaryKeySize",
                                                         false,
                                                         [](const std::string &d, const TLayout &) {
                                                             // Only the stored key size in the index header
                                                             // changes. The finding quotes the wrong value, 60,
                                                             // and not the one that belongs there.
                                                             Patch(d + "Dict.IDX", 14 + 31, U16(60));
                                                         },
                                                         {"Invalid key size of 60 for index , error not fixed"},
                                                         {"Invalid key size of 60 for index , error fixed"}},
                                             TDamageCase{"SecondaryFieldNumber",
                                                         true,
                                                         [](const std::string &d, const TLayout &) {
                                                             // Key field 2 of slot 1, Word, becomes field 9.
                                                             Patch(d + "Dict.IDX", 14 + 120 + 52 + 2 * 2, U16(9));
                                                         },
                                                         {"Invalid field number 9 in index ByRank, field removed, "
                                                          "error not fixed",
                                                          "Invalid key size of 61 for index ByRank, error not fixed"},
                                                         {"Invalid field number 9 in index ByRank, field removed",
                                                          "Invalid key size of 61 for index ByRank, error fixed"}},
                                             TDamageCase{"SecondaryNameEmpty",
                                                         true,
                                                         [](const std::string &d, const TLayout &) {
                                                             // Slot 1's name emptied.
                                                             Patch(d + "Dict.IDX", 14 + 120, {0});
                                                         },
                                                         {"Invalid index name for index , error not fixed - added "
                                                          "underscore"},
                                                         {"Invalid index name for index , error fixed - added "
                                                          "underscore"}}),
                         [](const ::testing::TestParamInfo<TDamageCase> &info) {
                             // The name becomes part of the test's name, so it must be unique
                             // among the cases and made of letters, digits or underscores only.
                             return std::string(info.param.Name);
                         });

// Two records with one unique key are both kept if the later one can be told apart by an added
// underscore; its BLOB has to stay with it under the new word.
TEST_F(RepairTest, SecondUniqueKeyGetsAnUnderscoreAndKeepsItsDescription)
{
    MakeTable();
    // pear (record 2) becomes a second apple.
    std::vector<uint8_t> word(51, 0);
    // The stored form is a flag byte followed by the characters. The zeros behind "apple" clear
    // whatever else the field held.
    word[0] = kFieldHasValue;
    std::memcpy(word.data() + 1, "apple", 5);
    Patch(File(".DAT"), layout_.Record(2) + layout_.WordOffset, word);
    // Only the .DAT file was patched, so the index still has the key pear and leads to record 2.
    // This has to be read before the repair, which builds the index anew from the records and so
    // drops that key.
    const std::string pearDescription = Description("pear");

    EXPECT_EQ(Findings(Run(false), false),
              std::vector<std::string>{"Duplicate key for physical record # 2, error fixed - added underscore"});
    EXPECT_EQ(Findings(Run(true), true), std::vector<std::string>{});
    // The lower physical record, 1, keeps its word and record 2 is the one renamed.
    EXPECT_EQ(Words(), (std::vector<std::string>{"apple", "apple_", "quince"}));
    EXPECT_EQ(Description("apple"), "about apple");
    EXPECT_EQ(Description("apple_"), pearDescription);
    // Live records only: four physical ones less the deleted plum.
    EXPECT_EQ(ReadI32(File(".IDX"), 3974), 3) << "record count in the index header";
}

// When the key already fills its field, no underscore can make it unique, so the later record is
// given up together with its BLOB. The second half shows that both its slot and its block can be
// used again.
TEST_F(RepairTest, SecondUniqueKeyWithoutRoomForAnUnderscoreIsDeletedWithItsBlob)
{
    MakeTable();
    // apple and pear both become the same word of the field's full size.
    std::vector<uint8_t> word(52, 'w');
    // The 52 bytes are the flag, fifty letters and the closing zero, so the word takes up all the
    // room the field has.
    word[0] = kFieldHasValue;
    word[51] = 0;
    Patch(File(".DAT"), layout_.Record(1) + layout_.WordOffset, word);
    Patch(File(".DAT"), layout_.Record(2) + layout_.WordOffset, word);
    const std::string longWord(50, 'w');
    // Noted before the repair deletes the record, for the comparison at the end of the test.
    const int32_t pearBlob = ReadI32(File(".DAT"), layout_.Record(2) + layout_.BlobOffset + 1);
    // An offset of 0 would give that last comparison nothing to show.
    ASSERT_NE(pearBlob, 0);

    EXPECT_EQ(Findings(Run(false), false),
              std::vector<std::string>{"Error rebuilding index keys for physical record # 2, error fixed but "
                                       "physical record deleted"});
    EXPECT_EQ(Findings(Run(true), true), std::vector<std::string>{});
    // Byte order puts "quince" before the word of w's. The one left has apple's description, so
    // record 1 was kept.
    EXPECT_EQ(Words(), (std::vector<std::string>{"quince", longWord}));
    EXPECT_EQ(Description(longWord), "about apple");
    // Of the three live records one was deleted by the repair, and the index header has to follow.
    EXPECT_EQ(ReadI32(File(".IDX"), 3974), 2) << "record count in the index header";

    // The deleted record's slot and BLOB blocks are free again: a new word
    // takes the lowest deleted slot, and its one-block description the
    // lowest free block.
    TTableEnv env(dir_.Path());
    TDataCursor &c = env.Open("Dict");
    std::vector<uint8_t> buf = NewRecord(c, "fig");
    const std::string text = "about fig";
    ASSERT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite), 0);
    ASSERT_EQ(c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())), 0);
    c.InsertRecord(buf.data(), true);
    ASSERT_EQ(CurrentWord(c), "fig");
    // Slots 2 and 3 are both free, from pear and plum, and the lower one is taken.
    EXPECT_EQ(c.PhysicalRecordNumber(), 2);
    // Fetches the record as it was stored, so the BLOB offset compared next comes from the table
    // and not from the buffer that was inserted.
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    EXPECT_EQ(GetI32(buf.data() + layout_.BlobOffset + 1), pearBlob);
}

// The record file alone must be enough to get the indexes back: only the first 4096 bytes of the
// .IDX file are left in place here.
TEST_F(RepairTest, DamagedIndexPagesAreRebuiltFromTheRecords)
{
    MakeTable();
    // Every page of the index file zeroed: roots, leaves, the lot.
    const int64_t size = int64_t(FileBytes(File(".IDX")).size());
    // Also guards the subtraction below: with a smaller file size - 4096 would be negative and
    // turn into a huge size_t.
    ASSERT_GT(size, 4096);
    Patch(File(".IDX"), 4096, std::vector<uint8_t>(size_t(size - 4096), 0));
    {
        TTableEnv env(dir_.Path());
        // Makes sure the damage really breaks the table; otherwise the repair below would prove
        // nothing. The block ends this session before the repair asks for exclusive use.
        EXPECT_NE(CodeOf([&] { Walk(env.Open("Dict")); }), 0);
    }

    // Rebuilding the index pages isn't logged as a finding; the lines between start and end speak
    // of other damage, and there is none.
    EXPECT_EQ(Findings(Run(false), false), std::vector<std::string>{});
    EXPECT_EQ(Words(), (std::vector<std::string>{"apple", "pear", "quince"}));
    EXPECT_EQ(Description("pear"), "about pear");
    TTableEnv env(dir_.Path());
    TDataCursor &c = env.Open("Dict");
    EXPECT_EQ(c.RecordCount(), 3);
    // The backward walk checks that the rebuilt index can be followed in both directions, since
    // Words covers only the forward one.
    EXPECT_EQ(WalkBack(c), (std::vector<std::string>{"quince", "pear", "apple"}));
    Insert(c, "plum");
    EXPECT_EQ(c.PhysicalRecordNumber(), 3) << "the deleted slot is reused";
}

// Goes through the conditions a cursor must meet, first by its settings and then by what else has
// hold of the files or limits them. A verify is held to the same rules as a repair except that it
// may run on a read-only table.
TEST_F(RepairTest, RunsOnlyOnAClosedExclusiveCursorAndRepairsOnlyWritableTables)
{
    MakeTable();
    TTableEnv env(dir_.Path());
    // Sets up a new cursor for each call, so no setting is carried over, and answers the error
    // code of RepairTable, 0 meaning that it ran. The flags are, in order: exclusive, read-only,
    // opened beforehand, verify only.
    auto code = [&](bool exclusive, bool readOnly, bool open, bool verifyOnly) {
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        c.SetExclusive(exclusive);
        c.SetReadOnly(readOnly);
        if (open)
            c.Open();
        return CodeOf([&] { RepairTable(c, verifyOnly); });
    };
    EXPECT_EQ(code(false, false, false, true), err::MustBeExclusive);
    EXPECT_EQ(code(false, false, false, false), err::MustBeExclusive);
    // A read-only cursor can't repair, but the next line shows that it can verify, which writes
    // nothing.
    EXPECT_EQ(code(true, true, false, false), err::AccessDenied);
    EXPECT_EQ(code(true, true, false, true), 0);
    // Even a verify refuses a cursor that is already open; RepairTable has to open the table
    // itself.
    EXPECT_EQ(code(true, false, true, true), err::TableInUse);

    // Another cursor of the directory has the table: no exclusive open.
    TDataCursor &other = env.Open("Dict", false);
    EXPECT_EQ(code(true, false, false, true), err::AccessDenied);
    // Without this the calls below would be refused because of the other cursor and say nothing
    // about file permissions.
    other.Close();

    // Files that lost their write permission make the table read-only.
    for (const char *ext : {".DAT", ".IDX", ".BLB"})
        ::chmod(File(ext).c_str(), 0444);
    // The cursor isn't marked read-only here; the refusal comes from the files. The verify after
    // it still runs, since reading is all it needs.
    EXPECT_EQ(code(true, false, false, false), err::AccessDenied);
    EXPECT_EQ(code(true, false, false, true), 0);
}
