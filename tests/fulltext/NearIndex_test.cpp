/*
 * Checks spelling suggestions against plain edit distance. A word is folded to one case and turned
 * into a set of shortened variants, and words within two edits are found through a variant they
 * share. The first tests take folding and variants alone, the fixture then fills an index with a
 * few words, and the last test sets the suggestions against a comparison with every word. The
 * random tests have fixed seeds, so a failure comes back on the next run.
 */
#include "IndexFixture.h"

#include "fulltext/EditDistance.h"
#include "fulltext/NearIndex.h"

#include <algorithm>
#include <random>
#include <set>

namespace {

using fulltext::TNearIndex;
using fulltexttest::Cp1251;
using fulltexttest::Utf8;

// Folds both words, so case makes no difference, and looks for a variant of one among those of the
// other. "ab" has the variants a, ab and b, so it shares b with any word that also has b as a
// variant.
bool ShareAVariant(const std::string &a, const std::string &b)
{
    const auto va = TNearIndex::Variants(TNearIndex::Fold(a));
    const auto vb = TNearIndex::Variants(TNearIndex::Fold(b));
    const std::set<std::string> sa(va.begin(), va.end());
    return std::any_of(vb.begin(), vb.end(), [&](const std::string &v) { return sa.count(v) > 0; });
}

// Whatever two edits do to a word, anywhere in it, the two still share a
// key: the index cannot miss a word within distance 2.
TEST(NearVariants, WordsWithinTwoEditsAlwaysShareAKey)
{
    std::mt19937 random(7);
    const std::string letters = "abcdexyz";
    auto edit = [&](std::string w) {
        // The position may equal the length, which is right for an insertion at the end. The other
        // edits check it first and leave the word as it is when it is out of range.
        const size_t at = w.empty() ? 0 : random() % (w.size() + 1);
        switch (random() % 4) {
        case 0:
            w.insert(w.begin() + std::ptrdiff_t(at), letters[random() % letters.size()]);
            break;
        case 1:
            if (at < w.size())
                w.erase(at, 1);
            break;
        case 2:
            if (at < w.size())
                w[at] = letters[random() % letters.size()];
            break;
        default:
            if (at + 1 < w.size())
                std::swap(w[at], w[at + 1]);
        }
        return w;
    };
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string word;
        // Lengths run from 3 to 14. Shorter words are left out because two edits can replace both
        // letters of a pair, and then no variant is shared.
        const size_t length = 3 + random() % 12;
        for (size_t k = 0; k < length; ++k)
            word += letters[random() % letters.size()];
        const std::string typo = edit(edit(word));
        // Two random edits may still measure as more than two, and such pairs are outside the
        // promise.
        if (fulltext::EditDistance(word, typo, 2) > 2)
            continue;
        ASSERT_TRUE(ShareAVariant(word, typo)) << word << " / " << typo;
        ++checked;
    }
    // Guards against the skip above leaving too few pairs to prove anything.
    EXPECT_GT(checked, 15000);
}

TEST(NearVariants, FoldsCaseOfBothAlphabets)
{
    EXPECT_EQ(TNearIndex::Fold(Cp1251("КнИгА Ёж BoOk")), Cp1251("книга ёж book"));
    // Dropping both letters would give an empty string, which is not among the variants. In the
    // longer list below, the literals are split after \x1f because the letter b is a hex digit and
    // would otherwise be read as part of the escape.
    EXPECT_EQ(TNearIndex::Variants("ab"), (std::vector<std::string>{"a", "ab", "b"}));
    // A blank is kept as 0x1F, which a string field does not drop.
    EXPECT_EQ(TNearIndex::Variants("a b"), (std::vector<std::string>{"\x1f",
                                                                     "\x1f"
                                                                     "b",
                                                                     "a", "a\x1f",
                                                                     "a\x1f"
                                                                     "b",
                                                                     "ab", "b"}));
}

class NearIndexTest : public fulltexttest::IndexTest {
protected:
    TNearIndex index{"DictNear.DAT", "DictHead.DAT"};

    void SetUp() override
    {
        // The base class connects the database named "Dict" first, and both tables are then opened
        // through that name.
        IndexTest::SetUp();
        index.Table().Open("Dict");
        index.Heads().Open("Dict");
        for (const char *w : {"receive", "recipe", "the", "then", "tea", "книга", "книжка", "Receiver", "deceive",
                              "relieve", "a", "be", "ice cream", "party hat"})
            index.AddWord(Cp1251(w));
    }
    std::vector<std::string> Suggest(const std::string &text, size_t limit = 10)
    {
        std::vector<std::string> words;
        for (const auto &n : index.Suggest(Cp1251(text), limit))
            words.push_back(Utf8(n.Word));
        return words;
    }
};

using Words = std::vector<std::string>;

