/*
 * Checks conversion between UTF-8, UTF-16 and single-byte Windows code pages. Known text is
 * encoded and compared with expected bytes, then decoded through both Unicode forms, so an error
 * in one direction cannot cancel out one in the other. Failing input is checked for its status,
 * the offset of the first bad position and an empty result text.
 */
#include "os/CodePage.h"

#include <gtest/gtest.h>

namespace tabula {
namespace {

TEST(CodePage, RussianRoundTripsThroughWindows1251)
{
    TCodePageResult to = Utf8ToCodePage("Ёлка и ёж, Я", 1251);
    ASSERT_TRUE(to.Ok());
    EXPECT_EQ(to.Text, "\xA8\xEB\xEA\xE0 \xE8 \xB8\xE6, \xDF");
    TCodePageResult back = CodePageToUtf8(to.Text, 1251);
    ASSERT_TRUE(back.Ok());
    EXPECT_EQ(back.Text, "Ёлка и ёж, Я");
    auto u16 = CodePageToUtf16(to.Text, 1251);
    ASSERT_TRUE(u16.Ok());
    EXPECT_EQ(u16.Text16, u"Ёлка и ёж, Я");
    EXPECT_EQ(Utf16ToCodePage(u16.Text16, 1251).Text, to.Text);
}

TEST(CodePage, RefusesWhatTheCodePageCannotHold)
{
    struct Case {
        const char *utf8;
        uint16_t codePage;
        TCodePageStatus status;
        size_t offset;
        // Stays 0 where no character can be named: the input does not decode, or the code page is
        // unknown.
        char32_t c;
    };
    // In "a\xC3" the lead byte lacks its continuation byte, so the reported offset is 1, where the
    // broken sequence starts.
    for (const Case &c : {Case{"ab\xE2\x82\xAC", 1251, TCodePageStatus::Ok, 0, 0}, // € is 0x88 in 1251
                          Case{"ab日c", 1251, TCodePageStatus::Unrepresentable, 2, U'日'},
                          Case{"a\xC3\xA4", 1251, TCodePageStatus::Unrepresentable, 1, U'ä'}, // no best fit to 'a'
                          Case{"Жук", 1252, TCodePageStatus::Unrepresentable, 0, U'Ж'},
                          Case{"a\xC3", 1251, TCodePageStatus::InvalidInput, 1, 0},
                          Case{"a", 4242, TCodePageStatus::UnknownCodePage, 0, 0}}) {
        TCodePageResult r = Utf8ToCodePage(c.utf8, c.codePage);
        EXPECT_EQ(r.Status, c.status) << c.utf8;
        if (!r.Ok()) {
            EXPECT_EQ(r.ErrorOffset, c.offset) << c.utf8;
            EXPECT_EQ(r.ErrorChar, c.c) << c.utf8;
            EXPECT_TRUE(r.Text.empty());
        }
    }
    // 0xD800 is a high surrogate with no low one after it, so the UTF-16 is malformed rather than
    // unrepresentable.
    EXPECT_EQ(Utf16ToCodePage(u"a\xD800", 1251).Status, TCodePageStatus::InvalidInput);
}

TEST(CodePage, AByteWithoutACharacterFailsBothDecodesAtItsOffset)
{
    const std::string bytes = "ab\xD2"; // 0xD2 stands for nothing in windows-1253
    TCodePageResult utf8 = CodePageToUtf8(bytes, 1253);
    EXPECT_EQ(utf8.Status, TCodePageStatus::Unrepresentable);
    EXPECT_EQ(utf8.ErrorOffset, 2u);
    EXPECT_TRUE(utf8.Text.empty());
    TCodePageResult16 utf16 = CodePageToUtf16(bytes, 1253);
    EXPECT_EQ(utf16.Status, TCodePageStatus::Unrepresentable);
    EXPECT_EQ(utf16.ErrorOffset, 2u);
    EXPECT_TRUE(utf16.Text16.empty());
    EXPECT_EQ(CodePageToUtf8("a", 4242).Status, TCodePageStatus::UnknownCodePage);
    EXPECT_EQ(CodePageToUtf16("a", 4242).Status, TCodePageStatus::UnknownCodePage);
}

TEST(CodePage, EveryLanguageCodePageIsAvailable)
{
    for (uint16_t cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258})
        EXPECT_TRUE(IsCodePageAvailable(cp)) << cp;
    const auto *table = CodePageTable(1251);
    ASSERT_NE(table, nullptr);
    // The table is indexed by byte value. The expected letter is the Cyrillic А (U+0410), not the
    // Latin one it looks like.
    EXPECT_EQ((*table)[0xC0], u'А');
    EXPECT_EQ((*table)[0], 0);
}

} // namespace
} // namespace tabula
