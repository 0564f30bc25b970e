#include "os/AsciiCase.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;
using tabula::os::SameNameNoCase;

TEST(AsciiCase, NamesCompareFoldingAsciiLettersOnly)
{
    struct TCase {
        std::string_view a, b;
        bool same;
    };
    const TCase cases[] = {
        {"Dict.DAT", "dICT.dat", true},
        {"", "", true},
        {"Dict.DAT", "Dict.DA", false},
        {"Dict", "Dict\0"sv, false},
        {"a[", "A{", false},     // '[' and '{' are 32 apart but are not letters
        {"@", "`", false},       // nor are '@' and '`'
        {"\xC0", "\xE0", false}, // a code page's letters are bytes like any other
        {"\xC0\xE0", "\xC0\xE0", true},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(SameNameNoCase(c.a, c.b), c.same) << '"' << c.a << "\" against \"" << c.b << '"';
        EXPECT_EQ(SameNameNoCase(c.b, c.a), c.same) << "the other way round";
    }
}

} // namespace
