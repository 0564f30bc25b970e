// Moving through a table component: record numbers, bookmarks, index
// switching, ranges and the set-key state's rules, on an in-memory table
// with a second text field and a secondary index.

#include <gtest/gtest.h>

#include "DictFixture.h"

using namespace datasettest;
using namespace platform;
using tabula::TTabulaTable;

namespace {

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In-memory files outlive the component: every test has its own.
        static int serial = 0;
        t.SetInMemory(true);
        t.SetTableName("Nav" + std::to_string(++serial) + ".DAT");
        t.AddField<TStringField>("Word", 20).SetRequired(true);
        t.AddField<TStringField>("Note", 20);
        t.IndexDefs().Add("", "Word", ixPrimary | ixUnique);
        t.IndexDefs().Add("ByNote", "Note", {});
        t.CreateTableFromDefs();
        t.Open();
        // Word order: a b c d e; note order: e d c b a.
        for (const char *w : {"c", "a", "e", "b", "d"}) {
            t.Append();
            t.FieldByName("Word").SetAsString(w);
            t.FieldByName("Note").SetAsString(std::string(1, char('a' + ('e' - w[0]))));
            t.Post();
        }
    }
    std::string Word() { return t.FieldByName("Word").AsString(); }

    TTabulaTable t;
};

} // namespace

TEST_F(NavigationTest, InMemoryTableLivesInTheMemoryDatabase)
{
    EXPECT_EQ(t.DatabaseName(), "Memory");
    ASSERT_NE(t.Database(), nullptr);
    EXPECT_TRUE(t.Database()->Temporary());
    EXPECT_TRUE(t.TableExists());
}

TEST_F(NavigationTest, RecordNumbersAndBookmarks)
{
    t.First();
    EXPECT_EQ(Word(), "a");
    EXPECT_EQ(t.RecNo(), 1);
    t.MoveBy(3);
    EXPECT_EQ(Word(), "d");
    EXPECT_EQ(t.RecNo(), 4);
    const TBookmark atD = t.Bookmark();
    t.SetRecNo(2);
    EXPECT_EQ(Word(), "b");
    const TBookmark atB = t.Bookmark();
    EXPECT_LT(t.CompareBookmarks(atB, atD), 0);
    EXPECT_GT(t.CompareBookmarks(atD, atB), 0);
    EXPECT_EQ(t.CompareBookmarks(atD, atD), 0);
    // A missing bookmark sorts after an existing one.
    EXPECT_EQ(t.CompareBookmarks(atD, {}), -1);
    EXPECT_EQ(t.CompareBookmarks({}, atD), 1);
    EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
    EXPECT_TRUE(t.BookmarkValid(atD));
    t.GotoBookmark(atD);
    EXPECT_EQ(Word(), "d");
    t.Last();
    EXPECT_EQ(Word(), "e");
    EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(NavigationTest, SwitchingTheIndexKeepsTheCurrentRecord)
{
    t.First();
    t.Next(); // b
    t.SetIndexName("ByNote");
    EXPECT_EQ(Word(), "b");
    t.Next();
    EXPECT_EQ(Word(), "a"); // notes run e d c b a for words a b c d e
    t.SetIndexFieldNames("Word");
    t.First();
    EXPECT_EQ(Word(), "a");
    EXPECT_EQ(CodeOf([&] { t.SetIndexName("NoSuchIndex"); }), tabula::err::InvalidIndexName);
}

TEST_F(NavigationTest, RangesNarrowTheRecords)
{
    t.SetRange({TVariant{std::string("b")}}, {TVariant{std::string("d")}});
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Word(), "b");
    t.Last();
    EXPECT_EQ(Word(), "d");
    t.CancelRange();
    EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(NavigationTest, SetKeyStateWritesOnlyIndexFields)
{
    t.SetKey();
    EXPECT_EQ(t.State(), dsSetKey);
    EXPECT_EQ(DatabaseErrorOf([&] { t.FieldByName("Note").SetAsString("x"); }),
              "Field 'Note' is not indexed and cannot be modified");
    t.FieldByName("Word").SetAsString("c");
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(Word(), "c");
    // Outside edit states nothing may be written.
    EXPECT_EQ(DatabaseErrorOf([&] { t.FieldByName("Note").SetAsString("x"); }), "Dataset not in edit or insert mode");
}

TEST(TabulaTableNames, PathInTableNameBecomesTheDatabase)
{
    TTabulaTable t;
    t.SetTableName("/tmp/somewhere/Dict.DAT");
    EXPECT_EQ(t.TableName(), "Dict.DAT");
    EXPECT_EQ(t.DatabaseName(), "/tmp/somewhere/");
    EXPECT_EQ(t.EngineVersion(), "2.04");
    t.SetEngineVersion("9.99");
    EXPECT_EQ(t.EngineVersion(), "2.04");
}
