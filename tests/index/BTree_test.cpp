/*
 * Checks that a tree of fixed-length keys in 4096-byte pages stays well formed while keys are
 * inserted, replaced and deleted. Small cases with counts worked out by hand pin down splits,
 * borrowing, merging and the free list; the random test then compares long mixed runs with a
 * sorted map. TTreeCheck walks the tree and returns an empty string when it finds nothing wrong,
 * optionally handing back the leaf entries in order. Page pins are given up before the next change
 * to the tree.
 */
#include "index/BTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "IndexTestSupport.h"
#include "index/Search.h"
#include "os/CodePage.h"

namespace tabula {
namespace {

using namespace tabula::test;

// Adding 100000 keeps the number at six digits for n from 0 to 899999, so byte order is the order
// of the numbers: 7 gives "w100007". The key needs at least 8 bytes, one for the leading 1 and
// seven for the text; the rest stays zero.
std::vector<uint8_t> WordKey(int n, uint16_t keyLength = 52)
{
    std::vector<uint8_t> k(keyLength, 0);
    std::string s = "w" + std::to_string(100000 + n);
    k[0] = 1;
    std::memcpy(k.data() + 1, s.data(), s.size());
    return k;
}

// The members depend on their order: the slot has to be defined in the file before the key
// definition and the tree are built from it.
struct DictionaryTree : testing::Test {
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(52);
    TKeyDef def = RawKeyDef(slot, 52);
    TBTree tree{*mf.file, def};

