/*
 * Fills index pages in memory, writes them into 4096-byte blocks and reads them back, comparing
 * both the entries and the bytes at fixed offsets. A page is first bound to its size and key
 * layout; it then gets its type either from SetType or from the block it decodes. InsertEntry
 * takes the number of entries that stand before the new one, while reading and removing count from
 * 1. In a block the type is at byte 0, the count at 1, the next link at 7, the used bytes at 11
 * and the entries start at 13.
 */
#include "index/Page.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "os/LittleEndian.h"

namespace tabula {
namespace {

using Block = std::array<uint8_t, 4096>;

// Gives an empty root leaf. A page that is to decode a block must be bound with the same key
// length, mode and uniqueness as the page that wrote it, so the round trip makes both here.
TPage MakeLeaf(uint16_t keyLength, uint8_t mode, bool unique)
{
    TPage p;
    p.Bind(4096, {keyLength, 1, false, unique, mode});
    p.SetType(ptRootLeaf);
    return p;
}

// Keys that share long prefixes and end in zero runs, in ascending order.
std::vector<std::vector<uint8_t>> SortedKeys(uint16_t keyLength, int n, uint32_t seed)
{
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> k(keyLength, 0);
        k[0] = 1;
        // At most half the key plus one byte is filled: for 52 bytes the body is 1 to 27 bytes
        // long and the rest stays zero.
        size_t body = std::min<size_t>(keyLength, 1 + rng() % (keyLength / 2 + 1));
        for (size_t j = 1; j < body; ++j)
            k[j] = uint8_t('a' + rng() % 3);
        keys.push_back(k);
    }
    // Short keys repeat often, so fewer than n may come back. With a length of 1 only the single
    // key {1} is left.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

TEST(Page, CapacitiesOfTheDictionaryKey)
{
    // An interior entry holds a subtree count besides its reference, so fewer fit than in a leaf.
    // A capacity of 0 for a compressed leaf means that no fixed count applies, and code that fills
    // one has to ask Overflows instead.
    TPage leaf = MakeLeaf(52, 0, true);
    EXPECT_EQ(leaf.Capacity(), 70);
    TPage interior;
    interior.Bind(4096, {52, 0, false, true, 0});
    interior.SetType(ptRootInterior);
    EXPECT_EQ(interior.Capacity(), 65);
    EXPECT_EQ(MakeLeaf(52, 2, true).Capacity(), 0); // limited by bytes instead
}

TEST(Page, EncodeDecodeRoundTripInEveryMode)
{
    struct Case {
        uint8_t mode;
        bool unique;
        uint16_t keyLength;
    };
    for (Case c : {Case{0, true, 52}, Case{0, false, 56}, Case{1, true, 52}, Case{1, false, 56}, Case{2, true, 52},
                   Case{2, false, 56}, Case{3, true, 300}, Case{3, false, 300}, Case{3, false, 6}, Case{2, false, 5},
                   Case{1, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " unique " << c.unique << " L " << c.keyLength);
        TPage page = MakeLeaf(c.keyLength, c.mode, c.unique);
        auto keys = SortedKeys(c.keyLength, 40, c.mode * 7 + c.keyLength);
        // The suffix takes the last four bytes, with i in the very last one. In keys of 5 or 6
        // bytes it overwrites part of the body, so these may no longer ascend; entries are placed
        // by number here, not by comparison.
        if (!c.unique) // the suffix: record IDs, some of them zero bytes at the end
            for (size_t i = 0; i < keys.size(); ++i)
                if (c.keyLength >= 4)
                    PutU32(keys[i].data() + c.keyLength - 4, uint32_t(i % 3 == 0 ? 0 : i << 24));
        int n = 0;
        for (const auto &k : keys) {
            page.InsertEntry(n, k.data(), 1000 + n, 0);
            ++n;
            // An insert may take the page over its area, and only then does Overflows tell. The
            // entry just added has number n, so removing it and counting n down leaves page and
            // counter in step.
            if (page.Overflows()) {
                page.RemoveEntry(n--);
                break;
            }
        }
        page.SetPrevPage(8192);
        page.SetNextPage(12288);
        Block block{};
        ASSERT_TRUE(page.EncodePage(block.data(), false));
        // The new page starts empty, so whatever it shows afterwards came from the block.
        TPage back = MakeLeaf(c.keyLength, c.mode, c.unique);
        ASSERT_TRUE(back.DecodePage(block.data(), false, false));
        ASSERT_EQ(back.Count(), n);
        EXPECT_EQ(back.Type(), ptRootLeaf);
        EXPECT_EQ(back.PrevPage(), 8192);
        EXPECT_EQ(back.NextPage(), 12288);
        EXPECT_EQ(back.UsedBytes(), page.UsedBytes());
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(0, std::memcmp(back.Key(i), page.Key(i), c.keyLength)) << "entry " << i;
            EXPECT_EQ(back.Ref(i), 1000 + i - 1);
        }
        // Encrypted pages come back the same, and differ on disk.
        Block enc{};
        ASSERT_TRUE(page.EncodePage(enc.data(), true));
        EXPECT_NE(enc, block);
        TPage dec = MakeLeaf(c.keyLength, c.mode, c.unique);
        ASSERT_TRUE(dec.DecodePage(enc.data(), false, true));
        ASSERT_EQ(dec.Count(), n);
        EXPECT_EQ(0, std::memcmp(dec.Key(n), page.Key(n), c.keyLength));
    }
}

TEST(Page, InteriorEntriesKeepChildAndCount)
{
    // The page asks for mode 3, yet its entries must lie uncompressed: 8 key bytes, 4 for the
    // child and 4 for the count, hence the offsets 13 + 8 and 13 + 12 below.
    TPage page;
    page.Bind(4096, {8, 0, false, true, 3}); // compression never applies to interior pages
    page.SetType(ptRootInterior);
    uint8_t key[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    page.InsertEntry(0, key, 8192, 36);
    key[1] = 9;
    page.InsertEntry(1, key, 12288, 35);
    // The total is the sum of the subtree counts, 36 + 35, not the number of entries.
    EXPECT_EQ(page.KeyTotal(), 71);
    Block block{};
    ASSERT_TRUE(page.EncodePage(block.data(), false));
    EXPECT_EQ(GetI32(block.data() + 13 + 8), 8192);
    EXPECT_EQ(GetI32(block.data() + 13 + 12), 36);
    EXPECT_EQ(GetU16(block.data() + 11), 0); // used bytes only for compressed leaves
    // No SetType here: the type comes from the block.
    TPage back;
    back.Bind(4096, {8, 0, false, true, 3});
    ASSERT_TRUE(back.DecodePage(block.data(), false, false));
    EXPECT_EQ(back.EntryKeys(2), 35);
    EXPECT_EQ(back.Ref(2), 12288);
}

TEST(Page, CompressedLeafPacksMoreThanTheUncompressedLimitAndStaysWithinTheArea)
{
    for (uint8_t mode : {1, 2, 3}) {
        TPage page = MakeLeaf(52, mode, true);
        std::vector<uint8_t> key(52, 0);
        key[0] = 1;
        int n = 0;
        // Byte 1 holds the high part of n and byte 2 the low part, so the keys ascend past 255. In
        // mode 2 such an entry takes 52 - 49 + 6 = 9 bytes instead of 56.
        for (;; ++n) {
            key[1] = uint8_t(n >> 8);
            key[2] = uint8_t(n); // short keys sharing a prefix, long zero tails
            page.InsertEntry(n, key.data(), n + 1, 0);
            if (page.Overflows())
                break;
        }
        // The loop ends with n + 1 entries on the page, the last one too many, so n is the number
        // that fits. Removing entry n + 1 makes the page writable again.
        EXPECT_GT(n, 70) << int(mode);
        Block block{};
        EXPECT_FALSE(page.EncodePage(block.data(), false)) << "overfull leaf must not be written";
        page.RemoveEntry(n + 1);
        ASSERT_TRUE(page.EncodePage(block.data(), false));
        EXPECT_LE(GetU16(block.data() + 11), 4083);
        EXPECT_EQ(GetU16(block.data() + 1), n);
    }
}

TEST(Page, NonUniqueTrailingModeAlwaysStoresTheSuffix)
{
    // The 9 key bytes are 5 of value and 4 of suffix. Seven zero bytes end the key, but only the
    // three in the value may be counted away.
    TPage page = MakeLeaf(9, 2, false);
    uint8_t key[9] = {1, 0x80, 0, 0, 0, 0, 0, 0, 0}; // value then a suffix of zero bytes
    page.InsertEntry(0, key, 7, 0);
    Block block{};
    ASSERT_TRUE(page.EncodePage(block.data(), false));
    const uint8_t *e = block.data() + 13;
    EXPECT_EQ(GetU16(e), 3); // the three zero value bytes before the suffix
    EXPECT_EQ(e[2], 1);
    EXPECT_EQ(e[3], 0x80);
    EXPECT_EQ(GetU32(e + 4), 0u); // the four suffix bytes, stored although zero
    EXPECT_EQ(GetI32(e + 8), 7);
    // The 6 are the two bytes of the count and the four of the reference.
    EXPECT_EQ(page.UsedBytes(), 9 - 3 + 6);
}

TEST(Page, FreePageIsWrittenEmptyWithItsFreeLink)
{
    // The entry is still on the page when it is marked free. The block must show neither its count
    // nor its key bytes, only the link to the next page.
    TPage page = MakeLeaf(52, 0, true);
    std::vector<uint8_t> key(52, 7);
    page.InsertEntry(0, key.data(), 1, 0);
    page.SetNextPage(40960);
    page.SetFree(true);
    Block block{};
    ASSERT_TRUE(page.EncodePage(block.data(), false));
    EXPECT_EQ(GetU16(block.data() + 1), 0);
    EXPECT_EQ(GetI32(block.data() + 7), 40960);
    for (size_t i = 13; i < block.size(); ++i)
        ASSERT_EQ(block[i], 0) << i;
}

TEST(Page, DamagedBlocksAreRefused)
{
    struct Case {
        const char *what;
        uint8_t mode;
        uint8_t type;
        uint16_t count;
        int patch;
    };
    // The counts are just over what fits: 80 against 70 in a leaf, 70 against 65 in an interior
    // page. A compressed entry needs at least 6 bytes, so 700 of them would take 4200 of the 4083.
    for (Case c : {Case{"entry count beyond the page", 0, ptLeaf, 80, -1},
                   Case{"interior count beyond the page", 0, ptInterior, 70, -1}, Case{"unknown type", 0, 7, 1, -1},
                   Case{"compressed count beyond the page", 1, ptLeaf, 700, -1},
                   Case{"leading count longer than the key", 1, ptLeaf, 2, 0},
                   Case{"trailing count longer than the key", 2, ptLeaf, 1, 1},
                   Case{"negative subtree count", 0, ptInterior, 1, 2}}) {
        SCOPED_TRACE(c.what);
        Block block{};
        block[0] = c.type;
        PutU16(block.data() + 1, c.count);
        if (c.patch == 0) { // second entry claims 60 shared bytes of a 52-byte key
            PutU16(block.data() + 13, 0);
            // The first entry takes 2 + 52 + 4 bytes, so the second one's count begins 58 bytes
            // into the entries.
            PutU16(block.data() + 13 + 2 + 52 + 4, 60);
        } else if (c.patch == 1) {
            // One more than the 52 bytes of the key.
            PutU16(block.data() + 13, 53);
        } else if (c.patch == 2) {
            // The subtree count follows the key and the four bytes of the child.
            PutI32(block.data() + 13 + 52 + 4, -5);
        }
        TPage page;
        page.Bind(4096, {52, 0, false, true, c.mode});
        EXPECT_FALSE(page.DecodePage(block.data(), false, false));
    }
}

TEST(Page, RemovingTheLastEntryPullsThePositionBack)
{
    TPage page = MakeLeaf(4, 0, true);
    uint8_t k[4] = {1, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        k[1] = uint8_t(i);
        page.InsertEntry(i, k, i, 0);
    }
    // The position stands on the entry about to go. Left at 3 it would point past the two that
    // remain.
    page.Position = 3;
    page.RemoveEntry(3);
    EXPECT_EQ(page.Position, 2);
    EXPECT_EQ(page.Count(), 2);
}

} // namespace
} // namespace tabula
