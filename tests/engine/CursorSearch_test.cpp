// Key search, index switching, ranges, filters, clones and sync.

#include <gtest/gtest.h>

#include "CursorTestSupport.h"

using namespace cursortest;

namespace {

// Word (primary) and Kind (secondary "ByKind", not unique).
class CursorSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        TCreateTableParams p;
        p.Fields = {StringField(1, "Word", 20), IntField(2, "Kind")};
        p.PrimaryIndex.FieldNumbers = {1};
        TIndexDefinition byKind;
        byKind.Name = "ByKind";
        byKind.FieldNumbers = {2};
        // Eight rows share three kinds, so a unique index would refuse the second row of a kind.
        byKind.Unique = false;
        p.SecondaryIndexes.push_back(byKind);
        env.Create("Words", p);
        c = &env.Open("Words");
        // The insertion order differs from both index orders on purpose. By word the rows run
        // apple, date, fig, grape, kiwi, lime, melon, pear, and the positions expected in the
        // tests count along that list.
        const std::pair<const char *, int32_t> rows[] = {{"pear", 2}, {"apple", 1}, {"fig", 3},   {"kiwi", 2},
                                                         {"date", 1}, {"lime", 3},  {"melon", 2}, {"grape", 1}};
        for (const auto &[w, k] : rows)
            Add(w, k);
    }

    void Add(const std::string &word, int32_t kind)
    {
        std::vector<uint8_t> buf = NewRecord(*c, word);
        uint8_t v[4];
        PutI32(v, kind);
        StoreFieldValue(buf.data(), buf.size(), c->FieldDef(2), v);
        c->InsertRecord(buf.data(), true);
    }

    // A record with just Kind filled in, for use as a search key or range bound on the ByKind
    // index.
    std::vector<uint8_t> KindRecord(int32_t kind)
    {
        std::vector<uint8_t> buf(c->RecordSize(), 0);
        uint8_t v[4];
        PutI32(v, kind);
        StoreFieldValue(buf.data(), buf.size(), c->FieldDef(2), v);
        return buf;
    }

    // Builds a record holding the word and passes it as a whole key: the 0 after the first flag
    // means that no partial length is given.
    bool Find(const std::string &word, bool nearest)
    {
        std::vector<uint8_t> key = NewRecord(*c, word);
        return c->FindKey(key.data(), false, 0, nearest, 0, nullptr);
    }

    int32_t KindOf(const uint8_t *record) { return GetI32(record + c->FieldDef(2).ValueOffset()); }

    TTableEnv env;
    TDataCursor *c = nullptr;
};

} // namespace

TEST_F(CursorSearch, FindKeyExactAndNearest)
{
    EXPECT_TRUE(Find("kiwi", false));
    EXPECT_EQ(CurrentWord(*c), "kiwi");
    // "kiwi" is fifth in word order, although it was inserted fourth.
    EXPECT_EQ(c->RecordNumber(), 5);

    // An absent word without nearest leaves the cursor where it was.
    EXPECT_FALSE(Find("banana", false));
    EXPECT_EQ(CurrentWord(*c), "kiwi");

    struct Case {
        const char *word;
        const char *lands;
    };
    // A nearest search returns false when the word is absent, yet it moves to the next greater
    // one: "lemon" lands on "lime". Past the end there is no greater word, so "zebra" lands on the
    // last, "pear".
    for (const Case &k : {Case{"banana", "date"}, Case{"a", "apple"}, Case{"lemon", "lime"}, Case{"zebra", "pear"}}) {
        EXPECT_FALSE(Find(k.word, true)) << k.word;
        EXPECT_EQ(CurrentWord(*c), k.lands) << k.word;
    }

    // Partial: the first word that starts with the given characters.
    std::vector<uint8_t> key = NewRecord(*c, "gr");
    EXPECT_TRUE(c->FindKey(key.data(), false, 2, false, 0, nullptr));
    EXPECT_EQ(CurrentWord(*c), "grape");
    key = NewRecord(*c, "gz");
    EXPECT_FALSE(c->FindKey(key.data(), false, 2, false, 0, nullptr));
    // Unlike the whole-word miss above, a partial miss does move the cursor: from "grape" to
    // "kiwi", the first word after "gz".
    EXPECT_EQ(CurrentWord(*c), "kiwi");
}

TEST_F(CursorSearch, SwitchingIndexesKeepsTheRecord)
{
    ASSERT_TRUE(Find("lime", false));
    c->SetIndexName("ByKind");
    EXPECT_EQ(c->IndexNumber(), 1);
    EXPECT_EQ(CurrentWord(*c), "lime");
    std::vector<int32_t> kinds;
    std::vector<uint8_t> buf(c->RecordSize());
    c->First();
    while (c->GetNext(buf.data()) == 0)
        kinds.push_back(KindOf(buf.data()));
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 1, 1, 2, 2, 2, 3, 3}));
    // Equal kinds come in insertion order (the record ID ends the key).
    EXPECT_EQ(Walk(*c), (std::vector<std::string>{"apple", "date", "grape", "pear", "kiwi", "melon", "fig", "lime"}));

    EXPECT_EQ(CodeOf([&] { c->SetIndexName("NoSuchIndex"); }), err::InvalidIndexName);
    // A failed switch leaves the cursor on the index it had, both by number and by name.
    EXPECT_EQ(c->IndexNumber(), 1);
    EXPECT_EQ(c->IndexName(), "ByKind");
    c->SetIndexName("");
    EXPECT_EQ(c->IndexNumber(), 0);
}

