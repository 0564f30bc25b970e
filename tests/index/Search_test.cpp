/*
 * Searches a small tree held by a memory index file and checks where each search leaves its
 * position. A position carries the record number, the ordinal in the whole index, the Bof and Eof
 * flags and a copy of its leaf, along which a caller can step before it asks for the neighbour. An
 * optional key range and an optional selection of records narrow what the searches may land on.
 * Further tests damage pages between filling and searching, or let a cursor report changes while
 * pages are read, to see searches fail or start again.
 */
#include "index/Search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "IndexTestSupport.h"

namespace tabula {
namespace {

using namespace tabula::test;

// Keys 10, 20, ..., 10 n as 5-byte integer keys, record number = value / 10.
struct TenKeyTree {
    // The members are built in this order, and it matters: the definition needs the slot, and tree
    // and search are both made from the file and the definition. The struct stands apart from the
    // fixture so that the damage test can make a fresh tree for each case.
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
    // A key is a leading byte 1 and the encoded integer in the four bytes after it, which together
    // fill the 5 bytes the slot was defined with.
    static std::vector<uint8_t> Key(int v)
    {
        std::vector<uint8_t> k(5);
        k[0] = 1;
        EncodeKeyInt32(v, k.data() + 1);
        return k;
    }
    // Works from the record number and not from the key bytes, so it holds only for keys that Fill
    // put in.
    int ValueAt(const TIndexPosition &pos) const { return pos.RecordNumber() * 10; }
};

struct TenKeys : testing::Test, TenKeyTree {};

TEST_F(TenKeys, NearestAboveEveryKeySetsEofAndBetweenTwoTakesTheGreater)
{
    Fill(1000); // several leaves
    TIndexPosition pos;
    // The result is true only for an equal key. A nearest search that returns false may still have
    // moved the position, so the flags and the ordinal have to be looked at as well.
    EXPECT_FALSE(search.SeekKey(Key(10001).data(), true, pos, n));
    EXPECT_TRUE(pos.Eof);
    EXPECT_FALSE(pos.Bof);

    EXPECT_FALSE(search.SeekKey(Key(4445).data(), true, pos, n));
    EXPECT_FALSE(pos.Eof);
    EXPECT_EQ(ValueAt(pos), 4450);
    EXPECT_EQ(pos.Ordinal, 445);

    // The greater key can be the first of the next leaf.
    TPagePin root = mf.file->GetPage(nullptr, slot, mf.file->Root(slot));
    // The root's count for its first child is the number of keys in the first leaf. The key sought
    // next lies between the last of that leaf and the first of the second, so the answer is on
    // another leaf than the one where the smaller keys end.
    int firstLeaf = root->EntryKeys(1);
    root.Release();
    EXPECT_FALSE(search.SeekKey(Key(firstLeaf * 10 + 5).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), firstLeaf * 10 + 10);
    EXPECT_EQ(pos.Ordinal, firstLeaf + 1);

    EXPECT_TRUE(search.SeekKey(Key(10).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 1);
    // Below the first key the greater one is simply the first.
    EXPECT_FALSE(search.SeekKey(Key(1).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 1);
}

TEST_F(TenKeys, ExactSearchOfAnAbsentKeyLeavesThePositionAlone)
{
    Fill(50);
    TIndexPosition pos;
    // The false asks for an exact search. Key 200 sets a known position first, so that the failed
    // search for 205 has something to leave alone.
    ASSERT_TRUE(search.SeekKey(Key(200).data(), false, pos, n));
    EXPECT_FALSE(search.SeekKey(Key(205).data(), false, pos, n));
    EXPECT_EQ(ValueAt(pos), 200);
    EXPECT_EQ(pos.Ordinal, 20);
}

TEST_F(TenKeys, EmptyIndexLeavesTheCursorEmpty)
{
    TIndexPosition pos;
    // Both flags start false to show that the search itself sets them. Bof and Eof together mean
    // there is no entry to stand on.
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
    struct Case {
        int from, to;
        int32_t first, last;
    };
    // An empty range shows as a last ordinal below the first: 41 to 49 gives 5 and 4. When no key
    // reaches the lower bound the first ordinal is 0, as for 10005, and that has to be handled
    // apart, since 1000 - 0 + 1 would count 1001 keys.
    for (const Case &c : {Case{15, 45, 2, 4}, Case{10, 10000, 1, 1000}, Case{1, 5, 1, 0}, Case{10005, 20000, 0, 1000},
                          Case{41, 49, 5, 4}, Case{3710, 3710, 371, 371}}) {
        EXPECT_EQ(search.OrdinalOfFirstNotBelow(Key(c.from).data()), c.first) << c.from;
        EXPECT_EQ(search.OrdinalOfLastNotAbove(Key(c.to).data()), c.last) << c.to;
    }
}

TEST_F(TenKeys, BitmapModeMovesToTheNextSelectedThenThePrevious)
{
    Fill(1000);
    std::set<int32_t> selected{100, 101, 700};
    // The set is captured by reference, so clearing it further down changes what this same search
    // accepts.
    search.Selected = [&](int32_t r) { return selected.count(r) != 0; };
    TIndexPosition pos;
    EXPECT_FALSE(search.SeekKey(Key(1020).data(), true, pos, n)) << "record 102 is not selected";
    EXPECT_EQ(pos.RecordNumber(), 700);
    EXPECT_FALSE(pos.Eof);
    EXPECT_EQ(pos.Ordinal, 700);
    EXPECT_TRUE(search.SeekKey(Key(1010).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 101);

    // Record 701 has the key but is not selected, and neither is any after it. The search turns
    // back to 700 and sets Eof to tell that the greater side was empty.
    EXPECT_FALSE(search.SeekKey(Key(7010).data(), true, pos, n));
    EXPECT_EQ(pos.RecordNumber(), 700) << "none follows: back to the previous selected";
    EXPECT_TRUE(pos.Eof);

    // An ordinal still counts all keys, not just the selected ones. From 500 the next selected is
    // 700; from 900 there is none, so it goes back as a seek does.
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
    // The range takes bare pointers to the key bytes, so both vectors are kept in variables that
    // outlive the searches.
    auto start = Key(2000), end = Key(3000);
    TIndexRange range;
    range.Active = true;
    range.StartKey = start.data();
    range.EndKey = end.data();
    ASSERT_EQ(search.OrdinalOfFirstNotBelow(start.data()), 200);
    ASSERT_EQ(search.OrdinalOfLastNotAbove(end.data()), 300);
    search.Range = range;
    TIndexPosition pos;
    // Both ends belong to the range. A nearest search from outside is brought to the closer end,
    // and still returns false because the key itself was not met.
    EXPECT_FALSE(search.SeekKey(Key(5).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 2000) << "before the range: its first key";
    EXPECT_FALSE(search.SeekKey(Key(9000).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 3000) << "after the range: its last key";
    EXPECT_TRUE(search.SeekKey(Key(2500).data(), true, pos, n));
    EXPECT_EQ(pos.Ordinal, 250);
    EXPECT_FALSE(search.SeekKey(Key(2505).data(), true, pos, n));
    EXPECT_EQ(ValueAt(pos), 2510);
    // Outside the range no key is equal: an exact search stays where it is.
    for (int outside : {5, 1990, 3010, 9000}) {
        EXPECT_FALSE(search.SeekKey(Key(outside).data(), false, pos, n)) << outside;
        EXPECT_EQ(ValueAt(pos), 2510) << outside;
    }

    // Only 250 and 260 are both selected and within ordinals 200 to 300. Records 150 and 400 would
    // be found if the selection were followed without regard to the range.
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

TEST_F(TenKeys, StepsVisitTheSelectedKeysOfTheRangeInOrder)
{
    Fill(2000);
    std::vector<int32_t> expected; // records, which are also the ordinals
    // The multiples of 7 from 300 to 1500 run from 301 to 1498, the two ends expected after the
    // walks.
    for (int32_t r = 300; r <= 1500; ++r)
        if (r % 7 == 0)
            expected.push_back(r);
    auto start = Key(3000), end = Key(15000);
    search.Range = {true, start.data(), end.data()};
    search.Selected = [](int32_t r) { return r % 7 == 0; };

    for (bool forward : {true, false}) {
        TIndexPosition pos;
        ASSERT_TRUE(forward ? search.SeekFirst(pos) : search.SeekLast(pos));
        std::vector<int32_t> walked;
        // Starting with Moved lets the loop record the key that SeekFirst or SeekLast found before
        // it takes the first step.
        TLeafMove move = TLeafMove::Moved;
        for (; move == TLeafMove::Moved; move = search.StepSelected(pos, forward)) {
            ASSERT_EQ(pos.Ordinal, pos.RecordNumber());
            walked.push_back(pos.RecordNumber());
        }
        EXPECT_EQ(move, TLeafMove::AtEnd);
        EXPECT_EQ(pos.RecordNumber(), forward ? 1498 : 301) << "the end leaves the position on the last key";
        if (!forward)
            std::reverse(walked.begin(), walked.end());
        EXPECT_EQ(walked, expected);
    }

    // Without range and selection: the ends of the index.
    TIndexSearch plain(*mf.file, def, nullptr);
    TIndexPosition pos;
    ASSERT_TRUE(plain.SeekLast(pos));
    EXPECT_EQ(pos.Ordinal, 2000);
    EXPECT_EQ(plain.StepSelected(pos, true), TLeafMove::AtEnd);
    ASSERT_TRUE(plain.SeekFirst(pos));
    EXPECT_EQ(ValueAt(pos), 10);
    search.Selected = [](int32_t) { return false; };
    EXPECT_FALSE(search.SeekFirst(pos));
    EXPECT_TRUE(pos.Bof && pos.Eof);
}

// Damage the searches meet on the way: counts that do not add up to the
// leaves below them, a root on the free list, a leaf chain in a ring that
// is consistent both ways, so that each single hop looks sound.
TEST(SearchDamage, BadCountsAndLeafRingsGiveIndexCorrupt)
{
    // Joins the last leaf to the first in both directions. The counts in the root stay right, so
    // only the walk along the leaves can meet the damage.
    auto ring = [](TenKeyTree &t, TPage &root) {
        TPagePin first = t.mf.file->GetPage(nullptr, t.slot, root.Ref(1));
        TPagePin last = t.mf.file->GetPage(nullptr, t.slot, root.Ref(root.Count()));
        last->SetNextPage(first->Offset());
        first->SetPrevPage(last->Offset());
    };
    struct Case {
        const char *name;
        std::function<void(TenKeyTree &, TPage &root)> damage;
        // Gets the true number of keys in the first leaf, taken before the damage, to aim just
        // beyond it.
        std::function<void(TenKeyTree &, TIndexPosition &, int32_t firstLeafKeys)> use;
    };
    // In the first case, if the leaf holds 400 keys the root claims 405, and ordinal 403 leads
    // into a leaf that has no such entry.
    const std::vector<Case> cases = {
        {"count above the leaf's keys", [](TenKeyTree &, TPage &root) { root.SetEntryKeys(1, root.EntryKeys(1) + 5); },
         [](TenKeyTree &t, TIndexPosition &pos, int32_t keys) { t.search.MoveToOrdinal(keys + 3, pos); }},
        {"count of zero", [](TenKeyTree &, TPage &root) { root.SetEntryKeys(1, 0); },
         [](TenKeyTree &t, TIndexPosition &pos, int32_t) {
             t.search.SeekKey(TenKeyTree::Key(10).data(), true, pos, t.n);
         }},
        {"root on the free list", [](TenKeyTree &, TPage &root) { root.SetFree(true); },
         [](TenKeyTree &t, TIndexPosition &pos, int32_t) { t.search.SeekFirst(pos); }},
        // The updates go down the same way and meet the same checks.
        {"count of zero, met by an insertion", [](TenKeyTree &, TPage &root) { root.SetEntryKeys(1, 0); },
         [](TenKeyTree &t, TIndexPosition &, int32_t) { t.tree.InsertKey(TenKeyTree::Key(15).data(), 2000); }},
        {"count of zero, met by a deletion", [](TenKeyTree &, TPage &root) { root.SetEntryKeys(1, 0); },
         [](TenKeyTree &t, TIndexPosition &, int32_t) { t.tree.DeleteKey(TenKeyTree::Key(10).data()); }},
        {"root on the free list, met by an exact search", [](TenKeyTree &, TPage &root) { root.SetFree(true); },
         [](TenKeyTree &t, TIndexPosition &, int32_t) { t.tree.FindExactKey(TenKeyTree::Key(10).data()); }},
        {"ring of leaves, hop by hop", ring,
         [](TenKeyTree &t, TIndexPosition &pos, int32_t) {
             // As a cursor does: along the copy of the leaf, then one hop.
             ASSERT_TRUE(t.search.SeekFirst(pos));
             // The bound ends the test with a failure, instead of going round for ever, should the
             // ring not be noticed.
             for (int i = 0; i < 100; ++i) {
                 // Goes to the last entry of the copied leaf. The ordinal moves by the same
                 // distance, from 1 to 400 in a leaf of 400, because the hop counts on from it.
                 pos.Ordinal += pos.Image.Count() - pos.Image.Position;
                 pos.Image.Position = pos.Image.Count();
                 if (t.search.MoveToNeighbourLeaf(pos, true) != TLeafMove::Moved)
                     break;
             }
         }},
        {"ring of leaves, key by key", ring,
         [](TenKeyTree &t, TIndexPosition &pos, int32_t) {
             ASSERT_TRUE(t.search.SeekFirst(pos));
             // 10000 steps are ten times the keys in the tree, far more than a sound walk can
             // make.
             for (int i = 0; i < 10000 && t.search.StepSelected(pos, true) == TLeafMove::Moved; ++i) {
             }
         }},
    };
    for (const Case &c : cases) {
        TenKeyTree t;
        t.Fill(1000);
        int32_t firstLeafKeys = 0;
        {
            TPagePin root = t.mf.file->GetPage(nullptr, t.slot, t.mf.file->Root(t.slot));
            // With more than two leaves the first and the last are different pages and have others
            // between them.
            ASSERT_GT(root->Count(), 2) << c.name;
            firstLeafKeys = root->EntryKeys(1);
            c.damage(t, *root);
        }
        TIndexPosition pos;
        EXPECT_EQ(CodeOf([&] { c.use(t, pos, firstLeafKeys); }), err::IndexCorrupt) << c.name;
    }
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
            // Within the leaf the copy is enough, and the caller moves position and ordinal
            // together. Only at the edge of the copy is the neighbour asked for.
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
        // Guards against a walk that ends early, since the checks in the loop only cover the keys
        // it reached.
        EXPECT_EQ(visited, n);
    }
    // A neighbour read from the disk asks the cursor first.
    mf.Flush();
    // The pages are dropped before each of the following calls, because a page still in memory
    // would be served without a read and the cursor would not be asked.
    mf.file->DiscardPages(true);
    FakeCursor cursor;
    cursor.changes = 1;
    TIndexSearch watched(*mf.file, def, &cursor);
    TIndexPosition pos;
    // A search from the root repeats itself after a change, so the caller sees success and only
    // the restart counter shows it.
    ASSERT_TRUE(watched.MoveToOrdinal(1, pos));
    EXPECT_EQ(watched.Restarts(), 1);
    mf.file->DiscardPages(true);
    cursor.changes = 1;
    // A hop starts from the caller's position, so it hands the restart back instead of repeating.
    EXPECT_EQ(watched.MoveToNeighbourLeaf(pos, true), TLeafMove::Restart);
    // Puts the position on the last entry of its leaf. From any earlier one the step would stay in
    // the copy and read no page.
    pos.Ordinal += pos.Image.Count() - pos.Image.Position;
    pos.Image.Position = pos.Image.Count();
    mf.file->DiscardPages(true);
    cursor.changes = 1;
    EXPECT_EQ(watched.StepSelected(pos, true), TLeafMove::Restart);

    // A caller that re-establishes its own position gets the restart itself.
    watched.RepeatOnRestart = false;
    // With the repeat off, a seek and a step must both let the restart through as an exception.
    // The casts to void give the two calls one type, so that one expression can choose between
    // them.
    for (int which = 0; which < 2; ++which) {
        mf.file->DiscardPages(true);
        cursor.changes = 1;
        EXPECT_THROW(which == 0 ? (void)watched.SeekKey(Key(500).data(), true, pos, n)
                                : (void)watched.StepSelected(pos, true),
                     TSearchRestart)
            << which;
    }
}

} // namespace
} // namespace tabula
