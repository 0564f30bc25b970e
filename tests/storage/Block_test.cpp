/*
 * Checks the byte layout of a 64-byte block by packing it with Store and reading it back with
 * Load, and checks when a setter marks the block modified.
 */
#include "storage/Block.h"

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
    // 64 bytes less the 18 of the block header leave 46 for data.
    std::vector<uint8_t> data(46);
    std::iota(data.begin(), data.end(), uint8_t(100));
    b.WriteData(0, data.data(), 46);
    ASSERT_TRUE(b.Modified());

    // The filler differs from the expected header bytes, so a byte that Store skipped would show.
    std::vector<uint8_t> raw(64, 0xEE);
    b.Store(raw.data());
    EXPECT_TRUE(b.Modified()); // packing is not writing: only the cache cleans it

    const std::vector<uint8_t> head(raw.begin(), raw.begin() + 18);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x22, 0x11, 0xFE, 0xFF, 0xFF,
                                          0xFF, 0x01, 0x02, 0x03, 0x00}));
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
    // After Reset both fields are already 0, so these calls change nothing.
    b.SetNext(0);
    b.SetUsed(0);
    EXPECT_FALSE(b.Modified());
    b.SetNext(576);
    EXPECT_TRUE(b.Modified());
}

} // namespace
} // namespace tabula
