/*
 * Checks how a dataset moves between its states, which events each move fires and in what order,
 * and what a refused or failed operation leaves behind. The fixture's dataset is filled with words
 * while closed, opened, and then driven through inserting, editing, posting, cancelling and
 * deleting; the state, the event log, the call counters and the key order tell whether the move
 * was right. Persistent fields are declared while the dataset is closed, since opening binds them
 * to the table. Later parts subclass the in-memory dataset to change how a new record starts and
 * where key values go, and a last one joins two datasets through a lookup field.
 */
#include <gtest/gtest.h>

#include "errors/EngineError.h"
#include "dataaccess/DataConsts.h"
#include "dataaccess/DataSource.h"
#include "dataaccess/TestSupport.h"

using namespace platform;
using namespace testdata;
using Strings = std::vector<std::string>;

namespace {

class DataSetStates : public DictFixture {};

TEST_F(DataSetStates, OpenAndCloseFireTheirEventsAndMakeDefaultFieldsForTheOpenOnly)
{
    Fill({"apple"});
    TrackEvents(ds, log);
    // With no field declared beforehand, opening creates one field for each of the table's three
    // columns, and closing removes them again, which is why the count falls from 3 to 0.
    ds.Open();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldCount(), 3);
    EXPECT_TRUE(ds.DefaultFields());
    EXPECT_TRUE(ds.FieldByName("word").Required()); // names ignore case; Required comes from the table
    ds.Close();
    EXPECT_EQ(ds.State(), dsInactive);
    EXPECT_EQ(ds.FieldCount(), 0);
    // Opening lands on a first record, so AfterScroll follows AfterOpen, but there is no record to
    // leave and so no BeforeScroll. Closing reports no scroll.
    EXPECT_EQ(log, (Strings{"BeforeOpen", "AfterOpen", "AfterScroll", "BeforeClose", "AfterClose"}));
}

// Abort throws EAbort out of the Before handler, ahead of the state change, so a vetoed open stays
// inactive and a vetoed close stays in browse. The handler has to be cleared before the same call
// can succeed.
TEST_F(DataSetStates, AbortInBeforeOpenOrBeforeCloseLeavesTheStateAlone)
{
    ds.BeforeOpen = [](TDataSet &) { Abort(); };
    EXPECT_THROW(ds.Open(), EAbort);
    EXPECT_EQ(ds.State(), dsInactive);
    ds.BeforeOpen = nullptr;
    ds.Open();
    ds.BeforeClose = [](TDataSet &) { Abort(); };
    EXPECT_THROW(ds.Close(), EAbort);
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.BeforeClose = nullptr;
}

TEST_F(DataSetStates, PersistentFieldsBindByNameAndAreCheckedAgainstTheTable)
{
    // The reference taken here stays usable after the open because a declared field is kept by the
    // dataset and only bound to its column.
    auto &word = ds.AddField<TStringField>("Word", 50);
    ds.AddField<TBlobField>("Description");
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(word.FieldNo(), 1);
    // The number is the column's place in the table, not the order of declaration: Description is
    // declared second but is the third column.
    EXPECT_EQ(ds.FieldByName("Description").FieldNo(), 3);
    EXPECT_EQ(ds.FindField("Count"), nullptr);                         // not declared, not shown
    EXPECT_THROW(ds.AddField<TIntegerField>("Extra"), EDatabaseError); // only while closed
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2); // persistent fields outlive the open

    // Each case declares one field that does not fit the table and gives the exact message that
    // opening must raise.
    struct Case {
        const char *what;
        std::function<void(TDataSet &)> declare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown name", [](TDataSet &d) { d.AddField<TStringField>("Nope", 10); }, "Field 'Nope' not found"},
        {"wrong kind", [](TDataSet &d) { d.AddField<TIntegerField>("Word"); },
         "Type mismatch for field 'Word', expecting: Integer actual: String"},
        {"wrong size", [](TDataSet &d) { d.AddField<TStringField>("Word", 20); },
         "Size mismatch for field 'Word', expecting: 20 actual: 50"},
    };
    for (const Case &c : cases) {
        // A new dataset for each case keeps a bad declaration from one case out of the next, where
        // it would fail the open first.
        TMemDataSet other{DictDefs()};
        c.declare(other);
        try {
            other.Open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        // Binding fails partway through Open, and the dataset must fall back to inactive rather
        // than stay half open.
        EXPECT_EQ(other.State(), dsInactive) << c.what;
    }
    // The dataset is closed here, so the refusal comes from the name alone: "word" equals the
    // declared "Word" when case is ignored.
    EXPECT_THROW(ds.AddField<TStringField>("word", 5), EDatabaseError); // duplicate name
}

