// Every save under every single fault: for an insert with a description, a
// replace, a delete and a repair, each write and each sync fails in turn, and
// the power goes after each write (everything unsynced dropped, or torn by
// sectors). Afterwards the table opens as it is, with no repair, verifies
// clean, and holds exactly the saves that returned: the one in flight whole or
// absent, every other word untouched.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DictFixture.h"
#include "engine/DataCursor.h"
#include "engine/Maintenance.h"
#include "support/FaultMatrix.h"

using namespace datasettest;
using namespace platform;

namespace {

// The dictionary's two components on dir, as the window sets them up.
struct TDictionary {
    explicit TDictionary(const std::string &dir)
    {
        db.SetDatabaseName("FaultDict");
        db.SetDirectory(dir + "/");
        db.SetConnected(true);
        SetUpDictTable(table, "FaultDict");
    }
    ~TDictionary()
    {
        try {
            table.Close();
        } catch (...) {
        }
    }
    bool Find(const std::string &word) { return table.FindByKey({TVariant{word}}); }
    void Put(const std::string &word, const std::string &description)
    {
        if (Find(word)) {
            table.Edit();
        } else {
            table.Append();
            table.FieldByName("Word").SetAsString(word);
        }
        table.FieldByName("Description").SetAsString(description);
        table.Post();
    }
    std::map<std::string, std::string> Words()
    {
        std::map<std::string, std::string> out;
        for (table.First(); !table.Eof(); table.Next())
            out[table.FieldByName("Word").AsString()] = table.FieldByName("Description").AsString();
        return out;
    }