TEST_F(CursorSearch, RangesNarrowCountsAndWalks)
{
    c->SetIndexName("ByKind");
    std::vector<uint8_t> two = KindRecord(2);
    // The 1 after each bound is the number of key fields compared. Both bounds are inclusive, so
    // the same record at either end selects exactly kind 2.
    c->SetRange(two.data(), 1, two.data(), 1);
    EXPECT_EQ(c->RecordCount(), 3);
    EXPECT_EQ(Walk(*c), (std::vector<std::string>{"pear", "kiwi", "melon"}));
    c->MoveToOrdinal(2);
    EXPECT_EQ(CurrentWord(*c), "kiwi");
    // Inside a range, positions count from the start of the range: "kiwi" is fifth in the whole
    // index but second here.
    EXPECT_EQ(c->RecordNumber(), 2);
    // Last stands after the range's last record, not the index's.
    std::vector<uint8_t> buf(c->RecordSize());
    c->Last();
    EXPECT_TRUE(c->Eof() && !c->Bof());
    EXPECT_EQ(c->GetPrior(buf.data()), 0);
    EXPECT_EQ(WordOf(*c, buf.data()), "melon");

    std::vector<uint8_t> three = KindRecord(3), one = KindRecord(1);
    // The lower bound 3 lies above the upper bound 1, which gives an empty range and no error. The
    // cursor is then at both ends at once, whichever way it is moved.
    c->SetRange(three.data(), 1, one.data(), 1);
    EXPECT_EQ(c->RecordCount(), 0);
    c->First();
    EXPECT_TRUE(c->Bof() && c->Eof());
    c->Last();
    EXPECT_TRUE(c->Bof() && c->Eof());

    c->CancelRange();
    EXPECT_EQ(c->RecordCount(), 8);
}

TEST_F(CursorSearch, FiltersSelectAndRemovingOneKeepsTheRecord)
{
    // The filter sees raw record bytes, so the field's offset is worked out beforehand and
    // captured by value.
    const uint16_t kindOffset = uint16_t(c->FieldDef(2).ValueOffset());
    TFilter *odd =
        c->AddFilter([kindOffset](std::span<const uint8_t> r) { return GetI32(r.data() + kindOffset) % 2 == 1; });
    ASSERT_TRUE(Find("fig", false));
    c->ActivateFilter(odd);
    EXPECT_TRUE(c->BitmapMode());
    // The odd kinds are 1, with three rows, and 3, with two, which makes five.
    EXPECT_EQ(c->RecordCount(), 5);
    EXPECT_EQ(Walk(*c), (std::vector<std::string>{"apple", "date", "fig", "grape", "lime"}));
    EXPECT_FALSE(Find("kiwi", false)); // not selected
    EXPECT_FALSE(Find("kiwi", true));  // nearest: the next selected word
    EXPECT_EQ(CurrentWord(*c), "lime");
    ASSERT_TRUE(Find("grape", false));
    c->RemoveFilter(odd);
    EXPECT_FALSE(c->BitmapMode());
    EXPECT_EQ(CurrentWord(*c), "grape");
    EXPECT_EQ(c->RecordCount(), 8);
    EXPECT_EQ(CodeOf([&] { c->RemoveFilter(odd); }), err::InvalidFilterHandle);

    // The limit counts filters that were added, active or not: none of these is activated, and the
    // one after kMaxFilters is still refused.
    for (size_t i = 0; i < kMaxFilters; ++i)
        c->AddFilter([](std::span<const uint8_t>) { return true; });
    EXPECT_EQ(CodeOf([&] { c->AddFilter([](std::span<const uint8_t>) { return true; }); }), err::TooManyFilters);
}

TEST_F(CursorSearch, CloneSharesTheTableAndSyncFindsTheRecord)
{
    c->SetIndexName("ByKind");
    // Positions the cursor by an index key built from kind 3. The temporary records live until the
    // end of the full expression, so the pointers into them stay valid during the call.
    ASSERT_TRUE(c->GotoBookmark(c->KeyOf(KindRecord(3).data()).data(), true));
    const std::string here = CurrentWord(*c);
    std::unique_ptr<TDataCursor> clone = c->Clone();
    EXPECT_EQ(clone->Table(), c->Table());
    EXPECT_EQ(clone->IndexName(), "ByKind");
    EXPECT_EQ(CurrentWord(*clone), here);

    clone->SetIndexName("");
    ASSERT_TRUE(clone->FindKey(NewRecord(*clone, "apple").data(), false, 0, false, 0, nullptr));
    // The two cursors now use different indexes. The sync goes by the record and not by the key,
    // so the original stays on ByKind and still finds "apple".
    EXPECT_EQ(c->SyncTo(*clone), 0);
    EXPECT_EQ(CurrentWord(*c), "apple");
    std::vector<uint8_t> buf(clone->RecordSize());
    clone->GetCurrent(buf.data());
    clone->DeleteRecord(buf.data(), true);
    // The clone has deleted the record under the original cursor. Refresh moves that cursor to the
    // next entry in its own order, which among kind 1 is "date".
    c->Refresh();
    EXPECT_EQ(CurrentWord(*c), "date");
    ASSERT_TRUE(clone->FindKey(NewRecord(*clone, "date").data(), false, 0, false, 0, nullptr));
    EXPECT_EQ(c->SyncTo(*clone), 0);
}