TEST_F(DataSetStates, AppendAndPostFireTheirEventsInOrderAndLandOnTheNewRecord)
{
    Fill({"apple", "cherry"});
    ds.Open();
    // Tracking starts after the open so that the log holds only what Append and Post fire.
    TrackEvents(ds, log);
    ds.Append();
    EXPECT_EQ(ds.State(), dsInsert);
    // A record that has not been posted has no position yet, which RecNo reports as -1.
    EXPECT_EQ(ds.RecNo(), -1);
    ds.FieldByName("Word").SetAsString("banana");
    // Writing one field marks that field and the dataset as modified, while Count, which was not
    // touched, stays unmarked. Post clears the marks.
    EXPECT_TRUE(ds.Modified());
    EXPECT_TRUE(ds.FieldByName("Word").Modified());
    EXPECT_FALSE(ds.FieldByName("Count").Modified());
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.FieldByName("Word").Modified());
    EXPECT_EQ(Word(), "banana");
    // The record was appended but settles where its key sorts: banana falls between apple and
    // cherry, so it is number 2 of 3, counting from 1, and it is the current one.
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);
    // The scroll events belong to the insert, which leaves the old record. Post adds only its own
    // pair, although the record moves to its sorted place.
    EXPECT_EQ(log, (Strings{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
                            "AfterPost"}));
    EXPECT_EQ(ds.KeysInOrder(), (Strings{"apple", "banana", "cherry"}));
}

TEST_F(DataSetStates, EditAndCancelRestoreTheRecordAndInsertCancelReturnsToTheOldRecord)
{
    Fill({"apple", "banana", "cherry"});
    ds.Open();
    ds.Next();
    TrackEvents(ds, log);
    ds.Edit();
    ds.FieldByName("Word").SetAsString("blueberry");
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Word(), "banana");
    // Cancelling an edit stays on the same record, so no scroll event is fired.
    EXPECT_EQ(log, (Strings{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));

    // The log is emptied so that the second half can be compared on its own.
    log.clear();
    ds.Insert();
    EXPECT_EQ(Word(), ""); // a blank record in the banana's place
    ds.FieldByName("Word").SetAsString("date");
    ds.Cancel();
    EXPECT_EQ(Word(), "banana");
    EXPECT_EQ(ds.RecordCount(), 3);
    // Cancelling an insert leaves the blank record for the old one, so unlike a cancelled edit it
    // scrolls: BeforeScroll comes after BeforeCancel, and AfterScroll comes last.
    EXPECT_EQ(log, (Strings{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                            "BeforeScroll", "AfterCancel", "AfterScroll"}));
    // Only the Edit call counts as an edit; the insert does not add to it. Neither change was
    // posted.
    EXPECT_EQ(ds.editCalls, 1);
    EXPECT_EQ(ds.postCalls, 0);
}

TEST_F(DataSetStates, EditingAnEmptyDatasetInsertsAndAppendToAnEmptyDatasetCancelsToEmpty)
{
    ds.Open();
    EXPECT_TRUE(ds.IsEmpty());
    // Without records the dataset is at its beginning and its end at once.
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    // There is no record to edit, so Edit turns into an insert. Cancelling it must bring back the
    // empty dataset in browse state, not leave a blank record behind.
    ds.Edit();
    EXPECT_EQ(ds.State(), dsInsert);
    ds.Cancel();
    EXPECT_TRUE(ds.IsEmpty());
    ds.Append();
    ds.Cancel();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.State(), dsBrowse);
}