    // Inserts the half-open range from..to-1, with record number i + 1 for key i.
    void InsertWords(int from, int to)
    {
        for (int i = from; i < to; ++i)
            tree.InsertKey(WordKey(i).data(), i + 1);
    }
    TPagePin Root() { return mf.file->GetPage(nullptr, slot, mf.file->Root(slot)); }
};

TEST_F(DictionaryTree, FirstKeyMakesOneRootLeafAtTheEnd)
{
    EXPECT_EQ(mf.file->Header().EndOffset(), 4096);
    tree.InsertKey(WordKey(1).data(), 1);
    EXPECT_EQ(mf.file->Root(slot), 4096);
    // The header takes the first 4096 bytes, so the first page starts where the file ended and
    // moves the end on by one page.
    EXPECT_EQ(mf.file->Header().EndOffset(), 8192);
    EXPECT_EQ(Root()->Type(), ptRootLeaf);
    EXPECT_TRUE(tree.FindExactKey(WordKey(1).data()));
    EXPECT_FALSE(tree.FindExactKey(WordKey(2).data()));
    EXPECT_TRUE(tree.IsDuplicateKey(WordKey(1).data()));
}

TEST_F(DictionaryTree, SeventyFirstKeySplitsTheRootLeaf)
{
    InsertWords(0, 70);
    EXPECT_EQ(Root()->Type(), ptRootLeaf);
    EXPECT_EQ(Root()->Count(), 70);
    // The leaf is full at 70 entries. The 71st key splits it, and the left half gets the odd
    // entry: 36 and 35.
    InsertWords(70, 71);
    TPagePin root = Root();
    ASSERT_EQ(root->Type(), ptRootInterior);
    ASSERT_EQ(root->Count(), 2);
    // An interior entry carries the number of keys below its child, which is what ordinals are
    // computed from, so a split has to set both counts.
    EXPECT_EQ(root->EntryKeys(1), 36);
    EXPECT_EQ(root->EntryKeys(2), 35);
    TPagePin left = tree.Child(nullptr, *root, 1), right = tree.Child(nullptr, *root, 2);
    EXPECT_EQ(left->Count(), 36);
    EXPECT_EQ(right->Count(), 35);
    EXPECT_EQ(left->Type(), ptLeaf);
    EXPECT_EQ(left->NextPage(), right->Offset());
    EXPECT_EQ(right->PrevPage(), left->Offset());
    // The entry for a child repeats the first key of that child.
    EXPECT_EQ(std::memcmp(root->Key(2), right->Key(1), 52), 0);
}

TEST_F(DictionaryTree, KeyBelowAllBecomesFirstOfLeafParentAndGrandparent)
{
    InsertWords(1000, 1000 + 70 * 40); // three levels
    TTreeCheck check(*mf.file, def);
    ASSERT_EQ(check.Run(), "");
    ASSERT_EQ(check.Depth(), 3);
    auto low = WordKey(0);
    tree.InsertKey(low.data(), 7);
    ASSERT_EQ(check.Run(), "");
    TPagePin root = Root();
    TPagePin parent = tree.Child(nullptr, *root, 1);
    TPagePin leaf = tree.Child(nullptr, *parent, 1);
    // Since each interior entry repeats the first key of its child, a new smallest key has to be
    // written into entry 1 on every level. Changing only the leaf would leave the parents with a
    // first key that is too high.
    for (TPage *p : {root.get(), parent.get(), leaf.get()})
        EXPECT_EQ(std::memcmp(p->Key(1), low.data(), 52), 0);
    EXPECT_EQ(leaf->Ref(1), 7);
}

TEST_F(DictionaryTree, UnderflowUsesTheLeftNeighbourAndTheFirstChildTheRight)
{
    // Reads the key counts from the root's entries, which are the leaf sizes only while the tree
    // has exactly two levels.
    auto leafCounts = [&] {
        std::vector<int32_t> counts;
        TPagePin root = Root();
        for (int i = 1; i <= root->Count(); ++i)
            counts.push_back(root->EntryKeys(i));
        return counts;
    };
    TTreeCheck check(*mf.file, def);
    // 71 keys split into 36 + 35; 36 more at the end fill the right leaf to
    // 71 and split it again.
    InsertWords(0, 107);
    ASSERT_EQ(leafCounts(), (std::vector<int32_t>{36, 36, 35}));

    // The middle leaf down to 34 borrows from its left neighbour (36 + 34
    // is not below the capacity of 70, so the entries are shared out).
    tree.DeleteKey(WordKey(36).data());
    tree.DeleteKey(WordKey(37).data());
    EXPECT_EQ(leafCounts(), (std::vector<int32_t>{35, 35, 35}));
    ASSERT_EQ(check.Run(), "");

    // The first leaf has no left neighbour under its parent: it borrows
    // from the right one; at 34 + 35 it merges instead.
    tree.DeleteKey(WordKey(0).data());
    // 34 + 35 is 69, below the capacity of 70, so this time one leaf can take everything.
    EXPECT_EQ(leafCounts(), (std::vector<int32_t>{69, 35}));
    ASSERT_EQ(check.Run(), "");

    // The last leaf merges into its left neighbour.
    InsertWords(200, 236); // right leaf 35 + 36 -> 71 splits
    ASSERT_EQ(leafCounts(), (std::vector<int32_t>{69, 36, 35}));
    tree.DeleteKey(WordKey(200).data()); // the middle leaf to 35
    tree.DeleteKey(WordKey(201).data()); // the last leaf to 34: 35 + 34 merge
    EXPECT_EQ(leafCounts(), (std::vector<int32_t>{69, 69}));
    ASSERT_EQ(check.Run(), "");
}

TEST_F(DictionaryTree, DeletingEveryKeyEmptiesTheIndexAndFreedPagesAreReused)
{
    const int n = 3000;
    InsertWords(0, n);
    int32_t end = mf.file->Header().EndOffset();
    for (int i = 0; i < n; ++i)
        tree.DeleteKey(WordKey(i).data());
    // An index without keys has root offset 0, not an empty root page. The file keeps its length,
    // and the pages hang on the free list of the slot.
    EXPECT_EQ(mf.file->Root(slot), 0);
    EXPECT_NE(mf.file->Header().FreeHead(slot), 0);
    EXPECT_EQ(mf.file->Header().EndOffset(), end);
    // The same keys in the same order need as many pages as the first time, so the free list must
    // cover them all.
    InsertWords(0, n);
    EXPECT_EQ(mf.file->Header().EndOffset(), end) << "the file grows only when the free pages are used up";
    TTreeCheck check(*mf.file, def);
    EXPECT_EQ(check.Run(), "");
}

TEST_F(DictionaryTree, DeleteOrReplaceOfAMissingKeyIsCorruption)
{
    EXPECT_EQ(CodeOf([&] { tree.DeleteKey(WordKey(1).data()); }), err::IndexCorrupt);
    InsertWords(0, 100);
    EXPECT_EQ(CodeOf([&] { tree.DeleteKey(WordKey(500).data()); }), err::IndexCorrupt);
    EXPECT_EQ(CodeOf([&] { tree.ReplaceKey(WordKey(500).data(), WordKey(600).data(), 1); }), err::IndexCorrupt);
    // Key 5 lies in the first leaf and 600 sorts after every other key, so the replacement has to
    // move to another leaf. Overwriting the entry in place would break the order.
    tree.ReplaceKey(WordKey(5).data(), WordKey(600).data(), 42);
    EXPECT_FALSE(tree.FindExactKey(WordKey(5).data()));
    EXPECT_TRUE(tree.FindExactKey(WordKey(600).data()));
    TTreeCheck check(*mf.file, def);
    EXPECT_EQ(check.Run(), "") << "a refused delete leaves the counts alone";
}

TEST_F(DictionaryTree, FreeTreePutsEveryPageOnTheFreeList)
{
    InsertWords(0, 500);
    // Every block after the header belongs to this one index, so this is the number of pages that
    // must turn up on the list.
    int pages = (mf.file->Header().EndOffset() - 4096) / 4096;
    tree.FreeTree();
    EXPECT_EQ(mf.file->Root(slot), 0);
    // The walk below reads raw bytes, so the freed pages have to be written first.
    mf.Flush();
    int onList = 0;
    // The bound on onList ends the walk if the list runs in a circle; the count would then be too
    // high and the comparison below would fail.
    for (int32_t at = mf.file->Header().FreeHead(slot); at != 0 && onList <= pages; ++onList) {
        auto header = mf.Raw(at, 13);
        EXPECT_EQ(GetU16(header.data() + 1), 0) << "a free page is written without entries";
        // The link to the next free page is at byte 7 of the 13-byte page header, the entry count
        // at byte 1.
        at = GetI32(header.data() + 7);
    }
    EXPECT_EQ(onList, pages);
}

TEST(BTree, CompressedLeavesShrinkToEmptyWithoutMerging)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(40, true, 3);
    TKeyDef def = RawKeyDef(slot, 40, true, 3);
    TBTree tree(*mf.file, def);
    for (int i = 0; i < 2000; ++i)
        tree.InsertKey(WordKey(i, 40).data(), i + 1);
    TTreeCheck check(*mf.file, def);
    ASSERT_EQ(check.Run(), "");
    TPagePin root = mf.file->GetPage(nullptr, slot, mf.file->Root(slot));
    int firstLeafKeys = root->EntryKeys(1), leaves = root->Count();
    // A page less its 13-byte header leaves 4083 bytes; at 46 bytes an entry that is 88 keys, so
    // the leaf must hold at least 89.
    EXPECT_GT(firstLeafKeys, 4083 / 46) << "more than an uncompressed leaf would hold";
    root.Release();
    // Deletes all but one key of the first leaf. With compressed keys the number of entries that
    // fit depends on their content, so a leaf that is merely less full stays where it is.
    for (int i = 0; i < firstLeafKeys - 1; ++i) {
        tree.DeleteKey(WordKey(i, 40).data());
        root = mf.file->GetPage(nullptr, slot, mf.file->Root(slot));
        ASSERT_EQ(root->Count(), leaves) << "no merge before the leaf is empty";
        root.Release();
    }
    // The last key takes its leaf with it, and the root loses one entry.
    tree.DeleteKey(WordKey(firstLeafKeys - 1, 40).data());
    root = mf.file->GetPage(nullptr, slot, mf.file->Root(slot));
    EXPECT_EQ(root->Count(), leaves - 1);
    root.Release();
    EXPECT_EQ(check.Run(), "");
}

TEST(BTree, BuildingAnIndexFromRecordsReportsProgressAndHandsOverDuplicates)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    // The record has 14 bytes and the field starts at byte 9: one mark byte, then four bytes of
    // value, of which only the last differs between records. Mark and value together make the
    // 5-byte key.
    std::vector<TFieldDef> fields(1);
    fields[0].FieldNumber = 1;
    fields[0].FieldType = ft::Bytes;
    fields[0].Size = 4;
    fields[0].PhysicalLength = 4;
    fields[0].Offset = 9;
    TKeyDef def(slot, mf.file->Descriptor(slot), fields, 0, 0, "T");
    // Records 3 and 6 repeat record 1's value; record 4 is deleted.
    std::vector<std::vector<uint8_t>> records;
    for (int r = 1; r <= 8; ++r) {
        std::vector<uint8_t> image(14, 0);
        image[9] = 1;
        image[13] = uint8_t(r == 3 || r == 6 ? 1 : r);
        records.push_back(image);
    }
    std::vector<int32_t> percents, duplicates;
    TBTree tree(*mf.file, def);
    tree.BuildFromRecords(
        8, 14, [&](int32_t r) -> const uint8_t * { return r == 4 ? nullptr : records[size_t(r - 1)].data(); },
        [&](int32_t, int32_t percent) { percents.push_back(percent); }, [&](int32_t r) { duplicates.push_back(r); });
    // Progress is the record number times 100 over 8, rounded down: record 1 gives 12 and record 3
    // gives 37. The deleted record 4 is counted too, with 50.
    EXPECT_EQ(percents, (std::vector<int32_t>{12, 25, 37, 50, 62, 75, 87, 100}));
    // A repeated value does not stop the build. The record that came first keeps its key, and the
    // later ones go to the last callback.
    EXPECT_EQ(duplicates, (std::vector<int32_t>{3, 6}));
    TTreeCheck check(*mf.file, def);
    std::vector<TLeafEntry> entries;
    ASSERT_EQ(check.Run(&entries), "");
    std::vector<int32_t> recs;
    for (const auto &e : entries)
        recs.push_back(e.Record);
    EXPECT_EQ(recs, (std::vector<int32_t>{1, 2, 5, 7, 8}));
}

