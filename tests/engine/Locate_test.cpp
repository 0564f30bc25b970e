// The locate of the search box: what it selects, where it lands, the code
// page its case folding follows, and the index-assisted path agreeing with
// the full filter on random words and prefixes.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "CursorTestSupport.h"

using namespace cursortest;

namespace {

TLocateField WordTerm(const std::string &text) { return TLocateField{1, false, text}; }

const TLocateOptions kBoth{true, true};

} // namespace

TEST(Locate, SelectsCaseInsensitivePrefixesAndLandsOnTheFirstInByteOrder)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const char *w : {"xab", "abz", "a", "Abc", "AB", "ab", "b"})
        Insert(c, w);

    const TLocateMatcher matcher(c.FieldDefs(), {WordTerm("ab")}, kBoth, UpperCaseMap(1252));
    TFilter *f = c.AddFilter([&](std::span<const uint8_t> r) { return matcher.Matches(r.data(), r.size()); });
    c.ActivateFilter(f);
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"AB", "Abc", "ab", "abz"}));
    c.RemoveFilter(f);

    c.First();
    ASSERT_TRUE(c.Locate({WordTerm("ab")}, kBoth));
    EXPECT_EQ(CurrentWord(c), "AB");
    EXPECT_FALSE(c.BitmapMode());
    ASSERT_TRUE(c.LocateByFilter({WordTerm("ab")}, kBoth));
    EXPECT_EQ(CurrentWord(c), "AB");

    // Without the options: only the exact word.
    ASSERT_TRUE(c.Locate({WordTerm("ab")}, TLocateOptions{}));
    EXPECT_EQ(CurrentWord(c), "ab");
    // Nothing found: the cursor stays where it was.
    EXPECT_FALSE(c.Locate({WordTerm("abc")}, TLocateOptions{false, false}));
    EXPECT_EQ(CurrentWord(c), "ab");
}

TEST(Locate, CaseFoldingFollowsTheSessionsCodePage)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    // windows-1251: 0xA8 'Ё', 0xB8 'ё', 0xC6 'Ж', 0xE6 'ж'.
    const std::string yozh = "\xA8\xE6";
    Insert(c, yozh);
    Insert(c, "zz");
    const std::string typed = "\xB8\xC6";
    EXPECT_FALSE(c.Locate({WordTerm(typed)}, kBoth)); // windows-1252 has no capital of 0xB8
    c.Session().SetNoLanguageCodePage(1251);
    ASSERT_TRUE(c.Locate({WordTerm(typed)}, kBoth));
    EXPECT_EQ(CurrentWord(c), yozh);
}

TEST(Locate, IndexPathAgreesWithTheFullFilter)
{
    TTableEnv env;
    TCreateTableParams params = DictParams();
    TIndexDefinition folded;
    folded.Name = "Folded";
    folded.FieldNumbers = {1};
    folded.CaseInsensitive = true;
    folded.Unique = false;
    params.SecondaryIndexes.push_back(folded);
    env.Create("Dict", params);
    TDataCursor &c = env.Open("Dict");
    c.Session().SetNoLanguageCodePage(1251);

    // Letters of both cases in and outside A..Z, digits, a few signs.
    std::string alphabet = "aAbBzZ09-' ";
    for (int b : {0xA8, 0xB8, 0xC0, 0xE0, 0xC1, 0xE1, 0xDF, 0xFF, 0x9F, 0xC6, 0xE6})
        alphabet.push_back(char(b));
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), len(1, 6);
    std::set<std::string> words;
    while (words.size() < 1500) {
        std::string w(len(rng), ' ');
        for (char &ch : w)
            ch = alphabet[pick(rng)];
        while (!w.empty() && w.back() == ' ')
            w.pop_back(); // stored without trailing blanks
        if (!w.empty() && w.front() != ' ')
            words.insert(w);
    }
    for (const auto &w : words)
        Insert(c, w);
    const std::vector<std::string> list(words.begin(), words.end());
    const int32_t live = c.RecordCount();

    const TLocateOptions variants[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    std::uniform_int_distribution<size_t> anyWord(0, list.size() - 1), cut(0, 4);
    std::bernoulli_distribution flip(0.5);
    int indexFound = 0;
    for (int round = 0; round < 400; ++round) {
        // The case-sensitive primary index, and every fourth round the
        // upper-cased secondary one (keys of other case share its classes).
        const bool onFolded = round % 4 == 3;
        c.SetIndexName(onFolded ? "Folded" : "");
        std::string prefix;
        if (round % 5 == 0) {
            for (size_t i = cut(rng); i > 0; --i)
                prefix.push_back(alphabet[pick(rng)]);
        } else {
            prefix = list[anyWord(rng)].substr(0, cut(rng));
            for (char &ch : prefix)
                if (flip(rng))
                    ch = char(UpperCaseMap(1251)[uint8_t(ch)]);
        }
        for (const TLocateOptions &o : variants) {
            SCOPED_TRACE(testing::Message()
                         << "prefix '" << prefix << "' ci " << o.CaseInsensitive << " partial " << o.Partial);
            c.First();
            const bool byFilter = c.LocateByFilter({WordTerm(prefix)}, o);
            const int32_t filterRecord = byFilter ? c.PhysicalRecordNumber() : 0;
            EXPECT_EQ(c.LastLocateRecordReads(), live + (byFilter ? 1 : 0));
            c.First();
            const bool byIndex = c.Locate({WordTerm(prefix)}, o);
            ASSERT_EQ(byIndex, byFilter);
            ASSERT_EQ(byIndex ? c.PhysicalRecordNumber() : 0, filterRecord);
            // One record read for the word landed on: no scan of the table.
            if (!onFolded)
                EXPECT_LE(c.LastLocateRecordReads(), 1);
            else
                EXPECT_LT(c.LastLocateRecordReads(), live / 10);
            indexFound += byIndex ? 1 : 0;
        }
    }
    EXPECT_GT(indexFound, 400); // the rounds really found words
}

TEST(Locate, IndexPathHonoursRangeAndOtherFilters)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const char *w : {"Ab", "ab", "abc", "aBd", "AbE", "b"})
        Insert(c, w);
    const TFieldDef word = c.FieldDef(1);
    // Another filter drops words ending in 'c' or 'd'.
    TFilter *f = c.AddFilter([word](std::span<const uint8_t> r) {
        const char *w = reinterpret_cast<const char *>(r.data() + word.ValueOffset());
        const size_t n = strnlen(w, word.PhysicalLength);
        return n == 0 || (w[n - 1] != 'c' && w[n - 1] != 'd');
    });
    c.ActivateFilter(f);
    std::vector<uint8_t> low = NewRecord(c, "a"), high = NewRecord(c, "az");
    c.SetRange(low.data(), 1, high.data(), 1);
    for (const char *typed : {"ab", "ABE", "b", ""}) {
        c.First();
        const bool filter = c.LocateByFilter({WordTerm(typed)}, kBoth);
        const std::string filterWord = filter ? CurrentWord(c) : "";
        c.First();
        const bool index = c.Locate({WordTerm(typed)}, kBoth);
        EXPECT_EQ(index, filter) << typed;
        EXPECT_EQ(index ? CurrentWord(c) : "", filterWord) << typed;
    }
    c.First();
    ASSERT_TRUE(c.Locate({WordTerm("ab")}, kBoth));
    EXPECT_EQ(CurrentWord(c), "ab"); // "Ab" is outside the range
}
