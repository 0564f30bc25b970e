#include "engine/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <vector>

using tabula::TRecordsBitmap;

TEST(RecordsBitmap, MembersAcrossWordsAndBeyondTheInitialRoom)
{
    TRecordsBitmap b;
    const std::vector<int32_t> members = {1, 63, 64, 65, 8191, 8192, 99'999'999};
    for (int32_t n : members)
        b.Set(n);
    b.Set(64); // twice is once
    EXPECT_EQ(b.Count(), int32_t(members.size()));
    EXPECT_GE(b.Capacity(), 100'000'000);

    std::vector<int32_t> walked;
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
