// Cursor navigation: positions at the ends, order in both directions,
// counts and record numbers, moves by ordinal, bookmarks, and what one
// cursor sees of another's inserts.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "CursorTestSupport.h"
#include "TempDir.h"

using namespace cursortest;

namespace {

// Returns n different words of 1 to 12 lower-case letters, the same ones for the same seed and
// standard library. The set drops repeats, so the loop runs until n distinct words exist. It also
// sorts them, hence the shuffle: without it every table would be filled in key order and the order
// tests would prove little.
std::vector<std::string> RandomWords(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::set<std::string> words;
    // Both bounds are included, so lengths 1 and 12 and the letters 'a' and 'z' can occur.
    std::uniform_int_distribution<int> len(1, 12), ch('a', 'z');
    while (words.size() < n) {
        std::string w(size_t(len(rng)), ' ');
        for (char &c : w)
            c = char(ch(rng));
        words.insert(w);
    }
    std::vector<std::string> out(words.begin(), words.end());
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// Takes its argument by value, so the caller's insertion order is untouched. Plain byte order is
// what the index is expected to give for these lower-case words.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(DataCursorNavigation, EmptyTableStandsOnNothing)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    // Filled with a non-zero pattern so that the all-zero check below proves that the failed reads
    // cleared the buffer.
    std::vector<uint8_t> buf(c.RecordSize(), 0xAA);
    c.First();
    EXPECT_TRUE(c.Bof());
    EXPECT_TRUE(c.Eof());
    EXPECT_EQ(c.GetNext(buf.data()), err::EndOfFile);
    EXPECT_EQ(c.GetPrior(buf.data()), err::BeginningOfFile);
    // With no records the code is NoCurrentRecord. In a filled table the same call after First
    // gives BeginningOfFile.
    EXPECT_EQ(c.GetCurrent(buf.data()), err::NoCurrentRecord);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(c.RecordCount(), 0);
    EXPECT_EQ(c.RecordNumber(), 0);
    c.Last();
    EXPECT_TRUE(c.Bof() && c.Eof());

    // Emptied again after records came and went, it stands on nothing too.
    for (const char *w : {"ant", "bee"})
        Insert(c, w);
    c.Last();
    EXPECT_TRUE(c.Eof() && !c.Bof());
    // First stands before the first record, so GetNext is needed to step onto it and to fill buf
    // for the delete.
    while (c.RecordCount() > 0) {
        c.First();
        ASSERT_EQ(c.GetNext(buf.data()), 0);
        c.DeleteRecord(buf.data(), true);
    }
    c.Last();
    EXPECT_TRUE(c.Bof() && c.Eof());
    EXPECT_EQ(c.GetPrior(buf.data()), err::BeginningOfFile);
}

// First and Last stand outside the records, one before and one after them. There GetCurrent fails
// with the code of that end, and a single step inwards gives the first or last word.
TEST(DataCursorNavigation, WalksInKeyOrderBothWays)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    const std::vector<std::string> words = RandomWords(600, 7);
    for (const auto &w : words)
        Insert(c, w);
    const std::vector<std::string> sorted = Sorted(words);

    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    EXPECT_TRUE(c.Bof());
    EXPECT_EQ(c.GetCurrent(buf.data()), err::BeginningOfFile);
    ASSERT_EQ(c.GetNext(buf.data()), 0);
    EXPECT_EQ(WordOf(c, buf.data()), sorted.front());
    c.Last();
    EXPECT_EQ(c.GetCurrent(buf.data()), err::EndOfFile);
    ASSERT_EQ(c.GetPrior(buf.data()), 0);
    EXPECT_EQ(WordOf(c, buf.data()), sorted.back());

    EXPECT_EQ(Walk(c), sorted);
    // Past the end the cursor stays at EOF; one step back is the last word.
    EXPECT_EQ(c.GetNext(buf.data()), err::EndOfFile);
    ASSERT_EQ(c.GetPrior(buf.data()), 0);
    EXPECT_EQ(WordOf(c, buf.data()), sorted.back());
    std::vector<std::string> back = WalkBack(c);
    // The backward walk is turned round so that it can be compared with the same sorted list.
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, sorted);
    // The backward walk ended before the first record. Another step back is refused and leaves the
    // cursor there, so the next step forward gives the first word.
    EXPECT_EQ(c.GetPrior(buf.data()), err::BeginningOfFile);
    ASSERT_EQ(c.GetNext(buf.data()), 0);
    EXPECT_EQ(WordOf(c, buf.data()), sorted.front());
    c.Last();
    EXPECT_EQ(c.GetNext(buf.data()), err::EndOfFile);
    ASSERT_EQ(c.GetPrior(buf.data()), 0);
    EXPECT_EQ(WordOf(c, buf.data()), sorted.back());
}

// After 150 steps from the start the cursor must know that it is on record 150 of 400 without
// touching the data file.
TEST(DataCursorNavigation, CountsAndNumbersComeWithoutReadingRecords)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    const std::vector<std::string> words = RandomWords(400, 11);
    for (const auto &w : words)
        Insert(c, w);
    c.First();
    std::vector<uint8_t> buf(c.RecordSize());
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(c.GetNext(buf.data()), 0);
    // Sampled after the stepping, which does read records. Requests and cache hits are both
    // compared, so a read answered from the cache would show too.
    const uint32_t readsBefore = c.Table()->DataFile().CacheStats().ReadRequests;
    const uint32_t hitsBefore = c.Table()->DataFile().CacheStats().CacheHits;
    EXPECT_EQ(c.RecordCount(), 400);
    EXPECT_EQ(c.RecordNumber(), 150);
    EXPECT_EQ(c.Table()->DataFile().CacheStats().ReadRequests, readsBefore);
    EXPECT_EQ(c.Table()->DataFile().CacheStats().CacheHits, hitsBefore);
}

