// The journal's CRC-32 against zlib's, which defines the log's checksums:
// lengths on both sides of where the carry-less path takes over and of its
// 16- and 64-byte steps, every alignment, and a checksum continued over
// pieces.

#include "storage/Checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

using namespace tabula;

namespace {

std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes)
        b = uint8_t(random());
    return bytes;
}

uint32_t Zlib(uint32_t crc, const uint8_t *p, size_t n) { return uint32_t(crc32(crc, p, uInt(n))); }

} // namespace

TEST(Checksum, MatchesZlibForEveryLengthAlignmentAndSeed)
{
    const std::vector<uint8_t> bytes = RandomBytes(70000);
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    const size_t lengths[] = {0, 1, 15, 16, 63, 64, 65, 255, 256, 257, 271, 272, 319, 320, 1000, 4096, 65536};
    for (size_t length : lengths)
        for (size_t offset = 0; offset < 16; ++offset)
            for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE(::testing::Message() << length << " bytes at " << offset << ", seed " << seed);
                EXPECT_EQ(Crc32(seed, bytes.data() + offset, length), Zlib(seed, bytes.data() + offset, length));
            }
}

TEST(Checksum, ContinuesOverPieces)
{
    const std::vector<uint8_t> bytes = RandomBytes(50000);
    const uint32_t whole = Zlib(0, bytes.data(), bytes.size());
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        uint32_t crc = 0;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(bytes.size() - at, random() % 3000);
            crc = Crc32(crc, bytes.data() + at, n);
            at += n;
        }
        ASSERT_EQ(crc, whole) << "round " << round;
    }
}
