/*
 * Drives the text index and the near-word index of a dictionary through one object, over tables in
 * a fresh directory. Rebuild fills both from the words map and sets a stamp, while SaveWord and
 * DeleteWord change single words and Commit sets the next stamp. Find and Near each ask one of the
 * indexes and return just the words. Several tests close and open again, because rows and stamp
 * both have to come back from the files.
 */
#include "IndexFixture.h"

#include "fulltext/DictionaryIndexes.h"

#include <map>

namespace {

using fulltexttest::Cp1251;

class DictionaryIndexesTest : public fulltexttest::IndexTest {
protected:
    fulltext::TDictionaryIndexes indexes{"Dict.DAT"};
    std::map<std::string, std::u16string> words{
        {"book", u"книга"}, {"library", u"библиотека, собрание книг"}, {"the", u"определённый артикль"}};

    // Feeds the map through a callback that fills in one word per call and returns false at the
    // end. The indexes must have been opened before. The iterator is a local of this call, so the
    // callback is of no use after it returns.
    bool Rebuild(const std::string &stamp)
    {
        auto it = words.begin();
        return indexes.Rebuild(
            *db->Handle(),
            [&](std::string &w, std::u16string &text) {
                if (it == words.end())
                    return false;
                w = it->first;
                text = it->second;
                ++it;
                return true;
            },
            int(words.size()), stamp);
    }
    std::vector<std::string> Find(const std::u16string &query)
    {
        std::vector<std::string> found;
        for (const auto &hit : indexes.Text().Search(query, 10))
            found.push_back(hit.Word);
        return found;
    }
    std::vector<std::string> Near(const std::string &text)
    {
        std::vector<std::string> found;
        for (const auto &n : indexes.Near().Suggest(text, 10))
            found.push_back(n.Word);
        return found;
    }
};

using Words = std::vector<std::string>;

TEST_F(DictionaryIndexesTest, ARebuildMakesBothIndexesCurrentAndLaterChangesReplaceItsRows)
{
    indexes.Open("Dict", *db->Handle());
    EXPECT_FALSE(indexes.Current("1.1.1"));
    ASSERT_TRUE(Rebuild("1.1.1"));
    EXPECT_TRUE(indexes.Current("1.1.1"));
    EXPECT_FALSE(indexes.Current("1.1.2"));
    // The library entry contains "книг" and not "книга", so this also checks that another form of
    // the word is found.
    EXPECT_EQ(Find(u"книга"), (Words{"book", "library"}));
    EXPECT_EQ(Near("teh"), Words{"the"});

    // SaveWord takes the old word and text followed by the new ones. Here one entry keeps its word
    // and changes its text, the next changes both, and the third is deleted.
    indexes.SaveWord("library", u"библиотека, собрание книг", "library", u"читальня");
    indexes.SaveWord("book", u"книга", "tome", u"том");
    indexes.DeleteWord("the", u"определённый артикль");
    indexes.Commit("2.2.2");
    // Empty because book is gone and library no longer has its old text.
    EXPECT_EQ(Find(u"книга"), Words{});
    EXPECT_EQ(Find(u"читальня"), Words{"library"});
    EXPECT_EQ(Find(u"том"), Words{"tome"});
    EXPECT_EQ(Near("boko"), Words{});
    EXPECT_EQ(Near("toem"), Words{"tome"});
    EXPECT_EQ(Near("teh"), Words{});

    indexes.Close();
    indexes.Open("Dict", *db->Handle());
    EXPECT_TRUE(indexes.Current("2.2.2"));
    EXPECT_EQ(Find(u"читальня"), Words{"library"});
}

TEST_F(DictionaryIndexesTest, ADamagedIndexIsMadeAnewAndStale)
{
    indexes.Open("Dict", *db->Handle());
    ASSERT_TRUE(Rebuild("1.1.1"));
    indexes.Close();
    {
        // Mode r+b overwrites the start of the file and keeps the rest. The indexes were closed
        // before, so the next Open has to read the damaged file.
        std::FILE *f = std::fopen(dir.File("DictText.DAT").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::string junk(600, '\x7f');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    indexes.Open("Dict", *db->Handle());
    // Only the text index was damaged, yet the pair as a whole no longer counts as current.
    EXPECT_FALSE(indexes.Current("1.1.1"));
    ASSERT_TRUE(Rebuild("1.1.2"));
    EXPECT_EQ(Find(u"книга"), (Words{"book", "library"}));
}

} // namespace

namespace {
TEST_F(DictionaryIndexesTest, ReplacesTheRowsOfAWordAfterALargeRebuild)
{
    for (int i = 0; i < 3000; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "w%05d", i);
        words[w] = u"слово номер";
    }
    indexes.Open("Dict", *db->Handle());
    ASSERT_TRUE(Rebuild("1"));
    indexes.SaveWord("library", u"библиотека, собрание книг", "library", u"читальня");
    indexes.SaveWord("w01500", u"слово номер", "w01500", u"другое");
    // There was no Commit after the saves, so changes have to show in searches at once.
    EXPECT_EQ(Find(u"библиотека"), Words{});
    EXPECT_EQ(Find(u"собрание"), Words{});
    EXPECT_EQ(Find(u"другое"), Words{"w01500"});
    // The limit is above the 3000 numbered words, so the count is not cut short: one of them got
    // another text, which leaves 2999.
    EXPECT_EQ(indexes.Text().Search(u"номер", 5000).size(), 2999u);
}

TEST_F(DictionaryIndexesTest, ReplacesTheRowsOfAWordSavedOneAtATime)
{
    indexes.Open("Dict", *db->Handle());
    int n = 0;
    for (const auto &[w, text] : words) {
        // An empty old word and text mean that the word is new. Each word gets a commit of its
        // own, in contrast to the single rebuild of the test before.
        indexes.SaveWord("", u"", w, text);
        indexes.Commit(std::to_string(++n));
    }
    for (int i = 0; i < 300; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "w%05d", i);
        indexes.SaveWord("", u"", w, u"слово номер");
        indexes.Commit(std::to_string(++n));
    }
    indexes.SaveWord("library", u"библиотека, собрание книг", "library", u"читальня");
    EXPECT_EQ(Find(u"библиотека"), Words{});
    EXPECT_EQ(Find(u"читальня"), Words{"library"});
}
} // namespace

