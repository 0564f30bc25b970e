/*
 * Checks short strings, which are a length byte followed by a fixed room for text. Both writers
 * cut the text to the room; they differ in whether the bytes left over behind it are kept or
 * zeroed.
 */
#include "os/LittleEndian.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace tabula;

// A room of 4 characters after the length byte, with a guard byte behind it.
std::array<uint8_t, 6> Stale() { return {3, 'o', 'l', 'd', '!', 0xEE}; }

TEST(ShortString, WritersKeepOrClearTheRoomAndNeverPassIt)
{
    auto keep = Stale();
    PutShortStringKeepRoom(keep.data(), 4, "ab");
    EXPECT_EQ(keep, (std::array<uint8_t, 6>{2, 'a', 'b', 'd', '!', 0xEE})) << "the bytes behind the text stay";
    EXPECT_EQ(GetShortString(keep.data(), 4), "ab");

    auto cleared = Stale();
    PutShortString(cleared.data(), 4, "ab");
    EXPECT_EQ(cleared, (std::array<uint8_t, 6>{2, 'a', 'b', 0, 0, 0xEE}));

    for (auto put : {&PutShortStringKeepRoom, &PutShortString}) {
        auto full = Stale();
        put(full.data(), 4, "longer");
        EXPECT_EQ(full, (std::array<uint8_t, 6>{4, 'l', 'o', 'n', 'g', 0xEE})) << "cut to the room";
    }
}

TEST(ShortString, ADamagedLengthReadsOnlyTheRoom)
{
    const std::array<uint8_t, 6> damaged{200, 'a', 'b', 'c', 'd', 0xEE};
    // The length byte claims 200, but the room passed is 4, so reading stops before the guard
    // byte.
    EXPECT_EQ(GetShortString(damaged.data(), 4), "abcd");
}

} // namespace