// The check for required fields runs ahead of everything else in Post. The handlers would log
// their names if they were reached, so an empty log together with postCalls of 0 shows that
// neither BeforePost, OnPostError nor the subclass took part.
TEST_F(DataSetStates, EmptyRequiredFieldIsRefusedBeforeTheSubclassOrBeforePost)
{
    ds.Open();
    ds.BeforePost = [this](TDataSet &) { log.emplace_back("BeforePost"); };
    ds.OnPostError = [this](TDataSet &, EDatabaseError &, TDataAction &) { log.emplace_back("OnPostError"); };
    // The first round never writes Word, and the second writes three blanks; both have to count as
    // having no value.
    for (const char *entered : {"", "   "}) {
        ds.Append();
        ds.FieldByName("Count").SetAsInteger(1);
        if (*entered)
            ds.FieldByName("Word").SetAsString(entered); // blanks only: still no word
        try {
            ds.Post();
            ADD_FAILURE() << "posted";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message(), "Field 'Word' must have a value");
        }
        EXPECT_EQ(ds.State(), dsInsert);
        // The refused post keeps what was typed, so the user can add the word and post again.
        EXPECT_EQ(ds.FieldByName("Count").AsInteger(), 1);
        // Cancel ends the insert so that the next round starts from browse with a new record.
        ds.Cancel();
    }
    EXPECT_EQ(ds.postCalls, 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(DataSetStates, TheRequiredMessageUsesTheDisplayLabel)
{
    auto &word = ds.AddField<TStringField>("Word", 50);
    // A declared field is made required by hand here, and its label differs from its name so that
    // the message shows which of the two is used.
    word.SetRequired(true);
    word.SetDisplayLabel("Слово");
    ds.Open();
    ds.Append();
    try {
        ds.Post();
        ADD_FAILURE() << "posted";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Field 'Слово' must have a value");
    }
}

// A duplicate is found by the engine during the post, not by the required check, so the error
// arrives as an engine error whose first entry carries the code. The insert must survive with its
// text and its BLOB contents.
TEST_F(DataSetStates, DuplicateKeyKeepsTheInsertWithItsValues)
{
    Fill({"apple"});
    ds.Open();
    ds.Append();
    ds.FieldByName("Word").SetAsString("apple");
    ds.FieldByName("Description").SetAsString("{\\rtf1 red}");
    try {
        ds.Post();
        ADD_FAILURE() << "posted";
    } catch (const tabula::ETabulaEngineError &e) {
        EXPECT_EQ(e.ErrorEntry(0).Code, tabula::err::DuplicateKey);
    }
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(Word(), "apple");
    EXPECT_EQ(ds.FieldByName("Description").AsString(), "{\\rtf1 red}");
    EXPECT_TRUE(ds.Modified()); // so that leaving edit state tries the post again
}

// OnPostError answers through its action argument: daFail lets the database error out, daAbort
// turns it into EAbort, and daRetry posts again. After the first two the dataset is still
// inserting with its values.
TEST_F(DataSetStates, PostErrorHandlerChoosesFailAbortOrRetry)
{
    struct Case {
        TDataAction answer;
        int failures;
        bool raisesDatabaseError, raisesAbort;
        TDataSetState after;
        int handlerCalls;
    };
    const Case cases[] = {
        {daFail, 1, true, false, dsInsert, 1},
        {daAbort, 1, false, true, dsInsert, 1},
        {daRetry, 2, false, false, dsBrowse, 2},
    };
    for (const Case &c : cases) {
        TMemDataSet d{DictDefs()};
        d.Open();
        int calls = 0;
        d.OnPostError = [&](TDataSet &, EDatabaseError &e, TDataAction &action) {
            EXPECT_EQ(e.Message(), "Disk full");
            ++calls;
            action = c.answer;
        };
        d.Append();
        d.FieldByName("Word").SetAsString("kiwi");
        // The failures are armed only after the record is filled, so that they hit the Post below.
        d.failPosts = c.failures;
        bool dbError = false, aborted = false;
        try {
            d.Post();
        } catch (const EAbort &) {
            aborted = true;
        } catch (const EDatabaseError &) {
            dbError = true;
        }
        EXPECT_EQ(dbError, c.raisesDatabaseError) << int(c.answer);
        EXPECT_EQ(aborted, c.raisesAbort) << int(c.answer);
        EXPECT_EQ(d.State(), c.after) << int(c.answer);
        EXPECT_EQ(calls, c.handlerCalls) << int(c.answer);
        // The word is there in every case, either still being entered or already posted as the
        // current record.
        EXPECT_EQ(d.FieldByName("Word").AsString(), "kiwi") << int(c.answer);
    }
}

TEST_F(DataSetStates, DeleteHonoursBeforeDeleteAbortAndItsErrorLoop)
{
    Fill({"apple", "banana", "cherry"});
    ds.Open();
    ds.Next();
    ds.BeforeDelete = [](TDataSet &) { Abort(); };
    EXPECT_THROW(ds.Delete(), EAbort);
    EXPECT_EQ(ds.RecordCount(), 3);
    // A veto in BeforeDelete stops the call before it reaches the subclass, so the counter stays
    // at 0.
    EXPECT_EQ(ds.deleteCalls, 0);

    ds.BeforeDelete = nullptr;
    int offered = 0;
    ds.OnDeleteError = [&](TDataSet &, EDatabaseError &, TDataAction &a) {
        ++offered;
        a = daRetry;
    };
    // One failure and a handler that answers daRetry: the first attempt fails, the handler is
    // asked once, and the second attempt removes banana.
    ds.failDeletes = 1;
    ds.Delete();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(ds.KeysInOrder(), (Strings{"apple", "cherry"}));
    EXPECT_EQ(Word(), "cherry"); // the record after the deleted one

    // Cherry is the last record, so deleting it has to step back to apple; otherwise the second
    // call would have nothing to delete and would throw.
    ds.Delete();
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    try {
        ds.Delete();
        ADD_FAILURE() << "deleted from an empty dataset";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Cannot perform this operation on an empty dataset");
    }
}

TEST_F(DataSetStates, EditErrorsGoThroughOnEditErrorAndAFailedEditStaysInBrowse)
{
    Fill({"apple"});
    ds.Open();
    // Only the first Edit fails. The handler stays in place, but the second Edit succeeds without
    // needing it.
    ds.failEdits = 1;
    ds.OnEditError = [](TDataSet &, EDatabaseError &, TDataAction &a) { a = daAbort; };
    EXPECT_THROW(ds.Edit(), EAbort);
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
}

// CheckBrowseMode brings the dataset back to browse from an edit or insert: it posts when
// something was modified and otherwise drops the record. Counting posts tells the two ways apart
// even where the keys come out the same.
TEST_F(DataSetStates, CheckBrowseModePostsOnlyWhatWasChanged)
{
    struct Case {
        const char *what;
        std::function<void(TMemDataSet &)> act;
        int posts;
        Strings keys;
    };
    // The third case posts once by itself and then edits without a change, so a count of 2 would
    // mean that the modified mark had outlived the first post. In the last case OnNewRecord writes
    // a word, yet defaults do not count as a change, so the insert is dropped.
    const std::vector<Case> cases = {
        {"edit with a change",
         [](TMemDataSet &d) {
             d.Edit();
             d.FieldByName("Word").SetAsString("apricot");
         },
         1,
         {"apricot", "banana"}},
        {"edit without a change", [](TMemDataSet &d) { d.Edit(); }, 0, {"apple", "banana"}},
        {"edit without a change after a posted one",
         [](TMemDataSet &d) {
             d.Edit();
             d.FieldByName("Count").SetAsInteger(7);
             d.Post();
             d.Edit();
         },
         1,
         {"apple", "banana"}},
        {"insert without a change", [](TMemDataSet &d) { d.Append(); }, 0, {"apple", "banana"}},
        {"insert with a word",
         [](TMemDataSet &d) {
             d.Append();
             d.FieldByName("Word").SetAsString("fig");
         },
         1,
         {"apple", "banana", "fig"}},
        {"insert with only the new-record defaults",
         [](TMemDataSet &d) {
             d.OnNewRecord = [](TDataSet &s) { s.FieldByName("Word").SetAsString("default"); };
             d.Append();
         },
         0,
         {"apple", "banana"}},
    };
    for (const Case &c : cases) {
        TMemDataSet d{DictDefs()};
        d.AddRow({std::string("apple")});
        d.AddRow({std::string("banana")});
        d.Open();
        c.act(d);
        // The call under test; the posts counted below include those that the case made itself.
        d.CheckBrowseMode();
        EXPECT_EQ(d.State(), dsBrowse) << c.what;
        EXPECT_EQ(d.postCalls, c.posts) << c.what;
        EXPECT_EQ(d.KeysInOrder(), c.keys) << c.what;
    }
}

TEST_F(DataSetStates, CheckBrowseModeLetsAFailedPostEscapeAndKeepsEditing)
{
    Fill({"apple"});
    ds.Open();
    ds.Append();
    // Writing Count marks the record as modified, so CheckBrowseMode tries to post it instead of
    // dropping it, and the missing word makes that fail.
    ds.FieldByName("Count").SetAsInteger(3);
    EXPECT_THROW(ds.CheckBrowseMode(), EDatabaseError); // no word
    EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSetStates, WritesOutsideEditStatesAndToReadOnlyFieldsAreRefused)
{
    Fill({"apple"});
    ds.Open();
    try {
        ds.FieldByName("Word").SetAsString("x");
        ADD_FAILURE() << "written in browse state";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Dataset not in edit or insert mode");
    }
    // Post needs an edit or insert as well; in browse state it throws rather than doing nothing.
    EXPECT_THROW(ds.Post(), EDatabaseError);
    // Fields can be declared only while the dataset is closed.
    ds.Close();

    auto &count = ds.AddField<TIntegerField>("Count");
    count.SetReadOnly(true);
    ds.AddField<TStringField>("Word", 50);
    ds.Open();
    // Edit succeeds here because only the one field is read-only; the refusal comes when that
    // field is written.
    ds.Edit();
    try {
        count.SetAsInteger(9);
        ADD_FAILURE() << "read-only field written";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Field 'Count' cannot be modified");
    }
    ds.Cancel();
    ds.Close();
    // Now the whole dataset is read-only, so entering insert or edit state is refused at once and
    // the state remains browse.
    ds.readOnly = true;
    ds.Open();
    EXPECT_THROW(ds.Append(), EDatabaseError);
    EXPECT_THROW(ds.Edit(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetStates, CalculatedFieldsFollowEachRecordAndEachChange)
{
    Fill({"fig", "banana"});
    auto &length = ds.AddField<TIntegerField>("Length");
    // The table has no Length column. Marking the field as calculated before the open keeps it
    // from being looked up there, which would fail as not found.
    length.SetFieldKind(fkCalculated);
    ds.AddField<TStringField>("Word", 50);
    int calcs = 0;
    // The handler runs in a state of its own, dsCalcFields, in which it may write the calculated
    // field even while the dataset is only browsing.
    ds.OnCalcFields = [&](TDataSet &d) {
        ++calcs;
        EXPECT_EQ(d.State(), dsCalcFields);
        d.FieldByName("Length").SetAsInteger(static_cast<int32_t>(d.FieldByName("Word").AsString().size()));
    };
    ds.Open();
    // Records come in key order, not in the order they were filled in, so banana with 6 letters is
    // first and fig with 3 is next.
    EXPECT_EQ(length.AsInteger(), 6); // banana
    ds.Next();
    EXPECT_EQ(length.AsInteger(), 3); // fig
    ds.Edit();
    ds.FieldByName("Word").SetAsString("figs");
    // Writing Word is enough to recalculate, with no post: "figs" gives 4. What the handler writes
    // does not mark Length as modified.
    EXPECT_EQ(length.AsInteger(), 4);
    EXPECT_FALSE(length.Modified());
    EXPECT_GT(calcs, 0);
}

TEST_F(DataSetStates, FilteredDatasetShowsOnlyAcceptedRecords)
{
    Fill({"apple", "banana", "cherry", "date"});
    // The handler is called with the candidate record's values in the fields, in state dsFilter.
    // Apple, banana and date contain an "a", and banana is turned away by name, which leaves apple
    // and date.
    ds.OnFilterRecord = [](TDataSet &d, bool &accept) {
        EXPECT_EQ(d.State(), dsFilter);
        accept = d.FieldByName("Word").AsString().find('a') != std::string::npos &&
                 d.FieldByName("Word").AsString() != "banana";
    };
    ds.SetFiltered(true);
    ds.Open();
    EXPECT_EQ(Walk(), (Strings{"apple", "date"}));
    // The filter can be switched off while the dataset is open, and all four records are seen
    // again.
    ds.SetFiltered(false);
    EXPECT_EQ(Walk().size(), 4u);
}

} // namespace

namespace {

// Starts every new record as a copy of the one that was current, the way a
// table with copy-on-append does.
class CopyOnAppendDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // When set, making a new record fails before its buffer has been touched.
    bool failInit = false;

protected:
    void InternalInitRecord(uint8_t *buffer) override
    {
        if (failInit)
            DatabaseError("Out of record buffers");
        // The base class blanks the buffer first and the copy then goes over it, so if there is no
        // prior record and its image is empty, the new record stays blank. The buffer must be at
        // least as long as the image.
        TMemDataSet::InternalInitRecord(buffer);
        const auto &prior = PriorRecordImage();
        std::copy(prior.begin(), prior.end(), buffer);
    }
};

TEST(DataSetCopyOnAppend, ANewRecordCanStartFromTheCurrentOneNotWhereTheCursorReadAhead)
{
    CopyOnAppendDataSet d{DictDefs()};
    for (const char *w : {"apple", "banana", "cherry"})
        d.AddRow({std::string(w), int64_t(1)});
    TDataSource source(&d);
    TDataLink grid;
    grid.SetBufferCount(3); // the cursor has read ahead to cherry
    grid.SetDataSource(&source);
    d.Open();
    d.Append();
    EXPECT_EQ(d.FieldByName("Word").AsString(), "apple");
    // The copy brings apple's key along, so the word has to change before the post or it would be
    // a duplicate.
    d.FieldByName("Word").SetAsString("apple pie");
    d.Post();
    EXPECT_EQ(d.KeysInOrder(), (Strings{"apple", "apple pie", "banana", "cherry"}));
    // Count was not written after the append; the 1 comes from the copied record.
    EXPECT_EQ(d.FieldByName("Count").AsInteger(), 1);
}

} // namespace

namespace {

// Append and Insert must undo everything when the new record cannot be set up: the state, the
// current record and the three rows the link shows stay as they were. The final Next proves that
// the cursor still agrees with the window, since it goes from banana to cherry.
TEST(DataSetCopyOnAppend, ANewRecordThatCannotBeMadeLeavesTheWindowAsItWas)
{
    CopyOnAppendDataSet d{DictDefs()};
    for (const char *w : {"apple", "banana", "cherry"})
        d.AddRow({std::string(w)});
    TDataSource source(&d);
    TDataLink grid;
    grid.SetBufferCount(3);
    grid.SetDataSource(&source);
    d.Open();
    d.Next();
    d.failInit = true;
    EXPECT_THROW(d.Append(), EDatabaseError);
    EXPECT_THROW(d.Insert(), EDatabaseError);
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_EQ(d.FieldByName("Word").AsString(), "banana");
    EXPECT_EQ(grid.RecordCount(), 3);
    d.Next();
    EXPECT_EQ(d.FieldByName("Word").AsString(), "cherry");
}

} // namespace

namespace {

// Key search the way a table does it: values go into a key buffer of their
// own in set-key state, and only index fields may be set.
class KeyedDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // Holds the values typed in set-key state, laid out like a record but apart from the record
    // buffers.
    std::vector<uint8_t> key;
    void SetKey()
    {
        // A pending edit or insert is finished first. The key is then sized and zeroed before the
        // state changes, because from that moment field access goes to this buffer.
        CheckBrowseMode();
        key.assign(static_cast<size_t>(RecordSize()), 0);
        SetState(dsSetKey);
    }
    void Post() override
    {
        // In set-key state there is no record to write, so posting only returns to browse and the
        // base class, which counts posts, is not called.
        if (State() == dsSetKey)
            SetState(dsBrowse);
        else
            TMemDataSet::Post();
    }

protected:
    uint8_t *GetStateRecordBuffer(TDataSetState state) override { return state == dsSetKey ? key.data() : nullptr; }
    void CheckFieldWrite(const TField &field) override
    {
        // Column 1, the word, is the one index field here; a write to another column in set-key
        // state is refused.
        if (State() == dsSetKey && field.FieldNo() != 1)
            DatabaseErrorFmt(msg::NotIndexField, {field.DisplayName()});
    }
};

TEST(DataSetSetKey, KeyValuesGoToTheKeyBufferAndOnlyIndexFieldsTakeThem)
{
    KeyedDataSet d{DictDefs()};
    d.AddRow({std::string("apple"), int64_t(5)});
    auto &word = d.AddField<TStringField>("Word", 50);
    word.SetReadOnly(true); // read-only for editing, but a key may still be typed into it
    d.AddField<TIntegerField>("Count");
    d.Open();
    d.SetKey();
    word.SetAsString("pear");
    EXPECT_EQ(word.AsString(), "pear");
    try {
        d.FieldByName("Count").SetAsInteger(1);
        ADD_FAILURE() << "a non-index field took a key value";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Field 'Count' is not indexed and cannot be modified");
    }
    d.CheckBrowseMode(); // leaving set-key state posts the key
    EXPECT_EQ(d.State(), dsBrowse);
    // Back in browse the field reads the record buffer again, so the "pear" typed as a key has not
    // touched the record.
    EXPECT_EQ(word.AsString(), "apple");
    EXPECT_EQ(d.postCalls, 0);
}

// Price is not stored in words. For each record, the value of Word is searched in the Word column
// of prices and the Count found there is shown: apple gives 30, pear gives 45, and fig has no
// match and reads as empty.
TEST(DataSetLookupFields, ShowTheMatchingValueOfTheOtherDataset)
{
    TMemDataSet prices{{Def("Word", ftString, 50), Def("Count", ftInteger)}};
    prices.AddRow({std::string("apple"), int64_t(30)});
    prices.AddRow({std::string("pear"), int64_t(45)});
    prices.Open();
    TMemDataSet words{DictDefs()};
    words.AddRow({std::string("apple")});
    words.AddRow({std::string("fig")});
    words.AddRow({std::string("pear")});
    words.AddField<TStringField>("Word", 50);
    auto &price = words.AddField<TIntegerField>("Price");
    // The kind must be set before the open, as the table behind words has no Price column to bind
    // to.
    price.SetFieldKind(fkLookup);
    price.SetLookupDataSet(&prices);
    price.SetKeyFields("Word");
    price.SetLookupKeyFields("Word");
    price.SetLookupResultField("Count");
    words.Open();
    std::vector<std::string> shown;
    for (words.First(); !words.Eof(); words.Next())
        shown.push_back(price.AsString());
    EXPECT_EQ(shown, (Strings{"30", "", "45"}));
    EXPECT_EQ(prices.FieldByName("Word").AsString(), "apple"); // the lookup did not move it
}

} // namespace
