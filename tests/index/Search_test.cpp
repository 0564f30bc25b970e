#include "index/Search.h"

#include <gtest/gtest.h>

#include <set>

#include "IndexTestSupport.h"

namespace tabula {
namespace {

using namespace tabula::test;

// Keys 10, 20, ..., 10 n as 5-byte integer keys, record number = value / 10.
struct TenKeys : testing::Test {
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree{*mf.file, def};
    TIndexSearch search{*mf.file, def, nullptr};
    int n = 0;

    void Fill(int count)
    {
        n = count;
        for (int i = 1; i <= count; ++i)
            tree.InsertKey(Key(i * 10).data(), i);
    }
    static std::vector<uint8_t> Key(int v)
    {
        std::vector<uint8_t> k(5);
        k[0] = 1;
        EncodeKeyInt32(v, k.data() + 1);
        return k;
    }
    int ValueAt(const TIndexPosition &pos) const { return pos.RecordNumber() * 10; }
};

TEST_F(TenKeys, NearestAboveEveryKeySetsEofAndBetweenTwoTakesTheGreater)
{
    Fill(1000); // several leaves
    TIndexPosition pos;
    EXPECT_FALSE(search.SeekKey(Key(10001).data(), true, pos, n));
    EXPECT_TRUE(pos.Eof);
    EXPECT_FALSE(pos.Bof);

    EXPECT_FALSE(search.SeekKey(Key(4445).data(), true, pos, n));
    EXPECT_FALSE(pos.Eof);
    EXPECT_EQ(ValueAt(pos), 4450);
    EXPECT_EQ(pos.Ordinal, 445);

    // The greater key can be the first of the next leaf.
    TPagePin root = mf.file->GetPage(nullptr, slot, mf.file->Root(slot));
    int firstLeaf = root->EntryKeys(1);
    root.Release();
    EXPECT_FALSE(search.SeekKey(Key(firstLeaf * 10 + 5).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), firstLeaf * 10 + 10);
    EXPECT_EQ(pos.Ordinal, firstLeaf + 1);

    EXPECT_TRUE(search.SeekKey(Key(10).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 1);
    EXPECT_FALSE(search.SeekKey(Key(1).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 1);
}

TEST_F(TenKeys, ExactSearchOfAnAbsentKeyLeavesThePositionAlone)
{
    Fill(50);
    TIndexPosition pos;
    ASSERT_TRUE(search.SeekKey(Key(200).data(), false, pos, n));
    EXPECT_FALSE(search.SeekKey(Key(205).data(), false, pos, n));
    EXPECT_EQ(ValueAt(pos), 200);
    EXPECT_EQ(pos.Ordinal, 20);
}

TEST_F(TenKeys, EmptyIndexLeavesTheCursorEmpty)
{
    TIndexPosition pos;
    pos.Bof = pos.Eof = false;
    EXPECT_FALSE(search.SeekKey(Key(5).data(), true, pos, 0));
    EXPECT_TRUE(pos.Bof && pos.Eof);
    EXPECT_EQ(pos.Ordinal, 0);
    EXPECT_EQ(search.OrdinalOfFirstNotBelow(Key(5).data()), 0);
    EXPECT_EQ(search.OrdinalOfLastNotAbove(Key(5).data()), 0);
}

TEST_F(TenKeys, RangeOrdinals)
{
    Fill(1000);
    struct Case { int from, to; int32_t first, last; };
    for (const Case &c : {Case{15, 45, 2, 4}, Case{10, 10000, 1, 1000}, Case{1, 5, 1, 0},
                          Case{10005, 20000, 0, 1000}, Case{41, 49, 5, 4}, Case{3710, 3710, 371, 371}}) {
        EXPECT_EQ(search.OrdinalOfFirstNotBelow(Key(c.from).data()), c.first) << c.from;
        EXPECT_EQ(search.OrdinalOfLastNotAbove(Key(c.to).data()), c.last) << c.to;
    }
}

TEST_F(TenKeys, BitmapModeMovesToTheNextSelectedThenThePrevious)
{
    Fill(1000);
    std::set<int32_t> selected{100, 101, 700};
    search.Selected = [&](int32_t r) { return selected.count(r) != 0; };
    TIndexPosition pos;
    EXPECT_FALSE(search.SeekKey(Key(1020).data(), true, pos, n)) << "record 102 is not selected";
    EXPECT_EQ(pos.RecordNumber(), 700);
    EXPECT_FALSE(pos.Eof);
    EXPECT_EQ(pos.Ordinal, 700);
    EXPECT_TRUE(search.SeekKey(Key(1010).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 101);

    EXPECT_FALSE(search.SeekKey(Key(7010).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 700) << "none follows: back to the previous selected";
    EXPECT_TRUE(pos.Eof);

    ASSERT_TRUE(search.MoveToOrdinal(500, pos));
    EXPECT_EQ(pos.RecordNumber(), 700);
    ASSERT_TRUE(search.MoveToOrdinal(900, pos));
    EXPECT_EQ(pos.RecordNumber(), 700);
    EXPECT_TRUE(pos.Eof);

    selected.clear();
    EXPECT_FALSE(search.SeekKey(Key(1020).data(), true, pos, n));
    EXPECT_TRUE(pos.Bof && pos.Eof) << "nothing selected at all: empty";
    EXPECT_FALSE(search.MoveToOrdinal(3, pos));
}

TEST_F(TenKeys, SeekWithARange)
{
    Fill(1000);
    auto start = Key(2000), end = Key(3000);
    TIndexRange range;
    range.Active = true;
    range.StartKey = start.data();
    range.EndKey = end.data();
    range.First = search.OrdinalOfFirstNotBelow(start.data());
    range.Last = search.OrdinalOfLastNotAbove(end.data());
    ASSERT_EQ(range.First, 200);
    ASSERT_EQ(range.Last, 300);
    search.Range = &range;
    TIndexPosition pos;
    EXPECT_FALSE(search.SeekKey(Key(5).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 2000) << "before the range: its first key";
    EXPECT_FALSE(search.SeekKey(Key(9000).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 3000) << "after the range: its last key";
    EXPECT_TRUE(search.SeekKey(Key(2500).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 250);
    EXPECT_FALSE(search.SeekKey(Key(2505).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 2510);

    std::set<int32_t> selected{150, 250, 260, 400};
    search.Selected = [&](int32_t r) { return selected.count(r) != 0; };
    EXPECT_FALSE(search.SeekKey(Key(2505).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 260);
    EXPECT_FALSE(search.SeekKey(Key(2605).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 260) << "record 400 lies beyond the range end";
    EXPECT_TRUE(pos.Eof);
    EXPECT_FALSE(search.SeekKey(Key(5).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 250) << "first selected key of the range";
}

TEST_F(TenKeys, WalkingTheLeafChainVisitsEveryKeyInOrder)
{
    Fill(2000);
    for (bool forward : {true, false}) {
        TIndexPosition pos;
        ASSERT_TRUE(search.MoveToOrdinal(forward ? 1 : n, pos));
        int expected = forward ? 10 : n * 10;
        int visited = 0;
        for (;;) {
            ASSERT_EQ(ValueAt(pos), expected);
            ASSERT_EQ(pos.Ordinal, expected / 10);
            ++visited;
            expected += forward ? 10 : -10;
            if (forward ? pos.Image.Position < pos.Image.Count() : pos.Image.Position > 1) {
                pos.Image.Position += forward ? 1 : -1;
                pos.Ordinal += forward ? 1 : -1;
                continue;
            }
            TLeafMove move = search.MoveToNeighbourLeaf(pos, forward);
            if (move == TLeafMove::AtEnd)
                break;
            ASSERT_EQ(move, TLeafMove::Moved);
        }
        EXPECT_EQ(visited, n);
    }
    // A neighbour read from the disk asks the cursor first.
    mf.Flush();
    mf.file->DiscardPages(true);
    FakeCursor cursor;
    cursor.changes = 1;
    TIndexSearch watched(*mf.file, def, &cursor);
    TIndexPosition pos;
    ASSERT_TRUE(watched.MoveToOrdinal(1, pos));
    EXPECT_EQ(watched.Restarts(), 1);
    mf.file->DiscardPages(true);
    cursor.changes = 1;
    EXPECT_EQ(watched.MoveToNeighbourLeaf(pos, true), TLeafMove::Restart);
}

} // namespace
} // namespace tabula