namespace {
TEST_F(DictionaryIndexesTest, WhatWasCommittedIsThereAfterAReopen)
{
    indexes.Open("Dict", *db->Handle());
    ASSERT_TRUE(Rebuild("1"));
    // The word is first saved with no text, so the next save has no old text to replace.
    indexes.SaveWord("", u"", "tome", u"");
    indexes.Commit("2");
    indexes.SaveWord("tome", u"", "tome", u"том, книга");
    indexes.Commit("3");
    EXPECT_EQ(Find(u"книга"), (Words{"book", "library", "tome"}));
    indexes.Close();
    indexes.Open("Dict", *db->Handle());
    EXPECT_TRUE(indexes.Current("3"));
    EXPECT_EQ(Find(u"книга"), (Words{"book", "library", "tome"}));
}
} // namespace

namespace {
TEST_F(DictionaryIndexesTest, RowsInTheSlotsOfDeletedOnesAreThereAfterAReopen)
{
    indexes.Open("Dict", *db->Handle());
    ASSERT_TRUE(Rebuild("1"));
    // The deletion and the shorter text come first, so that the rows added later can take up freed
    // places.
    indexes.DeleteWord("book", u"книга");
    indexes.Commit("2");
    indexes.SaveWord("library", u"библиотека, собрание книг", "library", u"собрание книг");
    indexes.Commit("3");
    indexes.SaveWord("library", u"собрание книг", "libraries", u"собрание книг");
    indexes.Commit("4");
    indexes.SaveWord("", u"", "tome", u"");
    indexes.Commit("5");
    indexes.SaveWord("tome", u"", "tome", u"том, книга");
    indexes.Commit("6");
    // After the rename, "libraries" has the text with "книг", and "tome" got "книга" in the last
    // save. The same result is expected from the files after the reopen.
    EXPECT_EQ(Find(u"книга"), (Words{"libraries", "tome"}));
    indexes.Close();
    indexes.Open("Dict", *db->Handle());
    EXPECT_TRUE(indexes.Current("6"));
    EXPECT_EQ(Find(u"книга"), (Words{"libraries", "tome"}));
    EXPECT_EQ(Find(u"том"), (Words{"tome"}));
}
} // namespace
