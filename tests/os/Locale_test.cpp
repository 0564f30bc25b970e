/*
 * Checks the language list and the look-ups around it: identifier by name, sort orders, ANSI code
 * page and ICU locale string. Korean (0x0412) shows what an unlisted identifier gives: it is
 * unsupported, its code page is 0 and it has no sort orders.
 */
#include "os/Locale.h"

#include <gtest/gtest.h>

#include <set>

namespace tabula {
namespace {

TEST(Locale, ListHasTheNinetyNineLanguagesInOrderWithDistinctIds)
{
    auto langs = Languages();
    // Must stop the test on failure, since the lines below index up to 98.
    ASSERT_EQ(langs.size(), 99u);
    EXPECT_EQ(langs[0].name, "ANSI Standard");
    EXPECT_EQ(langs[0].languageId, 0);
    EXPECT_EQ(langs[98].name, "Vietnamese");
    EXPECT_EQ(langs[48].name, "German (Standard)");
    EXPECT_EQ(langs[52].name, "German (Liechtenstein)");
    std::set<uint16_t> ids;
    // insert reports false in second for an identifier already in the set, so a duplicate fails
    // under the name of the later language.
    for (const auto &l : langs)
        EXPECT_TRUE(ids.insert(l.languageId).second) << l.name;
}

TEST(Locale, KnownIdentifiers)
{
    struct Case {
        std::string_view name;
        uint16_t id;
    };
    for (const Case c :
         {Case{"Afrikaans", 0x0436}, Case{"Arabic (Saudi Arabia)", 0x0401}, Case{"Arabic (Qatar)", 0x4001},
          Case{"English (USA)", 0x0409}, Case{"German (Standard)", 0x0407}, Case{"Portuguese (Standard)", 0x0816},
          Case{"Portuguese (Brazilian)", 0x0416}, Case{"Russian", 0x0419}, Case{"Spanish (Castilian)", 0x040A},
          Case{"Spanish (Modern)", 0x0C0A}}) {
        EXPECT_EQ(FindLanguageIdByName(c.name), c.id) << c.name;
    }
    EXPECT_EQ(FindLanguageIdByName("rUSSIAN"), 0x0419);
    EXPECT_FALSE(FindLanguageIdByName("Klingon"));
}

TEST(Locale, EveryListedLanguageSupportsDefaultOrderAndOnlyGermanThePhoneBook)
{
    for (const auto &l : Languages()) {
        EXPECT_TRUE(IsLocaleSupported(l.languageId, 0)) << l.name;
        // The prefix takes in the regional variants too, such as German (Liechtenstein).
        bool german = l.name.starts_with("German");
        EXPECT_EQ(IsLocaleSupported(l.languageId, 1), german) << l.name;
        EXPECT_FALSE(IsLocaleSupported(l.languageId, 2)) << l.name;
        EXPECT_NE(AnsiCodePage(l.languageId), 0) << l.name;
    }
    EXPECT_FALSE(IsLocaleSupported(0x0412, 0)); // Korean is not in the list
    // Sort identifier 1 adds the collation keyword to the locale; identifier 0 leaves the locale
    // bare, as for Russian below.
    EXPECT_EQ(IcuLocaleOf(0x0407, 1), "de_DE@collation=phonebook");
    EXPECT_EQ(IcuLocaleOf(0x0419, 0), "ru");
    EXPECT_EQ(IcuLocaleOf(0, 0), "");
}

TEST(Locale, CodePages)
{
    EXPECT_EQ(AnsiCodePage(0), 1252);
    EXPECT_EQ(AnsiCodePage(0x0419), 1251);
    EXPECT_EQ(AnsiCodePage(0x0409), 1252);
    EXPECT_EQ(AnsiCodePage(0x0412), 0);
    EXPECT_EQ(CodePageName(1251), "windows-1251");
}

TEST(Locale, SortOrderNamesAndLookUp)
{
    EXPECT_EQ(SortOrderNames(0x0419), (std::vector<std::string_view>{"Default Order"}));
    EXPECT_EQ(SortOrderNames(0x0807).size(), 2u);
    // Sort names match regardless of case, and the result is the same identifier 1 that
    // IsLocaleSupported accepts for German.
    EXPECT_EQ(FindSortIdByName(0x0C07, "german phone book order"), 1);
    EXPECT_EQ(FindSortIdByName(0x0419, "Default Order"), 0);
    EXPECT_FALSE(FindSortIdByName(0x0419, "German Phone Book Order"));
    EXPECT_TRUE(SortOrderNames(0x0412).empty());
}

} // namespace
} // namespace tabula
