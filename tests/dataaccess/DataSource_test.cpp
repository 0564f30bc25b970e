/*
 * Checks what a data source tells its listeners and links about the dataset behind it. State
 * changes and data changes are recorded as text in the order heard, so one comparison covers both
 * the notices and their sequence. Further cases switch the source or the controls off, let a link
 * hand over typed text during a post, and destroy the dataset or the source while others are still
 * attached.
 */
#include <gtest/gtest.h>

#include "dataaccess/DataSource.h"
#include "dataaccess/TestSupport.h"

using namespace platform;
using namespace testdata;
using Strings = std::vector<std::string>;

namespace {

const char *StateName(TDataSetState s)
{
    // The enum value is the index, so the names must stay in the order of TDataSetState, with one
    // entry for each state.
    static const char *names[] = {"inactive", "browse", "edit", "insert", "setkey", "calc", "filter"};
    return names[s];
}

class DataSourceNotifies : public DictFixture {
protected:
    TDataSource source{&ds};
    Strings heard; // "state:<name>" and "data:<field or *>"

    // Call it after the steps whose notices do not matter, as recording begins here. A data change
    // without a field means the whole record and is written as "*".
    void Listen()
    {
        source.AddListener({[this](TDataSource &s) { heard.push_back(std::string("state:") + StateName(s.State())); },
                            [this](TDataSource &, TField *f) { heard.push_back("data:" + (f ? f->FieldName() : "*")); },
                            nullptr});
    }
    Strings States() const
    {
        Strings out;
        // Finding the prefix at position 0 keeps the state notices and leaves out the data ones.
        for (const auto &h : heard)
            if (h.rfind("state:", 0) == 0)
                out.push_back(h);
        return out;
    }
};

TEST_F(DataSourceNotifies, OpeningReportsBrowseAndAFirstRecord)
{
    Listen();
    ds.Open();
    EXPECT_EQ(heard, (Strings{"state:browse", "data:*"}));
    ds.Close();
    EXPECT_EQ(heard.back(), "state:inactive");
}

TEST_F(DataSourceNotifies, AppendThenPostGoesBrowseInsertBrowseWithTheChangesBetween)
{
    Fill({"apple"});
    ds.Open();
    Listen();
    ds.Append();
    ds.FieldByName("Word").SetAsString("banana");
    ds.Post();
    EXPECT_EQ(States(), (Strings{"state:insert", "state:browse"}));
    // Append reports the new state and then a new record, writing a field reports that field
    // alone, and Post again reports the state before the record.
    EXPECT_EQ(heard, (Strings{"state:insert", "data:*", "data:Word", "state:browse", "data:*"}));
    EXPECT_EQ(source.State(), dsBrowse);
    EXPECT_EQ(Word(), "banana"); // the change after the post is the new current record
}

TEST_F(DataSourceNotifies, AFailedPostChangesNoState)
{
    Fill({"apple"});
    ds.Open();
    ds.Append();
    Listen();
    EXPECT_THROW(ds.Post(), EDatabaseError); // no word
    ds.FieldByName("Word").SetAsString("apple");
    EXPECT_THROW(ds.Post(), EDatabaseError); // duplicate
    // Writing Word was heard as a data change, so only the state notices are checked: two failed
    // posts may not report browse, not even for a moment.
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(source.State(), dsInsert);
}

TEST_F(DataSourceNotifies, ScrollingAndEditingReportDataChanges)
{
    Fill({"apple", "banana"});
    ds.Open();
    Listen();
    ds.Next();
    ds.Edit();
    ds.Cancel();
    ds.First();
    // Next and First give one data notice each; Edit and Cancel each give a state notice followed
    // by a data notice.
    EXPECT_EQ(heard, (Strings{"data:*", "state:edit", "data:*", "state:browse", "data:*", "data:*"}));
}

TEST_F(DataSourceNotifies, DisabledSourcesAndRemovedListenersHearNothing)
{
    Fill({"apple", "banana"});
    ds.Open();
    Listen();
    int stateChanges = 0;
    source.OnStateChange = [&](TDataSource &) { ++stateChanges; };
    source.SetEnabled(false);
    // A disabled source reports inactive although its dataset is still browsing.
    EXPECT_EQ(source.State(), dsInactive);
    // Cleared after disabling, so that a notice caused by the switch itself is not counted.
    heard.clear();
    stateChanges = 0;
    ds.Edit();
    ds.Cancel();
    ds.Next();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(stateChanges, 0);
    source.SetEnabled(true);
    EXPECT_EQ(source.State(), dsBrowse);

    TDataSource other(&ds);
    int otherHeard = 0;
    const int id = other.AddListener({nullptr, [&](TDataSource &, TField *) { ++otherHeard; }, nullptr});
    // The earlier Next went to banana, so Prior really moves and is heard once. After the listener
    // is removed, the following move leaves the count at 1.
    ds.Prior();
    EXPECT_EQ(otherHeard, 1);
    other.RemoveListener(id);
    ds.Next();
    EXPECT_EQ(otherHeard, 1);
}

TEST_F(DataSourceNotifies, DisableControlsGathersChangesIntoOne)
{
    Fill({"apple", "banana", "cherry"});
    ds.Open();
    Listen();
    ds.DisableControls();
    ds.Next();
    ds.Edit();
    ds.Cancel();
    ds.Next();
    EXPECT_TRUE(heard.empty());
    ds.EnableControls();
    // Two moves and a cancelled edit end in one data notice. The state is browse as before, and no
    // state notice is heard.
    EXPECT_EQ(heard, (Strings{"data:*"}));
    EXPECT_EQ(Word(), "cherry");
}

TEST_F(DataSourceNotifies, LinksCollectPendingEditsAndAutoEditStartsEditing)
{
    Fill({"apple"});
    struct Editor : TDataLink {
        std::string pending;
        TField *focused = nullptr;
        int editingChanges = 0;
        // Post calls this before it checks and writes the record, so text still held by the
        // control gets into the field in time.
        void UpdateData() override
        {
            if (!pending.empty())
                DataSet()->FieldByName("Word").SetAsString(pending);
        }
        void FocusControl(TField *f) override { focused = f; }
        void EditingChanged() override { ++editingChanges; }
    } editor;
    editor.SetDataSource(&source);
    ds.Open();
    ASSERT_TRUE(editor.Active());
    EXPECT_TRUE(editor.Edit()); // AutoEdit: the first key starts editing
    EXPECT_EQ(ds.State(), dsEdit);
    editor.pending = "apricot";
    ds.Post();
    EXPECT_EQ(ds.KeysInOrder(), (Strings{"apricot"}));

    // With nothing pending the link writes no word, so the next post fails on the required field.
    editor.pending.clear();
    ds.Append();
    EXPECT_THROW(ds.Post(), EDatabaseError);
    ASSERT_NE(editor.focused, nullptr); // the required check sends the focus to the word
    EXPECT_EQ(editor.focused->FieldName(), "Word");
    ds.Cancel();
    // Edit, the successful Post, Append and Cancel each enter or leave editing, which makes 4; the
    // failed Post changes nothing.
    EXPECT_EQ(editor.editingChanges, 4);

    source.AutoEdit = false;
    EXPECT_FALSE(editor.Edit());
    EXPECT_EQ(ds.State(), dsBrowse);
}

// Either side may be destroyed first and must detach itself from the other. Losing the dataset
// leaves the source without one and the link inactive; losing the source leaves the link without a
// source, and the dataset can still open.
TEST_F(DataSourceNotifies, ADatasetOrSourceMayGoFirst)
{
    auto owned = std::make_unique<TMemDataSet>(DictDefs());
    TDataSource s(owned.get());
    TDataLink link;
    link.SetDataSource(&s);
    owned->Open();
    EXPECT_TRUE(link.Active());
    owned.reset();
    EXPECT_EQ(s.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(s.State(), dsInactive);
    {
        TDataSource shortLived(&ds);
        link.SetDataSource(&shortLived);
    }
    EXPECT_EQ(link.DataSource(), nullptr);
    ds.Open(); // the dataset no longer knows the gone source
    EXPECT_EQ(ds.State(), dsBrowse);
}

} // namespace
