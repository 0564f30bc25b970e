/*
 * Checks comparison and case mapping of single-byte strings by language. TCollator::For picks a
 * collator by language and sort identifier and gives null for a pair it does not support, so the
 * tests check the pointer before using it.
 */
#include "os/Collation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tabula {
namespace {

// Measures with strlen, so it cannot pass on zero bytes; the padding test calls CompareStrings
// itself.
int Cmp(const TCollator &c, const char *a, const char *b)
{
    return c.CompareStrings(reinterpret_cast<const uint8_t *>(a), std::strlen(a), reinterpret_cast<const uint8_t *>(b),
                            std::strlen(b));
}

TEST(Collation, BytewiseWithoutALanguage)
{
    const TCollator *c = TCollator::For(0, 0);
    ASSERT_NE(c, nullptr);
    // Byte order puts capitals first: 'Z' is 0x5A, 'a' is 0x61.
    EXPECT_LT(Cmp(*c, "Zebra", "apple"), 0);
    EXPECT_EQ(c->Upper('a'), 'A');
    EXPECT_EQ(c->Lower('A'), 'a');
    EXPECT_EQ(c->Upper(0xE0), 0xC0); // à -> À in windows-1252
    EXPECT_EQ(TCollator::For(0, 1), nullptr);
}

TEST(Collation, GermanAndItsPhoneBook)
{
    const TCollator *standard = TCollator::For(0x0407, 0);
    const TCollator *phone = TCollator::For(0x0407, 1);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(phone, nullptr);
    EXPECT_LT(Cmp(*standard, "apple", "Zebra"), 0);
    EXPECT_EQ(Cmp(*standard, "M\xFCller", "Muller"), 0) << "accents are ignored";
    // The phone book sorts ü as ue, so Müller falls between "Mud" and "Muf".
    EXPECT_GT(Cmp(*phone, "M\xFCller", "Mud"), 0);
    EXPECT_LT(Cmp(*phone, "M\xFCller", "Muf"), 0);
    // Here ü counts as u, so the third letter decides: l comes after f.
    EXPECT_GT(Cmp(*standard, "M\xFCller", "Muf"), 0);
    EXPECT_NE(Cmp(*standard, "Apple", "apple"), 0) << "case still counts";
}

TEST(Collation, ZeroPaddingNeverCounts)
{
    const TCollator *c = TCollator::For(0x0409, 0);
    ASSERT_NE(c, nullptr);
    const uint8_t a[6] = {'a', 'b', 0, 0, 0, 0};
    const uint8_t b[2] = {'a', 'b'};
    EXPECT_EQ(c->CompareStrings(a, 6, b, 2), 0);
}

TEST(Collation, RussianCaseMapping)
{
    const TCollator *c = TCollator::For(0x0419, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->CodePage(), 1251);
    // The zero at index 3 ends the text, though the length passed covers all five bytes.
    uint8_t s[] = {0xB8, 0xE6, 'a', 0, 0xE6};
    c->UpperCase(s, sizeof s);
    EXPECT_EQ(s[0], 0xA8); // ё -> Ё
    EXPECT_EQ(s[1], 0xC6); // ж -> Ж
    EXPECT_EQ(s[2], 'A');
    EXPECT_EQ(s[4], 0xE6) << "stops at the terminator";
}

} // namespace
} // namespace tabula
