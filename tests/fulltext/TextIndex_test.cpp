/*
 * Checks a full-text index that finds dictionary words by the text of their articles. The fixture
 * remembers the last text given for each word, because both setting and removing a word need the
 * old text beside the new state. Each test fills the index through the fixture, then compares the
 * words a query returns, in ranked order.
 */
#include "IndexFixture.h"

#include "fulltext/TextIndex.h"
#include "fulltext/WordText.h"

#include <filesystem>
#include <map>

namespace {

using fulltexttest::Cp1251;
using fulltexttest::Utf8;

class TextIndexTest : public fulltexttest::IndexTest {
protected:
    fulltext::TTextIndex index{"DictText.DAT"};

    void SetUp() override
    {
        IndexTest::SetUp();
        index.Table().Open("Dict");
    }
    std::map<std::string, std::u16string> texts; // what the index was given for each word
    // For a word not yet in the map, texts[word] makes an empty string, so the first call passes
    // an empty old text. The map is updated only after the index has seen the old value.
    void Set(const std::string &word, const std::u16string &text)
    {
        index.SetWord(Cp1251(word), texts[word], text);
        texts[word] = text;
    }
    // Erasing the entry makes a later Set of the same word start from an empty old text again.
    void Remove(const std::string &word)
    {
        index.RemoveWord(Cp1251(word), texts[word]);
        texts.erase(word);
    }
    // The words found, in their order, as UTF-8.
    std::vector<std::string> Find(const std::u16string &query, size_t limit = 100)
    {
        std::vector<std::string> words;
        for (const auto &hit : index.Search(query, limit))
            words.push_back(Utf8(hit.Word));
        return words;
    }
};

using Words = std::vector<std::string>;

TEST_F(TextIndexTest, FindsWordFormsOfEveryTermAndTheBeginningOfTheLast)
{
    Set("book", u"книга, том\nзаказывать");
    Set("library", u"библиотека; собрание книг");
    Set("booking", u"заказ");
    Set("cinema", u"кино");
    EXPECT_TRUE(std::filesystem::exists(dir.File("DictText.DAT")));
    const struct {
        std::u16string query;
        Words found;
    } cases[] = {
        {u"книга", {"book", "library"}},  // книг is a form of книга
        {u"КНИГИ ", {"book", "library"}}, // case, another form, typed to the end
        {u"кни", {"book", "library"}},    // the beginning of a word
        {u"ки", {"cinema"}},              // not the middle of one
        {u"кино ", {"cinema"}},
        {u"книга том", {"book"}}, // two terms narrow
        {u"собрание кн", {"library"}},
        {u"заказ", {"book", "booking"}}, // заказывать begins with заказ
        {u"заказ ", {"booking"}},        // a whole word: its forms only
        {u"книга кино", {}},
        {u"самолёт", {}},
        {u" ,. ", {}},
    };
    // Letters outside ASCII print as '?', so the case number is what identifies a failing query.
    for (const auto &c : cases) {
        std::string query;
        for (char16_t u : c.query)
            query += u < 0x80 ? char(u) : '?';
        EXPECT_EQ(Find(c.query), c.found) << "query #" << (&c - cases) << " " << query;
    }
}

TEST_F(TextIndexTest, OneParagraphBeforeScatteredThenTypedOrderThenListOrder)
{
    Set("d-scattered", u"красный\nдом");
    Set("c-reversed", u"дом красный");
    Set("b-ordered", u"красный большой дом");
    Set("a-scattered", u"дом\nкрасный");
    Set("e-ordered", u"красный дом");
    // Only d-scattered and a-scattered have the terms in different paragraphs. There the typed
    // order no longer counts: d-scattered has it, yet a-scattered comes first by list order.
    EXPECT_EQ(Find(u"красный дом"), (Words{"b-ordered", "e-ordered", "c-reversed", "a-scattered", "d-scattered"}));
    // The limit applies after ranking: a-scattered is first in list order but is not among the
    // two.
    EXPECT_EQ(Find(u"красный дом", 2), (Words{"b-ordered", "e-ordered"}));
}

TEST_F(TextIndexTest, ANewTextReplacesTheOldAndRemovingForgets)
{
    Set("book", u"книга");
    Set("book", u"том");
    EXPECT_EQ(Find(u"книга "), Words{});
    EXPECT_EQ(Find(u"том "), Words{"book"});
    // Two words now share one term, so removing the first must leave the second findable.
    Set("tome", u"том");
    Remove("book");
    EXPECT_EQ(Find(u"том "), Words{"tome"});
}

TEST_F(TextIndexTest, KeepsItsStampAndRecordsAcrossAReopen)
{
    EXPECT_EQ(index.Stamp(), "");
    Set("кот", u"cat");
    index.SetStamp("1.2.3");
    index.SetStamp("4.5.6");
    index.Table().Flush();
    index.Table().Close();
    index.Table().Open("Dict");
    EXPECT_EQ(index.Stamp(), "4.5.6");
    EXPECT_EQ(Find(u"cats"), Words{"кот"});
}

TEST_F(TextIndexTest, LongWordsAndManyPlacesStayWithinTheFields)
{
    // 60 Cyrillic letters: 120 bytes of UTF-8, cut to whole letters; and a
    // text too long for one record of places keeps the first ones.
    std::u16string longWord(60, u'ж');
    std::u16string many;
    for (int i = 0; i < 200; ++i)
        many += u"слово ";
    Set("long", longWord + u" " + many);
    EXPECT_EQ(Find(longWord + u" "), Words{"long"});
    EXPECT_EQ(Find(u"слово"), Words{"long"});
}

TEST_F(TextIndexTest, ACommonTermIsCheckedPerCandidateOfTheRareOne)
{
    const int common = fulltext::TTextIndex::kScanLimit + 50;
    size_t rare = 0;
    for (int i = 0; i < common; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "w%06d", i);
        // Counts the words that also get the rare term: numbers 7, 1007, 2007 and so on.
        rare += i % 1000 == 7;
        index.SetWord(word, u"", i % 1000 == 7 ? u"общий редкий" : u"общий");
    }
    const auto found = Find(u"общий редкий");
    ASSERT_EQ(found.size(), rare);
    EXPECT_EQ(found.front(), "w000007");
    // The swapped terms and the closing space must not change how many words are found.
    EXPECT_EQ(Find(u"редкий общий ").size(), found.size());
}

} // namespace