// The strongest test of the tree: random inserts and deletes against a
// sorted reference, with every invariant and every ordinal checked after
// each batch.
struct RandomConfig {
    const char *name;
    uint16_t keyLength; // of the raw key; for a language table the string size + 2
    bool unique;
    uint8_t compression;
    uint16_t languageId;
    int operations;
};

void PrintTo(const RandomConfig &c, std::ostream *os) { *os << c.name; }

class RandomTree : public testing::TestWithParam<RandomConfig> {};

TEST_P(RandomTree, MatchesASortedReference)
{
    const RandomConfig cfg = GetParam();
    MemoryIndexFile mf;
    // A language table needs real fields: one string field as the key.
    std::vector<TFieldDef> fields(1);
    fields[0].FieldNumber = 1;
    fields[0].FieldType = ft::String;
    fields[0].Size = uint8_t(cfg.keyLength - 2);
    fields[0].PhysicalLength = uint8_t(cfg.keyLength - 1);
    fields[0].Offset = 9;
    // A non-unique key ends in its record number, four more bytes, so that records with the same
    // value still have distinct keys: 20 becomes 24.
    uint16_t keyLength = uint16_t(cfg.keyLength + (cfg.unique ? 0 : 4));
    uint8_t slot = mf.Define(keyLength, cfg.unique, cfg.compression);
    TKeyDef def;
    if (cfg.languageId != 0) {
        TIndexDescriptor d = mf.file->Descriptor(slot);
        def = TKeyDef(slot, d, fields, cfg.languageId, 0, "T");
    } else {
        def = RawKeyDef(slot, keyLength, cfg.unique, cfg.compression);
    }
    TBTree tree(*mf.file, def);
    TIndexSearch search(*mf.file, def, nullptr);
    TTreeCheck check(*mf.file, def);

    // The seed depends only on the configuration, so a failing run can be repeated exactly.
    std::mt19937 rng(1234 + cfg.keyLength * 31 + cfg.compression);
    // The reference sorts with the tree's own comparison. Under a language's rules plain byte
    // order could differ from the order in the tree, and keys that compare equal must count as one
    // in both.
    auto cmp = [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        return def.CompareKeys(a.data(), b.data()) < 0;
    };
    std::map<std::vector<uint8_t>, int32_t, decltype(cmp)> reference(cmp);
    // A handful of characters makes repeated keys and shared beginnings frequent. None of them is
    // a zero byte, which would end the strlen below and look like the padding of the key.
    const char *alphabet = cfg.languageId != 0 ? "\xE0\xE5\xB8\xE6\xC5\xA8\x61\x2D" : "abc\x01\xFE";
    size_t alphabetSize = std::strlen(alphabet);
    int32_t nextRecord = 1;
    // Builds a leading 1, then 1 to 12 characters, then zeros. The room of keyLength - 2 keeps at
    // least one zero byte behind the longest string; a non-unique key gets the record number after
    // that.
    auto randomKey = [&](int32_t record) {
        std::vector<uint8_t> k(keyLength, 0);
        k[0] = 1;
        size_t room = cfg.keyLength - 2;
        size_t n = 1 + rng() % std::min<size_t>(room, 12);
        for (size_t i = 0; i < n; ++i)
            k[1 + i] = uint8_t(alphabet[rng() % alphabetSize]);
        if (!cfg.unique)
            EncodeKeyInt32(record, k.data() + keyLength - 4);
        return k;
    };

    const int batch = std::max(200, cfg.operations / 12);
    for (int done = 0; done < cfg.operations;) {
        for (int i = 0; i < batch; ++i, ++done) {
            // The first two thirds of the run insert in 70 of 100 steps, so the tree grows and
            // splits. The rest inserts in only 35, so it shrinks, borrows and merges. For 60000
            // operations the change comes at 40000.
            bool insert = reference.empty() || rng() % 100 < (done < cfg.operations * 2 / 3 ? 70 : 35);
            if (insert) {
                // A refused key uses up its number as well, so no record number is given twice and
                // non-unique keys never collide.
                int32_t record = nextRecord++;
                auto k = randomKey(record);
                bool present = reference.count(k) != 0;
                if (rng() % 2 == 0) {
                    // The check in the insertion's own descent: a refused key
                    // must leave every count as it was, which the check after
                    // the batch sees.
                    ASSERT_EQ(tree.InsertUniqueKey(k.data(), record), !(present && cfg.unique));
                } else {
                    // The other way in: ask first, then insert without a check. Both ways must
                    // agree with the reference.
                    ASSERT_EQ(tree.IsDuplicateKey(k.data()), present && cfg.unique);
                    if (!present)
                        tree.InsertKey(k.data(), record);
                }
                if (present)
                    continue;
                reference.emplace(k, record);
            } else {
                auto it = reference.begin();
                std::advance(it, rng() % reference.size());
                // The key's bytes belong to the map entry, so the tree has to use them before the
                // entry is erased.
                tree.DeleteKey(it->first.data());
                reference.erase(it);
            }
            // No transaction is open here, so the cache must stay within its seven pages per index
            // at every step.
            ASSERT_LE(mf.file->CachedPageCount(slot), 7);
        }
        std::vector<TLeafEntry> entries;
        ASSERT_EQ(check.Run(&entries), "") << "after " << done << " operations";
        ASSERT_EQ(entries.size(), reference.size());
        std::vector<std::vector<uint8_t>> keys;
        size_t i = 0;
        for (const auto &[k, r] : reference) {
            // The bytes are compared, not just the order: where two keys compare equal, the one
            // inserted first must have stayed.
            ASSERT_EQ(entries[i].Key, k) << i;
            ASSERT_EQ(entries[i].Record, r) << i;
            keys.push_back(k);
            ++i;
        }
        int32_t count = int32_t(keys.size());
        // The probes take a random number modulo count, which must not be zero.
        if (count == 0)
            continue;
        for (int probe = 0; probe < 60; ++probe) {
            int32_t ordinal = 1 + int32_t(rng() % uint32_t(count));
            TIndexPosition pos;
            ASSERT_TRUE(search.SeekKey(keys[size_t(ordinal - 1)].data(), false, pos, count));
            ASSERT_EQ(pos.Ordinal, ordinal);
            ASSERT_TRUE(search.MoveToOrdinal(ordinal, pos));
            ASSERT_EQ(std::vector<uint8_t>(pos.Key(), pos.Key() + keyLength), keys[size_t(ordinal - 1)]);
            ASSERT_EQ(pos.Ordinal, ordinal);

            // Random bounds, mostly not in the index.
            auto a = randomKey(int32_t(rng() % uint32_t(nextRecord + 1))),
                 b = randomKey(int32_t(rng() % uint32_t(nextRecord + 1)));
            if (cmp(b, a))
                std::swap(a, b);
            auto lo = std::lower_bound(keys.begin(), keys.end(), a, cmp);
            auto hi = std::upper_bound(keys.begin(), keys.end(), b, cmp);
            // Ordinals start at 1, and 0 means there is no such key. With five keys, a bound
            // between the second and third gives first = 3, and one between the fourth and fifth
            // gives last = 4.
            int32_t first = lo == keys.end() ? 0 : int32_t(lo - keys.begin()) + 1;
            int32_t last = hi == keys.begin() ? 0 : int32_t(hi - keys.begin());
            ASSERT_EQ(search.OrdinalOfFirstNotBelow(a.data()), first);
            ASSERT_EQ(search.OrdinalOfLastNotAbove(b.data()), last);
            TIndexPosition near;
            // The result tells only whether the exact key is there. The position is set either
            // way, to the first key not below the one sought, or to the end.
            bool found = search.SeekKey(a.data(), true, near, count);
            ASSERT_EQ(found, lo != keys.end() && !cmp(a, *lo));
            if (first == 0) {
                ASSERT_TRUE(near.Eof);
            } else {
                ASSERT_FALSE(near.Eof);
                ASSERT_EQ(near.Ordinal, first);
            }
        }
    }
    // Down to nothing: the index returns to no pages.
    for (const auto &[k, r] : reference)
        tree.DeleteKey(k.data());
    EXPECT_EQ(mf.file->Root(slot), 0);
}

// The rows cover unique and non-unique keys, all four compression settings, and language order
// with and without compression. At 1030 bytes at most three keys fit a page, which puts splits and
// merges at their smallest sizes.
INSTANTIATE_TEST_SUITE_P(Index, RandomTree,
                         testing::Values(RandomConfig{"Dictionary", 52, true, 0, 0, 60000},
                                         RandomConfig{"NonUnique", 20, false, 0, 0, 50000},
                                         RandomConfig{"Leading", 40, true, 1, 0, 40000},
                                         RandomConfig{"TrailingNonUnique", 40, false, 2, 0, 20000},
                                         RandomConfig{"BothUnique", 300, true, 3, 0, 12000},
                                         RandomConfig{"BothNonUnique", 30, false, 3, 0, 20000},
                                         RandomConfig{"Russian", 30, true, 0, 0x0419, 12000},
                                         RandomConfig{"RussianNonUniqueCompressed", 30, false, 2, 0x0419, 8000},
                                         RandomConfig{"HugeKeysOnlyChildren", 1030, true, 0, 0, 2500}),
                         [](const testing::TestParamInfo<RandomConfig> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tabula
