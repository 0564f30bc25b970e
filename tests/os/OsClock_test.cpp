/*
 * Checks that Sleep lasts at least the milliseconds asked for and that thread identifiers are
 * nonzero and distinct.
 */
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/OsClock.h"

namespace {

using namespace tabula::os;

TEST(OsClockTest, SleepWaitsAtLeastTheGivenTime)
{
    uint64_t start = GetTickCount64();
    Sleep(30);
    EXPECT_GE(GetTickCount64() - start, 30u);
}

TEST(OsClockTest, ThreadIdsDifferBetweenThreads)
{
    uint32_t mine = GetCurrentThreadId();
    EXPECT_EQ(mine, uint32_t(getpid())) << "the test body runs on the main thread";
    uint32_t other = 0;
    // Joining first makes the other thread's write visible before it is read.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

} // namespace
