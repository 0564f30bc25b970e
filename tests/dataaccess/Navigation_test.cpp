/*
 * Checks the framework's TDataSet through the in-memory dataset: moving the cursor, the row window
 * of an attached grid link, bookmarks, refresh, and Locate and Lookup. The Navigation fixture only
 * fills rows, so its tests open the dataset themselves; Locating also opens it and parks on record
 * 5, so that a search which moves the cursor can be told from one that doesn't. Rows must be added
 * before opening, because AddRow insists on a closed dataset.
 */
#include <gtest/gtest.h>

#include "dataaccess/DataConsts.h"
#include "dataaccess/DataSource.h"
#include "dataaccess/TestSupport.h"

using namespace platform;
using namespace testdata;
using Strings = std::vector<std::string>;

namespace {

// A control that shows several rows, like a grid.
class GridLink : public TDataLink {
public:
    // Field reads follow the link's active record, so each window row is made active in turn. The
    // saved index is restored, otherwise the assertions on ActiveRecord() that follow would see
    // the last row.
    Strings Rows()
    {
        Strings out;
        const int saved = ActiveRecord();
        for (int i = 0; i < RecordCount(); ++i) {
            SetActiveRecord(i);
            out.push_back(DataSet()->FieldByName("Word").AsString());
        }
        SetActiveRecord(saved);
        return out;
    }
};

class Navigation : public DictFixture {
protected:
    // Added out of order on purpose: the dataset sorts them, so a to g become records 1 to 7.
    void SetUp() override { Fill({"e", "b", "g", "a", "d", "c", "f"}); }
};

TEST_F(Navigation, FirstLastNextPriorAndTheEnds)
{
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(Word(), "a");
    // Moving before the first record stays on it and keeps Bof set.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(Word(), "a");
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(Word(), "g");
    EXPECT_EQ(ds.RecNo(), 7);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(Word(), "g");
    // Next at the end left g current, so a single Prior reaches f and clears Eof.
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(Word(), "f");
    EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(Navigation, WalkingBothWaysThroughASmallWindowVisitsEveryRecordOnce)
{
    // Windows of one row, fewer rows than the data, exactly as many, and more than there are.
    for (int window : {1, 3, 7, 20}) {
        TMemDataSet d{DictDefs()};
        for (const char *w : {"e", "b", "g", "a", "d", "c", "f"})
            d.AddRow({std::string(w)});
        // The source and grid are declared after d, so they are destroyed before it.
        TDataSource source(&d);
        GridLink grid;
        grid.SetDataSource(&source);
        grid.SetBufferCount(window);
        d.Open();
        Strings forward, backward;
        // Eof must turn true only when Next finds nothing after g; if it did so on arriving at g,
        // that word would be missing from the list. The backward walk asks the same of Bof.
        for (d.First(); !d.Eof(); d.Next())
            forward.push_back(d.FieldByName("Word").AsString());
        for (d.Last(); !d.Bof(); d.Prior())
            backward.push_back(d.FieldByName("Word").AsString());
        EXPECT_EQ(forward, (Strings{"a", "b", "c", "d", "e", "f", "g"})) << window;
        EXPECT_EQ(backward, (Strings{"g", "f", "e", "d", "c", "b", "a"})) << window;
    }
}

TEST_F(Navigation, MoveByReportsHowFarItGotAndRecNoFollows)
{
    ds.Open();
    struct Step {
        int distance, moved, recNo;
        bool bof, eof;
    };
    // Each step starts where the previous one ended: 1 + 3 = 4, then 10 is cut to 3 at record 7,
    // -2 gives 5, and -10 is cut to -4 at record 1. A move by 0 keeps Bof as it was.
    const Step steps[] = {
        {3, 3, 4, false, false},   {10, 3, 7, false, true}, {-2, -2, 5, false, false},
        {-10, -4, 1, true, false}, {0, 0, 1, true, false},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(ds.MoveBy(s.distance), s.moved) << s.distance;
        EXPECT_EQ(ds.RecNo(), s.recNo) << s.distance;
        EXPECT_EQ(ds.Bof(), s.bof) << s.distance;
        EXPECT_EQ(ds.Eof(), s.eof) << s.distance;
    }
    ds.SetRecNo(6);
    EXPECT_EQ(Word(), "f");
}

TEST_F(Navigation, AGridWindowKeepsTheCurrentRowVisibleAndFilled)
{
    TDataSource source(&ds);
    GridLink grid;
    grid.SetDataSource(&source);
    grid.SetBufferCount(3);
    ds.Open();
    // Opening puts the first record at the top of the window.
    EXPECT_EQ(grid.Rows(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(grid.ActiveRecord(), 0);
    // The window scrolls only as far as needed, so e becomes its bottom row.
    ds.MoveBy(4); // e
    EXPECT_EQ(grid.Rows(), (Strings{"c", "d", "e"}));
    EXPECT_EQ(grid.ActiveRecord(), 2);
    // d is already visible, so only the active index changes.
    ds.MoveBy(-1);
    EXPECT_EQ(grid.ActiveRecord(), 1);
    ds.Last();
    EXPECT_EQ(grid.Rows(), (Strings{"e", "f", "g"}));
    EXPECT_EQ(grid.ActiveRecord(), 2);
    // Growing the window while open fills it around the current record.
    grid.SetBufferCount(5);
    EXPECT_EQ(grid.Rows(), (Strings{"c", "d", "e", "f", "g"}));
    EXPECT_EQ(Word(), "g");
    // Shrinking drops rows from the top here, because the current record g has to stay visible.
    grid.SetBufferCount(2);
    EXPECT_EQ(grid.Rows(), (Strings{"f", "g"}));
    EXPECT_EQ(Word(), "g");
    // An append shows the new row in the window, after the last record.
    ds.Append();
    // The window still holds two rows: f scrolled out to make room for the blank new one.
    EXPECT_EQ(grid.RecordCount(), 2);
    EXPECT_EQ(grid.Rows(), (Strings{"g", ""}));
    ds.Cancel();
    EXPECT_EQ(Word(), "g");
}

TEST_F(Navigation, BookmarksReturnToTheirRecordAndCompareWithMissingOnesLast)
{
    ds.Open();
    ds.MoveBy(2);
    // Taken on the third record; after the jump to the end it has to lead back to c.
    const TBookmark c = ds.Bookmark();
    ds.Last();
    const TBookmark g = ds.Bookmark();
    ds.GotoBookmark(c);
    EXPECT_EQ(Word(), "c");
    EXPECT_TRUE(ds.BookmarkValid(g));
    EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
    // An empty bookmark sorts after a real one, and two empty ones are equal.
    EXPECT_EQ(ds.CompareBookmarks(c, {}), -1);
    EXPECT_EQ(ds.CompareBookmarks({}, c), 1);

    ds.Append(); // a new record has no bookmark of its own yet
    EXPECT_TRUE(ds.Bookmark().empty());
    ds.Cancel();

    ds.GotoBookmark(g);
    // Bookmarks carry the row's id, so g's matches nothing once the row is gone.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(g));
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
    try {
        ds.GotoBookmark(g);
        ADD_FAILURE() << "went to a deleted record";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Record not found");
    }
}

TEST_F(Navigation, RefreshKeepsThePosition)
{
    ds.Open();
    ds.MoveBy(3);
    // The cursor is on the fourth record and has to be there again after the reload.
    ds.Refresh();
    EXPECT_EQ(Word(), "d");
}

class Locating : public DictFixture {
protected:
    void SetUp() override
    {
        // Fill stores each word's length as its Count: abbey and zebra get 5, ABC and aBd get 3.
        Fill({"b", "abbey", "Abacus", "aBd", "ABC", "zebra", "\xE0propos"});
        // The one row with a null Count, for the search by null.
        ds.AddRow({std::string("nocount"), std::monostate{}});
        ds.Open();
        // Record 5 is b, with records on both sides, so searches have to find matches before the
        // cursor as well.
        ds.SetRecNo(5);
    }
    // Byte order: ABC, Abacus, aBd, abbey, b, nocount, zebra, \xE0propos.
};

TEST_F(Locating, OptionsDecideLetterCaseAndPrefixMatching)
{
    struct Case {
        std::string value;
        TLocateOptions options;
        const char *found; // nullptr: not found
    };
    // For "ab" as a prefix, ignoring case accepts ABC, the first record, while exact case passes
    // over ABC, Abacus and aBd to reach abbey. Without the prefix option no whole word equals it.
    // An empty prefix fits every word, so the first record wins.
    const Case cases[] = {
        // Byte order puts ABC before Abacus before aBd before abbey.
        {"ab", loCaseInsensitivePartialKey, "ABC"},
        {"ab", loPartialKey, "abbey"},
        {"ab", loCaseInsensitive, nullptr},
        {"aBD", loCaseInsensitive, "aBd"},
        {"abc", loNone, nullptr},
        {"ABC", loNone, "ABC"},
        {"zebras", loPartialKey, nullptr},                   // a value longer than the word is no prefix of it
        {"\xC0", loCaseInsensitivePartialKey, "\xE0propos"}, // windows-1252 letters fold too
        {"", loPartialKey, "ABC"},
    };
    for (const Case &c : cases) {
        // Back to b before each case, so one result cannot influence the next.
        ds.SetRecNo(5);
        ASSERT_EQ(Word(), "b");
        const bool found = ds.Locate("Word", c.value, c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.value;
        EXPECT_EQ(Word(), c.found ? c.found : "b") << c.value; // not found: stays put
    }
}

TEST_F(Locating, SeveralFieldsNullsAndNumbersMatchByValue)
{
    // zebra has Count 5 too; the earlier record in key order is the one found.
    EXPECT_TRUE(ds.Locate("Count", TVariant{int64_t(5)}, loNone));
    EXPECT_EQ(Word(), "abbey");
    // ABC shares the Count 3, so both fields are needed to settle on aBd. With 4 the word alone
    // matches, which is not enough.
    EXPECT_TRUE(ds.Locate("Word;Count", {std::string("aBd"), int64_t(3)}, loNone));
    EXPECT_EQ(Word(), "aBd");
    EXPECT_FALSE(ds.Locate("Word;Count", {std::string("aBd"), int64_t(4)}, loNone));
    // A default TVariant is null and matches only a null field, here nocount's.
    EXPECT_TRUE(ds.Locate("Count", TVariant{}, loNone));
    EXPECT_EQ(Word(), "nocount");
    // Two field names with one value are refused with an error, as is an unknown field name;
    // neither counts as simply not found.
    EXPECT_THROW(ds.Locate("Word;Count", std::vector<TVariant>{std::string("b")}, loNone), EDatabaseError);
    EXPECT_THROW(ds.Locate("Nope", TVariant{std::string("b")}, loNone), EDatabaseError);
}

TEST_F(Locating, LocateFiresScrollEventsOnlyWhenFoundAndPostsAPendingEditFirst)
{
    // The dataset was opened in SetUp, so no opening events enter the log.
    TrackEvents(ds, log);
    ds.Locate("Word", std::string("none"), loNone);
    EXPECT_EQ(log, (Strings{"BeforeScroll"}));
    log.clear();
    ds.Edit();
    ds.FieldByName("Word").SetAsString("zebu");
    // Drops the events of entering edit mode, leaving only what Locate itself causes.
    log.clear();
    EXPECT_TRUE(ds.Locate("Word", std::string("ABC"), loNone));
    // The pending edit is posted after BeforeScroll, and AfterScroll comes last, once the record
    // was found.
    EXPECT_EQ(log, (Strings{"BeforeScroll", "BeforePost", "AfterPost", "AfterScroll"}));
    // The post turned b into zebu, which moved behind zebra because r sorts before u.
    EXPECT_EQ(ds.KeysInOrder(), (Strings{"ABC", "Abacus", "aBd", "abbey", "nocount", "zebra", "zebu", "\xE0propos"}));
}

TEST_F(Locating, LookupAnswersWithoutMoving)
{
    // Results come in the order of the requested field list, not the order of the record.
    auto values = ds.Lookup("Word", {std::string("aBd")}, "Count;Word");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::get<int64_t>(values[0]), 3);
    EXPECT_EQ(std::get<std::string>(values[1]), "aBd");
    EXPECT_EQ(Word(), "b");
    values = ds.Lookup("Word", {std::string("missing")}, "Count");
    // A failed lookup still yields an entry for the requested field, holding null; at() would
    // throw on an empty result.
    EXPECT_TRUE(VarIsNull(values.at(0)));
    // Had the search left the underlying cursor elsewhere, Next would not give b's neighbour
    // nocount.
    ds.Next(); // the cursor came back to the current record
    EXPECT_EQ(Word(), "nocount");
}

} // namespace