// Ordinals count from 1, so ordinal n is sorted[n - 1]. The values just outside are valid moves as
// well: 0 goes to the beginning and 10001, one past the count, to the end.
TEST(DataCursorNavigation, MoveToOrdinalReachesEveryPosition)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    const std::vector<std::string> words = RandomWords(10000, 3);
    for (const auto &w : words)
        Insert(c, w);
    const std::vector<std::string> sorted = Sorted(words);
    ASSERT_EQ(c.RecordCount(), 10000);
    std::vector<uint8_t> buf(c.RecordSize());
    for (int32_t n = 1; n <= 10000; ++n) {
        c.MoveToOrdinal(n);
        ASSERT_EQ(c.RecordNumber(), n);
        ASSERT_EQ(c.GetCurrent(buf.data()), 0);
        ASSERT_EQ(WordOf(c, buf.data()), sorted[size_t(n - 1)]) << n;
    }
    c.MoveToOrdinal(0);
    EXPECT_TRUE(c.Bof());
    c.MoveToOrdinal(10001);
    EXPECT_TRUE(c.Eof());
}

// In key order the words are alpha, bravo, charlie, delta, echo. Two steps from First reach bravo
// at position 2, and two more reach delta at position 4. Comparing bookmarks gives -1, 1 or 0 by
// that order.
TEST(DataCursorNavigation, BookmarksCompareAndReturn)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const char *w : {"delta", "alpha", "echo", "bravo", "charlie"})
        Insert(c, w);
    ASSERT_EQ(c.BookmarkSize(), 52);
    std::vector<uint8_t> b1(c.BookmarkSize()), b2(c.BookmarkSize()), buf(c.RecordSize());
    c.First();
    c.GetNext(buf.data());
    c.GetNext(buf.data());
    c.GetBookmark(b1.data()); // bravo
    c.GetNext(buf.data());
    c.GetNext(buf.data());
    c.GetBookmark(b2.data()); // delta
    EXPECT_EQ(c.CompareBookmarks(b1.data(), b2.data()), -1);
    EXPECT_EQ(c.CompareBookmarks(b2.data(), b1.data()), 1);
    EXPECT_EQ(c.CompareBookmarks(b1.data(), b1.data()), 0);

    EXPECT_TRUE(c.GotoBookmark(b1.data(), false));
    EXPECT_EQ(CurrentWord(c), "bravo");
    EXPECT_EQ(c.RecordNumber(), 2);

    // A bookmark of a record deleted since: not found exactly, nearest lands
    // on the record that followed it.
    c.GotoBookmark(b2.data(), false);
    c.GetCurrent(buf.data());
    c.DeleteRecord(buf.data(), true);
    EXPECT_FALSE(c.GotoBookmark(b2.data(), false));
    EXPECT_EQ(CurrentWord(c), "echo");
    // Passing true accepts the nearest record, so the call succeeds although "delta" is gone.
    EXPECT_TRUE(c.GotoBookmark(b2.data(), true));
}

TEST(DataCursorNavigation, SharedCursorSeesAnotherCursorsInsertAtItsNextStep)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &a = env.Open("Dict", false);
    TDataCursor &b = env.Open("Dict", false);
    // Both cursors work on one open table, which is how an insert through one becomes known to the
    // other.
    ASSERT_EQ(a.Table(), b.Table());
    for (const char *w : {"kilo", "lima", "mike"})
        Insert(a, w);
    EXPECT_EQ(b.RecordCount(), 3);
    EXPECT_EQ(Walk(b), (std::vector<std::string>{"kilo", "lima", "mike"}));
    // Puts b before "kilo" first; "juliett" then sorts ahead of the record b would have reached
    // next.
    b.First();
    Insert(a, "juliett");
    // The shared counters moved: b's next step resets and finds the new
    // first word, with the new count.
    std::vector<uint8_t> buf(b.RecordSize());
    ASSERT_EQ(b.GetNext(buf.data()), 0);
    EXPECT_EQ(WordOf(b, buf.data()), "juliett");
    EXPECT_EQ(b.RecordCount(), 4);
}

TEST(DataCursorNavigation, ReadAheadFollowsRunsOfRecordNumbers)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    // Inserted in key order: key order and record order agree.
    for (int i = 0; i < 50; ++i)
        Insert(c, "w" + std::to_string(100 + i));
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    ASSERT_EQ(c.GetNext(buf.data()), 0);
    EXPECT_EQ(c.ReadAheadEstimate(TReadDirection::Forward), 50u);
    // Nothing lies before the first record, so the backward run is that record alone.
    EXPECT_EQ(c.ReadAheadEstimate(TReadDirection::Backward), 1u);
    // A word that sorts first but was added last breaks the run.
    Insert(c, "a");
    c.First();
    c.GetNext(buf.data());
    // "a" is record 51 and the next key, "w100", is record 1, so the run ends at once. One step
    // further on, records 1 to 50 follow each other again and the estimate is back at 50.
    EXPECT_EQ(c.ReadAheadEstimate(TReadDirection::Forward), 1u);
    c.GetNext(buf.data());
    EXPECT_EQ(c.ReadAheadEstimate(TReadDirection::Forward), 50u);
}
