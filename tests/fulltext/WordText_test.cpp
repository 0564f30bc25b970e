/*
 * Checks the text helpers below the full-text index: splitting into folded words with their
 * places, cutting UTF-8 to a byte limit, stemming, and edit distance with a limit.
 */
#include <gtest/gtest.h>

#include "fulltext/EditDistance.h"
#include "fulltext/WordStemmer.h"
#include "fulltext/WordText.h"

namespace {

using fulltext::SplitWords;

TEST(SplitWords, FoldsCaseAndKeepsParagraphAndPlace)
{
    // A run of line breaks, or a CR LF pair, moves on by one paragraph only, so the empty line
    // gets no number. The dash is no word either: "tree's" follows "елка" at position 1.
    const auto words = SplitWords(u"Книга, BOOK!\n\n  Ёлка — tree's 42\r\nend");
    struct {
        const char *text;
        int paragraph, position;
    } const expected[] = {{"книга", 0, 0},  {"book", 0, 1}, {"елка", 1, 0},
                          {"tree's", 1, 1}, {"42", 1, 2},   {"end", 2, 0}};
    ASSERT_EQ(words.size(), std::size(expected));
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].Text, expected[i].text) << i;
        EXPECT_EQ(words[i].Paragraph, expected[i].paragraph) << i;
        EXPECT_EQ(words[i].Position, expected[i].position) << i;
    }
}

TEST(SplitWords, NothingButPunctuationGivesNoWords)
{
    EXPECT_TRUE(SplitWords(u"").empty());
    EXPECT_TRUE(SplitWords(u" , ; — \n\n ...").empty());
}

TEST(Utf8Head, CutsOnWholeCharacters)
{
    EXPECT_EQ(fulltext::Utf8Head("книга", 5), "кн"); // 2 bytes a letter
    EXPECT_EQ(fulltext::Utf8Head("книга", 4), "кн");
    EXPECT_EQ(fulltext::Utf8Head("book", 10), "book");
}

TEST(WordStemmer, FoldsWordFormsByScript)
{
    fulltext::TWordStemmer stemmer;
    const char *const sameStem[][2] = {
        {"книга", "книги"}, {"книга", "книгу"}, {"book", "books"}, {"receive", "received"}};
    for (const auto &pair : sameStem)
        EXPECT_EQ(stemmer.Stem(pair[0]), stemmer.Stem(pair[1])) << pair[0];
    // Guards against a stemmer that passes the pairs above by cutting too much: these two words
    // share only their first letter.
    EXPECT_NE(stemmer.Stem("книга"), stemmer.Stem("кино"));
    // Neither Cyrillic nor Latin: kept as it is.
    EXPECT_EQ(stemmer.Stem("42"), "42");
    EXPECT_EQ(stemmer.Stem("αβγ"), "αβγ");
}

TEST(EditDistance, CountsTranspositionsAsOne)
{
    // "abc" to "ca" costs 3, not 2: swapping "ca" to "ac" and then putting "b" between the swapped
    // letters is not allowed, as a swapped pair is not edited again. Each pair is tried both ways
    // round because the distance must be symmetric.
    struct {
        const char *a, *b;
        int distance;
    } const cases[] = {
        {"receive", "recieve", 1}, {"the", "teh", 1},   {"book", "book", 0}, {"book", "bok", 1},
        {"book", "boook", 1},      {"book", "look", 1}, {"ab", "ba", 1},     {"abc", "ca", 3},
        {"kitten", "sitting", 3},  {"", "ab", 2},       {"abcd", "badc", 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fulltext::EditDistance(c.a, c.b, 5), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(fulltext::EditDistance(c.b, c.a, 5), c.distance) << c.b << " " << c.a;
        // Above the limit the answer is only "more than the limit".
        EXPECT_EQ(fulltext::EditDistance(c.a, c.b, 1), std::min(c.distance, 2)) << c.a << " " << c.b;
    }
}

} // namespace