TEST_F(NearIndexTest, OffersTheNearestWordsFirstThenAlphabetically)
{
    // For "recieve", receive is one swap away and relieve one changed letter, so they come first.
    // The words deceive, Receiver and recipe need two edits each and follow in alphabetical order,
    // regardless of case.
    const struct {
        const char *typed;
        Words offered;
    } cases[] = {
        // relieve is one letter away; Receiver sorts as receiver.
        {"recieve", {"receive", "relieve", "deceive", "Receiver", "recipe"}},
        {"RECIEVE", {"receive", "relieve", "deceive", "Receiver", "recipe"}},
        {"teh", {"tea", "the", "be", "then"}},
        {"кнгиа", {"книга"}},
        {"кинжка", {"книжка"}}, // книга is three edits away
        {"ice craem", {"ice cream"}},
        {"prty hat", {"party hat"}}, // its head ends in a blank
        {"ic ecream", {"ice cream"}},
        {"zzzzzz", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Suggest(c.typed), c.offered) << c.typed;
    // The limit cuts the sorted list, so the nearest words are the ones that stay.
    EXPECT_EQ(Suggest("recieve", 2), (Words{"receive", "relieve"}));
}

TEST_F(NearIndexTest, ARemovedWordIsNoLongerOfferedAndAddingTwiceIsHarmless)
{
    // The word is already there from SetUp, and after this second add a single removal must still
    // be enough.
    index.AddWord(Cp1251("the"));
    index.RemoveWord(Cp1251("the"));
    EXPECT_EQ(Suggest("teh"), (Words{"tea", "be", "then"}));
    index.SetStamp("9.9");
    EXPECT_EQ(index.Stamp(), "9.9");
    EXPECT_EQ(Suggest("teh"), (Words{"tea", "be", "then"}));
    // Words of one head: the head's keys stay while one of them is left.
    index.AddWord(Cp1251("recipes"));
    index.RemoveWord(Cp1251("recipe"));
    // Both words were one edit from "recipse", but recipe has just been removed. The other one
    // must still be found through the keys they had in common.
    EXPECT_EQ(Suggest("recipse"), Words{"recipes"});
    index.RemoveWord(Cp1251("recipes"));
    EXPECT_EQ(Suggest("recipse"), Words{});
    EXPECT_GT(index.Table().RecordCount(), 0);
    // The list includes "the" and "recipe", which are already gone, so removing a missing word
    // must do no harm.
    for (const char *w : {"receive", "the", "then", "tea", "книга", "книжка", "Receiver", "deceive", "relieve", "a",
                          "be", "ice cream", "party hat", "recipe"})
        index.RemoveWord(Cp1251(w));
    // Nothing left behind but the stamp.
    EXPECT_EQ(index.Table().RecordCount(), 0);
    // The stamp is kept as a record among the heads, which is why one remains here and none in the
    // key table.
    EXPECT_EQ(index.Heads().RecordCount(), 1);
}

} // namespace

namespace {

// Against every word compared one by one: the same words in the same order,
// for short and long words, capitals, blanks and queries of any length (but
// the pairs of one or two letters that share none, which are not kept).
TEST_F(NearIndexTest, AgreesWithAComparisonOfEveryWord)
{
    std::mt19937 random(11);
    const std::string letters = "abcdeAB ";
    std::set<std::string> words;
    auto make = [&](size_t length) {
        std::string w;
        // The first letter is drawn from the first six, a to e and A, so a word never begins with
        // a blank. Trailing blanks are cut off below.
        for (size_t k = 0; k < length; ++k)
            w += letters[random() % (k == 0 ? 6 : letters.size())];
        while (!w.empty() && w.back() == ' ')
            w.pop_back();
        return w;
    };
    while (words.size() < 400) {
        const std::string w = make(1 + random() % 9);
        if (!w.empty())
            words.insert(w);
    }
    for (const std::string &w : words)
        index.AddWord(w);
    for (int q = 0; q < 150; ++q) {
        const std::string typed = make(1 + random() % 9);
        if (typed.empty())
            continue;
        std::vector<fulltext::TNearWord> expected;
        // SetUp has already put these words into the index, so the comparison needs them too.
        // Inserting them again for each query changes nothing in a set.
        for (const char *w : {"receive", "recipe", "the", "then", "tea", "книга", "книжка", "Receiver", "deceive",
                              "relieve", "a", "be", "ice cream", "party hat"})
            words.insert(Cp1251(w));
        for (const std::string &w : words) {
            const int d = fulltext::EditDistance(TNearIndex::Fold(w), TNearIndex::Fold(typed), 2);
            // "ab" and "cd" are two edits apart but share no variant, so the index cannot find one
            // from the other, and the pair is not expected. Once both words have more than two
            // letters, distance alone decides.
            if (d <= 2 && (std::min(w.size(), typed.size()) > 2 || ShareAVariant(w, typed)))
                expected.push_back({w, d});
        }
        std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
            if (a.Distance != b.Distance)
                return a.Distance < b.Distance;
            const std::string fa = TNearIndex::Fold(a.Word), fb = TNearIndex::Fold(b.Word);
            // Words that differ only in case fold to the same text, so their own bytes settle the
            // order and the expected list is unambiguous.
            return fa != fb ? fa < fb : a.Word < b.Word;
        });
        if (expected.size() > 10)
            expected.resize(10);
        std::vector<std::string> want, got;
        for (const auto &n : expected)
            want.push_back(n.Word);
        for (const auto &n : index.Suggest(typed, 10))
            got.push_back(n.Word);
        ASSERT_EQ(got, want) << "typed \"" << typed << "\"";
    }
}

} // namespace
