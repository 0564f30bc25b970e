/*
 * Checks that the cipher XORs each byte with one seed counting up and another counting down, so a
 * second run with the same seeds undoes the first. The seed pairs are shared state, which the last
 * test changes and must put back.
 */
#include "storage/TableCipher.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tabula {
namespace {

TEST(TableCipher, ThreeZeroBytesGiveTheSeedSequence)
{
    const TCipherSeeds seeds{0x10, 0x01};
    // Zero input leaves the bare key sequence in the buffer: 0x11, 0x11, 0xED.
    uint8_t buf[3] = {0, 0, 0};
    CipherRun(buf, 3, seeds);
    EXPECT_EQ(buf[0], uint8_t(0x10 ^ 0x01));
    EXPECT_EQ(buf[1], uint8_t(0x11 ^ 0x00));
    EXPECT_EQ(buf[2], uint8_t(0x12 ^ 0xFF)); // b wraps below zero
}

TEST(TableCipher, SecondRunRestoresAndSeedsWrap)
{
    std::vector<uint8_t> plain(1000);
    std::iota(plain.begin(), plain.end(), uint8_t(7));
    std::vector<uint8_t> buf = plain;
    // From these seeds the rising one wraps to 0x00 at the third byte, the falling one to 0xFF at
    // the fourth.
    CipherRun(buf.data(), buf.size(), {0xFE, 0x02});
    EXPECT_NE(buf, plain);
    CipherRun(buf.data(), buf.size(), {0xFE, 0x02});
    EXPECT_EQ(buf, plain);
}

TEST(TableCipher, MultiplesOf64KiBAreLeftAlone)
{
    for (size_t n : {size_t(65536), size_t(131072)}) {
        std::vector<uint8_t> buf(n, 0x55);
        CipherRun(buf.data(), n, RecordSeeds());
        EXPECT_EQ(buf, std::vector<uint8_t>(n, 0x55)) << n;
    }
    std::vector<uint8_t> odd(65537, 0x55);
    CipherRun(odd.data(), odd.size(), RecordSeeds());
    EXPECT_NE(odd[0], 0x55);
}

TEST(TableCipher, SeedPairsAreASettingThatMustDiffer)
{
    EXPECT_NE(RecordSeeds(), StringSeeds());
    EXPECT_FALSE(SetCipherSeeds({1, 2}, {1, 2}));
    // A refused call must leave the earlier seeds in force.
    EXPECT_EQ(RecordSeeds(), kDefaultRecordSeeds);
    ASSERT_TRUE(SetCipherSeeds({1, 2}, {3, 4}));
    EXPECT_EQ(RecordSeeds(), (TCipherSeeds{1, 2}));
    EXPECT_EQ(StringSeeds(), (TCipherSeeds{3, 4}));
    ResetCipherSeeds();
    EXPECT_EQ(RecordSeeds(), kDefaultRecordSeeds);
    EXPECT_EQ(StringSeeds(), kDefaultStringSeeds);
}

} // namespace
} // namespace tabula
