/*
 * Tests the growing byte buffer and the zeroed allocation: capacity moves in whole steps, content
 * survives growth, and sizes that cannot be met raise a numbered error.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "storage/EngineBuffer.h"
#include "storage/FileTestUtil.h"

namespace {

using namespace tabula;
using filetest::CodeOf;

TEST(EngineBufferTest, GrowsInStepsAndNeverShrinks)
{
    struct Step {
        size_t request, capacity;
    };
    // The steps share one buffer, so order counts: 511 rounds up to 1,020, a later 100 leaves that
    // alone, 0 gives the memory back, and 3 then starts again at one step.
    const Step steps[] = {{1, 510}, {510, 510}, {511, 1020}, {100, 1020}, {1021, 1530}, {0, 0}, {3, 510}};
    TEngineBuffer b(510);
    for (const Step &s : steps) {
        b.Reserve(s.request);
        EXPECT_EQ(b.Capacity(), s.capacity) << "after a request of " << s.request;
        EXPECT_EQ(b.Data() == nullptr, s.capacity == 0);
    }
}

TEST(EngineBufferTest, GrowthKeepsContentAndZeroesTheNewPart)
{
    TEngineBuffer b(kFileBufferStep);
    b.Reserve(10);
    for (size_t i = 0; i < b.Capacity(); ++i)
        b.Data()[i] = uint8_t(i | 1);
    size_t old = b.Capacity();
    b.Reserve(old + 1);
    ASSERT_EQ(b.Capacity(), 2 * kFileBufferStep);
    for (size_t i = 0; i < old; ++i)
        ASSERT_EQ(b.Data()[i], uint8_t(i | 1)) << i;
    for (size_t i = old; i < b.Capacity(); ++i)
        ASSERT_EQ(b.Data()[i], 0) << i;
}

TEST(EngineBufferTest, ImpossibleSizesRaiseOutOfMemory)
{
    TEngineBuffer b(kMemoryFileStep);
    EXPECT_EQ(CodeOf([&] { b.Reserve(SIZE_MAX); }), err::OutOfMemory) << "rounding up must not wrap";
    EXPECT_EQ(CodeOf([&] { b.Reserve(SIZE_MAX / 2); }), err::OutOfMemory);
    EXPECT_EQ(b.Capacity(), 0u) << "a failed growth leaves the buffer as it was";
    EXPECT_EQ(CodeOf([] { AllocateZeroed(SIZE_MAX); }), err::OutOfMemory);
}

TEST(EngineBufferTest, AllocationsAreZeroFilled)
{
    auto p = AllocateZeroed(4096);
    ASSERT_TRUE(p);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0);
    // Asking for nothing gives an empty pointer, not an error.
    EXPECT_FALSE(AllocateZeroed(0));
}

} // namespace
