#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/FileMap.h"

using tabula::os::TFileMap;

namespace {

constexpr int64_t kFileBytes = 3 * 4096 + 100;

uint8_t ByteAt(int64_t offset) { return uint8_t(offset * 7 + offset / 251); }

class FileMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TFileMap::Usable())
            GTEST_SKIP() << "the installed file system is not mapped";
        path = dir.File("M.BLB");
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> bytes(kFileBytes);
        for (int64_t i = 0; i < kFileBytes; ++i)
            bytes[size_t(i)] = ByteAt(i);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_TRUE(map.Map(fd));
    }
    void TearDown() override
    {
        map.Unmap();
        if (fd >= 0)
            ::close(fd);
    }

    TempDir dir;
    std::string path;
    int fd = -1;
    TFileMap map;
};

// Every length the copy treats apart (short, one step, the 64-byte steps and
// what is left of them), at offsets that cross a page.
TEST_F(FileMapTest, CopiesGiveTheFilesBytes)
{
    for (size_t count : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 80, 100, 511, 512, 513, 1024, 4097}) {
        for (int64_t offset : {int64_t(0), int64_t(1), int64_t(4096 - 9), int64_t(2 * 4096 + 3)}) {
            if (offset + int64_t(count) > kFileBytes)
                continue;
            // Guard bytes either side: the copy writes exactly count bytes.
            std::vector<uint8_t> out(count + 2, 0xEE);
            ASSERT_TRUE(map.CopyOut(out.data() + 1, count, offset)) << count << " at " << offset;
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(out[i + 1], ByteAt(offset + int64_t(i))) << count << " at " << offset << ", byte " << i;
            EXPECT_EQ(out.front(), 0xEE);
            EXPECT_EQ(out.back(), 0xEE);
        }
    }
}

// Cut behind the map's back: a copy touching a page past the new end fails,
// whether it starts there or runs into it, short or long, again and again,
// and the pages still in the file read as before; neither a prefetch nor a
// populate over the cut kills the process.
TEST_F(FileMapTest, ACopyPastTheEndOfACutFileFailsAndTheProcessLives)
{
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    std::vector<uint8_t> out(2048);
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(map.CopyOut(out.data(), 4, 2 * 4096));
        EXPECT_FALSE(map.CopyOut(out.data(), 512, 8192 + 100));
        EXPECT_FALSE(map.CopyOut(out.data(), 2048, 4096 - 1000));
        EXPECT_FALSE(map.CopyOut(out.data(), 10, 4096 - 3));
        EXPECT_FALSE(map.CopyOut(out.data(), 5, 4096 - 1));
        EXPECT_FALSE(map.CopyOut(out.data(), 2, 4096 - 1));
        ASSERT_TRUE(map.CopyOut(out.data(), 512, 4096 - 512));
        EXPECT_EQ(out[0], ByteAt(4096 - 512));
        EXPECT_EQ(out[511], ByteAt(4095));
    }
    map.Prefetch(2 * 4096, 4096);
    // Entering pages into the page tables across the new end and past it.
    map.Populate(100, 3 * 4096);
    map.Populate(2 * 4096, 64 * 4096);
    ASSERT_TRUE(map.CopyOut(out.data(), 512, 4096 - 512));
    EXPECT_EQ(out[511], ByteAt(4095));
    EXPECT_FALSE(map.CopyOut(out.data(), 1, TFileMap::kMapSpan));
}

} // namespace
