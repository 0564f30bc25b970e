/*
 * Checks a growing set of record numbers in three ways: by setting, clearing and walking chosen
 * members, by giving it a negative number and emptying it, and by comparing its backward scan,
 * rank and k-th member with a std::set holding the same numbers. Throughout, 0 is the answer for
 * "no member", so record numbers start at 1.
 */
#include "engine/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

using tabula::TRecordsBitmap;

TEST(RecordsBitmap, MembersAcrossWordsAndBeyondTheInitialRoom)
{
    TRecordsBitmap b;
    // 63, 64 and 65 lie on both sides of a word edge; 99'999'999 makes the set grow.
    const std::vector<int32_t> members = {1, 63, 64, 65, 8191, 8192, 99'999'999};
    for (int32_t n : members)
        b.Set(n);
    b.Set(64); // twice is once
    EXPECT_EQ(b.Count(), int32_t(members.size()));
    EXPECT_GE(b.Capacity(), 100'000'000);

    std::vector<int32_t> walked;
    // NextSet answers the lowest member at or above its argument, so asking from n + 1 moves on
    // instead of finding n again.
    for (int32_t n = b.NextSet(1); n != 0; n = b.NextSet(n + 1))
        walked.push_back(n);
    EXPECT_EQ(walked, members);

    EXPECT_FALSE(b.Test(2));
    EXPECT_FALSE(b.Test(100'000'000)); // outside the set: not a member, no growth
    b.Clear(64);
    b.Clear(123'456'789);
    EXPECT_FALSE(b.Test(64));
    EXPECT_TRUE(b.Test(65));
    EXPECT_EQ(b.Count(), int32_t(members.size()) - 1);
}

TEST(RecordsBitmap, NegativeNumbersAreNeverMembersAndClearAllEmpties)
{
    TRecordsBitmap b(16);
    b.Set(-5);
    EXPECT_FALSE(b.Test(-5));
    EXPECT_TRUE(b.Empty());
    b.Set(3);
    b.Set(70);
    b.ClearAll();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.NextSet(0), 0);
    EXPECT_FALSE(b.Test(70));
}

// Backward scan, rank and k-th member against a plain sorted set, with
// members at word edges, runs of empty words and bit 0 set (which stands
// for no record and is never counted).
TEST(RecordsBitmap, PrevSetRankAndNthSetAgreeWithASortedSet)
{
    std::mt19937 rng(5);
    TRecordsBitmap b(64);
    std::set<int32_t> ref;
    for (int32_t n : {1, 63, 64, 127, 128, 1000, 4095, 4096}) {
        b.Set(n);
        ref.insert(n);
    }
    for (int i = 0; i < 300; ++i) {
        const int32_t n = 1 + int32_t(rng() % 5000);
        b.Set(n);
        ref.insert(n);
    }
    b.Set(0);
    const std::vector<int32_t> members(ref.begin(), ref.end());
    for (int32_t n = -1; n <= 5200; ++n) {
        // The first member above n: the one before it is PrevSet's answer, and its distance from
        // the beginning is the number of members up to n.
        const auto above = ref.upper_bound(n);
        const int32_t prev = above == ref.begin() ? 0 : *std::prev(above);
        ASSERT_EQ(b.PrevSet(n), prev) << n;
        ASSERT_EQ(b.Rank(n), n < 1 ? 0 : int32_t(std::distance(ref.begin(), above))) << n;
    }
    for (int32_t k = 0; k <= int32_t(members.size()) + 2; ++k)
        ASSERT_EQ(b.NthSet(k), k >= 1 && k <= int32_t(members.size()) ? members[size_t(k - 1)] : 0) << k;

    TRecordsBitmap none;
    EXPECT_EQ(none.PrevSet(100), 0);
    EXPECT_EQ(none.Rank(100), 0);
    EXPECT_EQ(none.NthSet(1), 0);
}
