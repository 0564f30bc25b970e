// The table component over real tables: creation from the persistent
// fields, the existence test, the upgrade check, posting and its failures,
// key search, locate, and what a data source hears.

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "DictFixture.h"
#include "dataaccess/DataSource.h"

using namespace datasettest;
using namespace platform;
using tabula::ETabulaEngineError;

// The existence test is asked before and after creation, so the first answer also shows that the
// test starts in a directory without the table.
TEST_F(DictTest, CreateTableFromDefsMakesExactlyThePersistentFieldsAndPrimaryIndex)
{
    EXPECT_FALSE(table->TableExists());
    Create();
    EXPECT_TRUE(table->TableExists());

    // The definitions as the table now reports them, not as we gave them.
    table->FieldDefs().Clear();
    table->IndexDefs().Clear();
    table->InitFieldDefs();
    table->UpdateIndexDefs();
    TFieldDefs &defs = table->FieldDefs();
    // A fatal assertion, because the lines below index the list. The exact count also catches a
    // field that reached the file without being persistent.
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs[0].Name, "Word");
    EXPECT_EQ(defs[0].DataType, ftString);
    EXPECT_EQ(defs[0].Size, 50);
    EXPECT_TRUE(defs[0].Required);
    EXPECT_EQ(defs[1].Name, "Description");
    EXPECT_EQ(defs[1].DataType, ftBlob);
    EXPECT_FALSE(defs[1].Required);
    ASSERT_EQ(table->IndexDefs().Count(), 1);
    const TIndexDef &index = table->IndexDefs()[0];
    // The primary index is reported under the empty name, so it is recognised by its Primary
    // option and not by a name.
    EXPECT_EQ(index.Name, "");
    EXPECT_EQ(index.Fields, "Word");
    EXPECT_TRUE(index.Options.Primary);
    EXPECT_TRUE(index.Options.Unique);
    EXPECT_FALSE(index.Options.CaseInsensitive);
}

TEST_F(DictTest, SecondCreateFailsWith13060AndLeavesTheFiles)
{
    Create();
    table->Open();
    AddWord("apple", "a fruit");
    table->Close();
    // The snapshots are taken with one row stored and the table closed. A second create that
    // emptied or rewrote any of the three files would then show up as a byte difference.
    const std::string dat = FileBytes(Path("Dict.DAT")), idx = FileBytes(Path("Dict.IDX")),
                      blb = FileBytes(Path("Dict.BLB"));
    // Without this check, comparing one empty result with another could pass and prove nothing.
    ASSERT_FALSE(dat.empty());

    EXPECT_EQ(CodeOf([&] { table->CreateTableFromDefs(); }), tabula::err::TableExists);
    EXPECT_EQ(FileBytes(Path("Dict.DAT")), dat);
    EXPECT_EQ(FileBytes(Path("Dict.IDX")), idx);
    EXPECT_EQ(FileBytes(Path("Dict.BLB")), blb);
}

TEST_F(DictTest, PrimaryIndexDefinitionIsMovedFirst)
{
    // The primary index is deliberately defined second. Read back after creation, it must be at
    // position 0, with ByWordCI behind it still carrying its case-insensitive option.
    table->IndexDefs().Add("ByWordCI", "Word", ixCaseInsensitive);
    table->IndexDefs().Add("", "Word", ixPrimary | ixUnique);
    table->CreateTableFromDefs();
    table->IndexDefs().Clear();
    table->UpdateIndexDefs();
    ASSERT_EQ(table->IndexDefs().Count(), 2);
    EXPECT_TRUE(table->IndexDefs()[0].Options.Primary);
    EXPECT_EQ(table->IndexDefs()[1].Name, "ByWordCI");
    EXPECT_TRUE(table->IndexDefs()[1].Options.CaseInsensitive);
}

TEST_F(DictTest, TableExistsOnAnOpenTableDoesNotAskTheDirectory)
{
    CreateAndOpen();
    // The directory would now say no: the files are gone from it.
    for (const char *f : {"Dict.DAT", "Dict.IDX", "Dict.BLB"})
        ASSERT_EQ(unlink(Path(f).c_str()), 0);
    // On POSIX systems an unlinked file lives on behind its open descriptors, so the open table
    // still answers yes. Once closed it has to look for the names again, and they are gone.
    EXPECT_TRUE(table->TableExists());
    table->Close();
    EXPECT_FALSE(table->TableExists());
}