    tabula::TTabulaDatabase db;
    tabula::TTabulaTable table;
};

std::string Text(char c, size_t n) { return std::string(n, c); }

std::map<std::string, std::string> InitialWords()
{
    std::map<std::string, std::string> words;
    for (int i = 0; i < 12; ++i)
        words["w" + std::to_string(10 + i)] = Text(char('a' + i), size_t(300 + 450 * i));
    return words;
}

void CreateDictionary(const std::string &dir)
{
    TDictionary d(dir);
    d.table.IndexDefs().Add("", "Word", ixPrimary | ixUnique);
    d.table.CreateTableFromDefs();
    d.table.Open();
    for (const auto &[word, description] : InitialWords())
        d.Put(word, description);
    d.table.FlushBuffers();
}

// A verify (verifyOnly) or repair of the dictionary table in dir, as the
// tool runs them; the findings left unfixed, "" when none.
std::string Maintain(const std::string &dir, bool verifyOnly)
{
    tabula::TTabulaDatabase db;
    db.SetDatabaseName("FaultMaintenance");
    db.SetDirectory(dir + "/");
    db.SetConnected(true);
    tabula::TDataCursor cursor(*db.Handle());
    cursor.SetTableName("Dict.DAT");
    cursor.SetExclusive(true);
    std::string findings;
    cursor.SetLogCallback([&](const std::string &line) {
        if (line.find("error not fixed") != std::string::npos)
            findings += line + "\n";
    });
    tabula::RepairTable(cursor, verifyOnly);
    return findings;
}

std::string VerifyFindings(const std::string &dir) { return Maintain(dir, true); }

struct TSave {
    const char *Name;
    // What the table holds once the save is made, from what it held.
    std::function<void(std::map<std::string, std::string> &)> Expect;
    // The save itself, on an open dictionary; the flush that makes it durable
    // is the caller's.
    std::function<void(TDictionary &)> Make;
    bool Repair = false;
};

const TSave kSaves[] = {
    {"insert with a description", [](auto &w) { w["new"] = Text('N', 2600); },
     [](TDictionary &d) { d.Put("new", Text('N', 2600)); }},
    {"replace of a description", [](auto &w) { w["w15"] = Text('R', 4100); },
     [](TDictionary &d) { d.Put("w15", Text('R', 4100)); }},
    {"delete", [](auto &w) { w.erase("w17"); },
     [](TDictionary &d) {
         ASSERT_TRUE(d.Find("w17"));
         d.table.Delete();
     }},
    {"repair", [](auto &) {}, nullptr, true},
};

class SaveUnderFaults : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(EverySave, SaveUnderFaults, ::testing::Range(0, int(std::size(kSaves))), [](const auto &info) {
    std::string name = kSaves[info.param].Name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

TEST_P(SaveUnderFaults, FaultMatrixLeavesExactlyTheSavesThatReturned)
{
    const TSave &save = kSaves[GetParam()];
    const std::map<std::string, std::string> before = InitialWords();
    std::map<std::string, std::string> after = before;
    save.Expect(after);
    bool returned = false;

    auto operation = [&](const std::string &dir) {
        returned = false;
        if (save.Repair) {
            Maintain(dir, false);
            returned = true;
            return;
        }
        TDictionary d(dir);
        d.table.Open();
        save.Make(d);
        d.table.FlushBuffers();
        returned = true;
    };
    auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        std::map<std::string, std::string> words;
        {
            TDictionary d(dir);
            ASSERT_NO_THROW(d.table.Open()) << "the table must open without repair";
            words = d.Words();
        }
        ASSERT_EQ(VerifyFindings(dir), "");
        if (returned) {
            ASSERT_EQ(words, after) << "a save that returned is missing or torn";
        } else if (words != before) {
            ASSERT_EQ(words, after) << "the save in flight is torn; it failed with: " << c.Error;
        }
    };
    const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(CreateDictionary, operation, check);
    RecordProperty("writes", int(run.Writes));
    RecordProperty("syncs", int(run.Syncs));
    RecordProperty("cases", int(run.Cases));
    EXPECT_GT(run.Writes, 0);
}

// The window keeps its table open: two saves that returned, then the power
// goes with the table still open (or a fault strikes either save first).
TEST(SaveUnderFaults, SavesOfATableKeptOpenSurviveThePowerGoing)
{
    int acknowledged = 0;
    auto operation = [&](const std::string &dir) {
        acknowledged = 0;
        TDictionary d(dir);
        d.table.Open();
        d.Put("gamma", Text('g', 2500));
        d.table.FlushBuffers();
        acknowledged = 1;
        d.Put("w15", Text('B', 300));
        d.table.FlushBuffers();
        acknowledged = 2;
        faultfs::InstalledFaultFileSystem()->CutPower();
    };
    auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        std::map<std::string, std::string> words;
        {
            TDictionary d(dir);
            ASSERT_NO_THROW(d.table.Open()) << "the table must open without repair";
            words = d.Words();
        }
        ASSERT_EQ(VerifyFindings(dir), "");
        std::map<std::string, std::string> expected = InitialWords();
        if (acknowledged >= 1 || words.count("gamma"))
            expected["gamma"] = Text('g', 2500);
        if (acknowledged >= 2 || words["w15"] == Text('B', 300))
            expected["w15"] = Text('B', 300);
        ASSERT_EQ(words, expected) << acknowledged << " saves had returned; " << c.Error;
    };
    faultfs::RunFaultMatrix(CreateDictionary, operation, check);
}

// A flush the disk refused, then one it took: everything reaches the files,
// and the refusal was reported.
TEST(FailedFlush, AFailedFlushFollowedByAGoodOneLeavesEveryWordOnDisk)
{
    TempDir dir;
    CreateDictionary(dir.Path());
    std::map<std::string, std::string> expected = InitialWords();
    {
        faultfs::TFaultFileSystem fs;
        tabula::os::TScopedFileSystem installed(fs);
        TDictionary d(dir.Path());
        d.table.Open();
        for (int i = 0; i < 300; ++i) {
            const std::string word = "f" + std::to_string(1000 + i);
            expected[word] = Text(char('a' + i % 26), size_t(100 + (i * 37) % 1500));
            d.Put(word, expected[word]);
        }
        // The disk is full from the next write on.
        fs.FailWrite(1, faultfs::TWriteFault::NoSpace, {}, true);
        EXPECT_ANY_THROW(d.table.FlushBuffers());
        fs.Disarm();
        d.table.FlushBuffers();
    }
    TDictionary d(dir.Path());
    d.table.Open();
    EXPECT_EQ(d.Words(), expected);
    d.table.Close();
    EXPECT_EQ(VerifyFindings(dir.Path()), "");
}

} // namespace
