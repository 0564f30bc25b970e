/*
 * Drives the search command through RunTool against a small dictionary and checks exit status,
 * printed words and error text. MakeDictionary creates the table and its description index with
 * the dataset and fulltext classes; each test then hands the same directory to the command. The
 * first test searches an index that matches its table. The second starts from a table changed
 * after indexing and then deletes the index file, so its steps depend on their order.
 */
#include "InProcessTool.h"
#include "TempDir.h"

#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaTable.h"
#include "fulltext/DictionaryIndexes.h"
#include "os/CodePage.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using tabula::RunTool;

std::string Cp1251(const std::string &utf8) { return tabula::Utf8ToCodePage(utf8, 1251).Text; }

// A dictionary of three words, its description index built the way the
// program builds it (from the descriptions' text), and then written once
// more past the index when stale is asked for.
void MakeDictionary(const std::string &dir, bool stale)
{
    tabula::TTabulaDatabase db;
    db.SetDatabaseName("Dict");
    db.SetDirectory(dir + "/");
    db.SetConnected(true);
    tabula::TTabulaTable t;
    t.SetDatabaseName("Dict");
    t.SetTableName("Dict.DAT");
    t.SetExclusive(true);
    t.AddField<platform::TStringField>("Word", 50).SetRequired(true);
    t.AddField<platform::TBlobField>("Description");
    t.IndexDefs().Add("", "Word", platform::ixPrimary | platform::ixUnique);
    t.CreateTableFromDefs();
    t.Open();
    // Keys are the bytes to be stored, so the Cyrillic word is converted to code page 1251 first.
    // The map sorts by byte value: book, genesis, then шкаф.
    const std::map<std::string, std::u16string> words{
        {"book", u"книга"}, {"genesis", u"книга Бытия"}, {Cp1251("шкаф"), u"cupboard"}};
    // Only Word is set in the records. The descriptions go to the index alone, through the
    // callback below, so a hit rests on the index and not on the blob.
    for (const auto &[word, text] : words) {
        t.Append();
        t.FieldByName("Word").SetAsString(word);
        t.Post();
    }
    t.FlushBuffers();
    fulltext::TDictionaryIndexes indexes("Dict.DAT");
    indexes.Open("Dict", *db.Handle());
    auto it = words.begin();
    ASSERT_TRUE(indexes.Rebuild(
        *db.Handle(),
        [&](std::string &w, std::u16string &text) {
            if (it == words.end())
                return false;
            // Hands over one word and its text per call, in map order, and returns false once all
            // the pairs are used up.
            w = it->first;
            text = it->second;
            ++it;
            return true;
        },
        int(words.size()), fulltext::TDictionaryIndexes::StampOf(*t.Handle())));
    indexes.Close();
    // The extra record is posted after the stamp was taken and the index closed, so the table has
    // moved on from what the index recorded.
    if (stale) {
        t.Append();
        t.FieldByName("Word").SetAsString("tome");
        t.Post();
        t.FlushBuffers();
    }
}

TEST(ToolSearch, PrintsTheWordsWhoseDescriptionsHoldEveryTerm)
{
    TempDir dir;
    MakeDictionary(dir.Path(), false);
    const struct {
        std::vector<std::string> terms;
        int status;
        std::string out;
    } cases[] = {
        {{"книги"}, 0, "book\ngenesis\n"},
        {{"книга", "бытия"}, 0, "genesis\n"},
        {{"CUPBOARDS"}, 0, "шкаф\n"},
        {{"кни"}, 3, ""}, // whole words only
        {{"самолёт"}, 3, ""},
    };
    // Status 3 with no output means nothing matched. книги finds книга and CUPBOARDS finds
    // cupboard, so word forms and case do not matter, and шкаф comes out as UTF-8 although stored
    // in 1251.
    for (const auto &c : cases) {
        std::vector<std::string> args{"search", dir.Path(), "Dict.DAT"};
        args.insert(args.end(), c.terms.begin(), c.terms.end());
        const auto r = RunTool(args);
        EXPECT_EQ(r.status, c.status) << c.terms[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.terms[0];
    }
}

TEST(ToolSearch, AMissingOrStaleIndexIsAnError)
{
    TempDir dir;
    MakeDictionary(dir.Path(), true);
    auto r = RunTool({"search", dir.Path(), "Dict.DAT", "книга"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("older than the table"), std::string::npos) << r.err;
    std::remove((dir.Path() + "/DictText.DAT").c_str());
    r = RunTool({"search", dir.Path(), "Dict.DAT", "книга"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no description index"), std::string::npos) << r.err;
    // With no terms the status is 2 even though the index is gone by now, where a search with a
    // term gives 1.
    EXPECT_EQ(RunTool({"search", dir.Path(), "Dict.DAT"}).status, 2);
}

} // namespace