TEST_F(DictTest, UpgradeOfACurrentTableLogsOnceAndChangesNoByte)
{
    Create();
    const std::string dat = FileBytes(Path("Dict.DAT")), idx = FileBytes(Path("Dict.IDX")),
                      blb = FileBytes(Path("Dict.BLB"));
    std::vector<std::string> lines;
    // Collecting every line, instead of keeping the last, lets the test tell one message from
    // several.
    table->OnUpgradeLog = [&](tabula::TTabulaTable &, const std::string &line) { lines.push_back(line); };
    table->UpgradeTableFormat();
    // Fatal, since lines[0] is read next. It fails on a missing message as well as on a repeated
    // one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Dict.DAT is already at the highest table version of 2.00, upgrade aborted");
    EXPECT_EQ(FileBytes(Path("Dict.DAT")), dat);
    EXPECT_EQ(FileBytes(Path("Dict.IDX")), idx);
    EXPECT_EQ(FileBytes(Path("Dict.BLB")), blb);
}

TEST_F(DictTest, DuplicateWordRaises9729AndKeepsTheInsert)
{
    CreateAndOpen();
    AddWord("apple");
    table->Append();
    table->FieldByName("Word").SetAsString("apple");
    table->FieldByName("Description").SetAsString("second");
    // Caught by hand instead of through a helper, because the numeric code sits in the first entry
    // of the exception's error list.
    try {
        table->Post();
        FAIL() << "the duplicate was posted";
    } catch (const ETabulaEngineError &e) {
        EXPECT_EQ(e.ErrorEntry(0).Code, tabula::err::DuplicateKey);
    }
    // A refused post must not throw away the user's typing: the dataset is still inserting and
    // both fields hold what was entered, ready to be corrected.
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_EQ(CurrentWord(), "apple");
    EXPECT_EQ(table->FieldByName("Description").AsString(), "second");
    // The user corrects the word and saves again.
    table->FieldByName("Word").SetAsString("apricot");
    table->Post();
    EXPECT_EQ(table->State(), dsBrowse);
    // Two rows are "apple" and "apricot". A third would mean that the refused attempt had left a
    // record behind.
    EXPECT_EQ(table->RecordCount(), 2);
}

