#include "storage/Block.h"
#include "storage/BlockCache.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tabula {
namespace {

TEST(BlockFormat, FieldsSitAtTheirOffsetsLittleEndian)
{
    TBlock b(64);
    b.Reset(512);
    b.SetPrevious(0x01020304);
    b.SetNext(0x0A0B0C0D);
    b.SetUsed(0x1122);
    b.SetChangeNumber(-2);
    b.SetTotalSize(0x00030201);
    std::vector<uint8_t> data(46);
    std::iota(data.begin(), data.end(), uint8_t(100));
    b.WriteData(0, data.data(), 46);
    ASSERT_TRUE(b.Modified());

    std::vector<uint8_t> raw(64, 0xEE);
    b.Store(raw.data());
    EXPECT_FALSE(b.Modified());
    const std::vector<uint8_t> head(raw.begin(), raw.begin() + 18);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x22, 0x11, 0xFE, 0xFF,
                                          0xFF, 0xFF, 0x01, 0x02, 0x03, 0x00}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.begin() + 18));

    TBlock c(64);
    c.Reset(576);
    c.Load(raw.data());
    EXPECT_EQ(c.Previous(), 0x01020304);
    EXPECT_EQ(c.Next(), 0x0A0B0C0D);
    EXPECT_EQ(c.Used(), 0x1122);
    EXPECT_EQ(c.ChangeNumber(), -2);
    EXPECT_EQ(c.TotalSize(), 0x00030201);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), c.Data()));
    EXPECT_FALSE(c.Modified());
}

TEST(BlockFormat, SettingAFieldToItsOwnValueKeepsTheBlockClean)
{
    TBlock b(64);
    b.Reset(512);
    b.SetNext(0);
    b.SetUsed(0);
    EXPECT_FALSE(b.Modified());
    b.SetNext(576);
    EXPECT_TRUE(b.Modified());
}

TEST(BlockCache, FindsBlocksAndKeepsThemSortedByOffset)
{
    TBlockCache cache(64, 16);
    for (int32_t off : {512 + 64 * 5, 512, 512 + 64 * 9, 512 + 64 * 2, 512 + 64 * 7, 512 + 64 * 1})
        cache.AddNew(off);
    std::vector<int32_t> order;
    for (auto &b : cache.Blocks())
        order.push_back(b->Offset());
    EXPECT_EQ(order, (std::vector<int32_t>{512, 576, 640, 832, 960, 1088}));
    // Not among the four most recent: found by the binary search.
    ASSERT_NE(cache.Find(832), nullptr);
    EXPECT_EQ(cache.Find(832)->Offset(), 832);
    EXPECT_EQ(cache.MostRecent()->Offset(), 832);
    EXPECT_EQ(cache.Find(704), nullptr);

    cache.Renumber(cache.Peek(512), 1152);
    order.clear();
    for (auto &b : cache.Blocks())
        order.push_back(b->Offset());
    EXPECT_EQ(order, (std::vector<int32_t>{576, 640, 832, 960, 1088, 1152}));
    EXPECT_EQ(cache.MostRecent()->Offset(), 1152);
}

TEST(BlockCache, ReplacesTheLeastRecentlyUsedCleanUnpinnedBlock)
{
    TBlockCache cache(64, 4);
    TBlock *a = cache.AddNew(512);
    TBlock *b = cache.AddNew(576);
    TBlock *c = cache.AddNew(640);
    cache.AddNew(704);
    EXPECT_TRUE(cache.Full());
    a->Pin();
    b->SetNext(512); // modified
    EXPECT_EQ(cache.FindReplaceable(), c);
    cache.Find(640); // c becomes the most recent
    EXPECT_EQ(cache.FindReplaceable()->Offset(), 704);
    a->Unpin();
    EXPECT_EQ(cache.FindReplaceable(), a);
}

TEST(BlockCache, TrimKeepsModifiedAndPinnedBlocks)
{
    TBlockCache cache(64, 8);
    for (int i = 0; i < 6; ++i)
        cache.AddNew(512 + 64 * i);
    cache.Peek(512 + 64 * 5)->SetUsed(3);
    cache.Peek(512 + 64 * 4)->Pin();
    cache.TrimTo(3);
    std::vector<int32_t> order;
    for (auto &b : cache.Blocks())
        order.push_back(b->Offset());
    EXPECT_EQ(order, (std::vector<int32_t>{512, 768, 832}));
    cache.DropAll();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.MostRecent(), nullptr);
}

} // namespace
} // namespace tabula