TEST_F(DictTest, EmptyWordIsRefusedBeforeTheEngine)
{
    CreateAndOpen();
    table->Append();
    table->FieldByName("Description").SetAsString("no word");
    // The handler order matters. ETabulaEngineError is a kind of EDatabaseError, so with the
    // general handler first an engine error would land there and be judged by its text alone.
    try {
        table->Post();
        FAIL() << "an empty word was posted";
    } catch (const ETabulaEngineError &) {
        FAIL() << "the engine was asked";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Field 'Word' must have a value");
    }
    // The refusal keeps the insert open, so it takes a Cancel to return to an empty table with a
    // count of 0.
    EXPECT_EQ(table->State(), dsInsert);
    table->Cancel();
    EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(DictTest, PostErrorAnsweredWithAbortEndsSilentlyAndKeepsTheState)
{
    CreateAndOpen();
    AddWord("apple");
    std::vector<uint16_t> offered;
    table->OnPostError = [&](TDataSet &, EDatabaseError &e, TDataAction &action) {
        // The handler receives the general error type. If the cast fails, 0 is recorded, so a
        // non-engine error fails the comparison below instead of dereferencing null.
        auto *engine = dynamic_cast<ETabulaEngineError *>(&e);
        offered.push_back(engine ? engine->ErrorEntry(0).Code : 0);
        action = daAbort;
    };
    table->Append();
    table->FieldByName("Word").SetAsString("apple");
    // With daAbort the caller gets EAbort in place of the engine error that reaches it when no
    // handler is set.
    EXPECT_THROW(table->Post(), EAbort);
    // A list with exactly one element also proves that the handler was called once for this post.
    EXPECT_EQ(offered, std::vector<uint16_t>{tabula::err::DuplicateKey});
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_EQ(CurrentWord(), "apple");
}

TEST_F(DictTest, FindByKeyComparesLetterCase)
{
    CreateAndOpen();
    for (const char *w : {"Apple", "banana", "cherry"})
        AddWord(w);
    table->First();
    EXPECT_FALSE(table->FindByKey({TVariant{std::string("apple")}}));
    EXPECT_EQ(CurrentWord(), "Apple"); // did not move
    // Starting from the last row makes a wrong move visible: a search blind to letter case would
    // find "banana" and leave "cherry".
    table->Last();
    EXPECT_FALSE(table->FindByKey({TVariant{std::string("BANANA")}}));
    EXPECT_EQ(CurrentWord(), "cherry");
    EXPECT_TRUE(table->FindByKey({TVariant{std::string("banana")}}));
    EXPECT_EQ(CurrentWord(), "banana");
    // The primary key has one field, so a second value has no field to go with and is refused with
    // an error, not reported as not found.
    EXPECT_EQ(DatabaseErrorOf([&] {
                  table->FindByKey({TVariant{std::string("a")}, TVariant{std::string("b")}});
              }),
              "Field index out of range");
}

TEST_F(DictTest, LocateIgnoringCaseWithPartialKeyLandsOnFirstInByteOrder)
{
    CreateAndOpen();
    for (const char *w : {"xab", "abz", "a", "aB", "Abc", "AB", "b"})
        AddWord(w);
    // In byte order capitals come before small letters: "AB", "Abc", "a", "aB", "abz", "b", "xab".
    // Four of these begin with "ab" when case is ignored, and "AB" is the first. Starting from the
    // last row shows that the search does not merely run forward from the current one.
    table->Last();
    EXPECT_TRUE(table->Locate("Word", TVariant{std::string("ab")}, loCaseInsensitivePartialKey));
    EXPECT_EQ(CurrentWord(), "AB");
    // Case-sensitive partial: the first beginning with exactly "ab".
    EXPECT_TRUE(table->Locate("Word", TVariant{std::string("ab")}, loPartialKey));
    EXPECT_EQ(CurrentWord(), "abz");
    // Nothing begins with "abq": the dataset stays.
    EXPECT_FALSE(table->Locate("Word", TVariant{std::string("abq")}, loCaseInsensitivePartialKey));
    EXPECT_EQ(CurrentWord(), "abz");
    // Whole value, ignoring case.
    EXPECT_TRUE(table->Locate("Word", TVariant{std::string("ABZ")}, loCaseInsensitive));
    EXPECT_EQ(CurrentWord(), "abz");
}

TEST_F(DictTest, LocateFoldsCyrillicWithTheSessionsCodePage)
{
    struct Case {
        uint16_t CodePage;
        const char *Typed;
        const char *Found; // empty: not found
    };
    // In windows-1251 'я' is byte FF and 'Я' is DF, a pair of one letter. In windows-1252 the same
    // bytes are 'ÿ' and 'ß', and those of 'ч' and 'Ч' are the signs '÷' and '×', so nothing folds
    // together. The typed "Я" is still found under 1252 because its byte equals the stored one.
    const Case cases[] = {
        {1251, "я", "Яблоко"}, {1251, "ч", "Чай"}, {1251, "ё", "Ёж"},     {1251, "ЧА", "Чай"},
        {1252, "я", ""},       {1252, "ч", ""},    {1252, "Я", "Яблоко"},
    };
    Create();
    table->Open();
    for (const char *w : {"Ёж", "Чай", "Яблоко", "арбуз"})
        AddWord(Cp1251(w));
    table->Close();
    for (const Case &c : cases) {
        // The code page is set while the table is closed, and each case opens the table anew, so
        // every search runs on a table opened under its own code page.
        tabula::Sessions().DefaultSession().SetNoLanguageCodePage(c.CodePage);
        table->Open();
        table->First();
        const bool found = table->Locate("Word", TVariant{Cp1251(c.Typed)}, loCaseInsensitivePartialKey);
        EXPECT_EQ(found, *c.Found != 0) << c.CodePage << " " << c.Typed;
        if (found) {
            EXPECT_EQ(CurrentWord(), Cp1251(c.Found)) << c.Typed;
        }
        table->Close();
    }
}

TEST_F(DictTest, LocateThroughACaseInsensitiveSecondIndex)
{
    table->IndexDefs().Add("ByWordCI", "Word", ixCaseInsensitive);
    Create();
    table->Open();
    for (const char *w : {"beta", "Alpha", "gamma"})
        AddWord(w);
    table->First();
    EXPECT_TRUE(table->Locate("Word", TVariant{std::string("GAM")}, loCaseInsensitivePartialKey));
    EXPECT_EQ(CurrentWord(), "gamma");
    // The dataset's own order is untouched: the next word is none.
    table->Next();
    EXPECT_TRUE(table->Eof());
    // Lookup gives one value for each result field. A miss therefore still yields one element, and
    // that element is null.
    const std::vector<TVariant> looked = table->Lookup("Word", {TVariant{std::string("ALPHA")}}, "Word");
    ASSERT_EQ(looked.size(), 1u);
    // Lookup matches exactly (letter case included): no "ALPHA".
    EXPECT_TRUE(VarIsNull(looked[0]));
    EXPECT_EQ(VarToStr(table->Lookup("Word", {TVariant{std::string("Alpha")}}, "Word")[0]), "Alpha");
    // Both lookups, the miss and the hit, leave the dataset on its own record.
    EXPECT_EQ(CurrentWord(), "gamma");
}

namespace {

// What the listener heard, in order, so that a test can compare whole sequences and not just the
// final state.
struct Recorder {
    std::vector<TDataSetState> States;
    std::vector<std::string> RecordsMovedTo; // the word current at each record-level data change
};

} // namespace

TEST_F(DictTest, DataSourceHearsAppendPostAndNothingForAFailedPost)
{
    CreateAndOpen();
    AddWord("apple");
    TDataSource source(table.get());
    Recorder rec;
    // The listener hears changes from the moment it is added, so the starting state is recorded by
    // hand to head the sequence.
    rec.States.push_back(source.State());
    TDataSourceListener listener;
    listener.StateChanged = [&](TDataSource &s) { rec.States.push_back(s.State()); };
    listener.DataChanged = [&](TDataSource &, TField *field) {
        // A null field marks a change of the whole record rather than of one field. Changes that
        // arrive while a row is being inserted are left out by the state test.
        if (!field && table->State() == dsBrowse)
            rec.RecordsMovedTo.push_back(CurrentWord());
    };
    source.AddListener(listener);

    table->Append();
    table->FieldByName("Word").SetAsString("zebra");
    table->Post();
    EXPECT_EQ(rec.States, (std::vector<TDataSetState>{dsBrowse, dsInsert, dsBrowse}));
    ASSERT_FALSE(rec.RecordsMovedTo.empty());
    EXPECT_EQ(rec.RecordsMovedTo.back(), "zebra");

    table->Append();
    // Cleared after Append, so that the change to dsInsert is not counted and any entry found
    // later comes from the failed post.
    rec.States.clear();
    table->FieldByName("Word").SetAsString("apple");
    EXPECT_THROW(table->Post(), ETabulaEngineError);
    // An empty list shows that the failed post did not pass through dsBrowse and back, which a
    // look at the final state alone would miss.
    EXPECT_TRUE(rec.States.empty());
    EXPECT_EQ(source.State(), dsInsert);
}

TEST_F(DictTest, CancelAndCheckBrowseMode)
{
    CreateAndOpen();
    AddWord("apple");
    table->Edit();
    table->CheckBrowseMode(); // nothing changed: cancelled
    EXPECT_EQ(table->State(), dsBrowse);
    table->Edit();
    table->FieldByName("Word").SetAsString("apples");
    table->CheckBrowseMode(); // changed: posted
    // Closing and reopening makes the word come from the stored table and not from the edit
    // buffer.
    table->Close();
    table->Open();
    EXPECT_EQ(CurrentWord(), "apples");
    table->Delete();
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_TRUE(table->IsEmpty());
}

TEST_F(DictTest, CyrillicLocateDoesNotTrustKeysFoldedTheEnglishWay)
{
    // Keys of a case-insensitive index keep the English (United States)
    // folding, under which 'я' and 'Я' differ; the locate must not use them
    // when the session folds text as windows-1251.
    table->IndexDefs().Add("ByWordCI", "Word", ixCaseInsensitive);
    Create();
    tabula::Sessions().DefaultSession().SetNoLanguageCodePage(1251);
    table->Open();
    for (const char *w : {"Чай", "Яблоко", "арбуз"})
        AddWord(Cp1251(w));
    // The first row is "Чай", so neither search below can succeed by simply staying where it is.
    table->First();
    EXPECT_TRUE(table->Locate("Word", TVariant{Cp1251("яб")}, loCaseInsensitivePartialKey));
    EXPECT_EQ(CurrentWord(), Cp1251("Яблоко"));
    EXPECT_TRUE(table->Locate("Word", TVariant{Cp1251("АРБУЗ")}, loCaseInsensitive));
    EXPECT_EQ(CurrentWord(), Cp1251("арбуз"));
}

TEST_F(DictTest, OldValuesAreTheStoredOnesDuringAnEdit)
{
    CreateAndOpen();
    AddWord("apple", "stored text");
    table->Edit();
    table->FieldByName("Word").SetAsString("apricot");
    table->FieldByName("Description").SetAsString("edited text");
    // The old value is that of the stored record, for the blob as well as for the string, while
    // the field itself already shows the edited text.
    EXPECT_EQ(VarToStr(table->OldValue(table->FieldByName("Word"))), "apple");
    EXPECT_EQ(VarToStr(table->OldValue(table->FieldByName("Description"))), "stored text");
    EXPECT_EQ(CurrentWord(), "apricot");
    table->Post();
    EXPECT_EQ(table->FieldByName("Description").AsString(), "edited text");
    table->Append();
    // A row being inserted has no stored record behind it, so its old value is null.
    EXPECT_TRUE(VarIsNull(table->OldValue(table->FieldByName("Word"))));
    table->Cancel();
}
