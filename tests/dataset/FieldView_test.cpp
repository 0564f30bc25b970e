// Reading a field without a copy: the text of a string field is shown where
// it lies in the dataset's record buffer, a BLOB in a buffer the field keeps,
// and either always equals what AsString gives.

#include <gtest/gtest.h>

#include "DictFixture.h"

namespace datasettest {
namespace {

TEST_F(DictTest, ViewsShowTheCurrentRecordsValuesWithoutACopy)
{
    CreateAndOpen();
    AddWord("beta", std::string(1200, 'b')); // a description of three blocks
    AddWord("alpha", "first");
    AddWord("gamma");
    auto &word = static_cast<platform::TStringField &>(table->FieldByName("Word"));
    auto &description = static_cast<platform::TBlobField &>(table->FieldByName("Description"));

    std::vector<std::string> seen;
    for (table->First(); !table->Eof(); table->Next()) {
        const std::string_view w = word.AsStringView();
        EXPECT_EQ(w, word.AsString());
        EXPECT_EQ(description.AsStringView(), description.AsString()) << w;
        // In place: the view's bytes are the record buffer's own (the Dict
        // record is 69 bytes, the word's slot at its start).
        const uint8_t *record = table->ActiveBuffer();
        const auto *at = reinterpret_cast<const uint8_t *>(w.data());
        EXPECT_TRUE(at > record && at + w.size() < record + 69) << w;
        seen.emplace_back(w);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta", "gamma"}));

    table->First();
    table->Next();
    EXPECT_EQ(description.AsStringView().size(), 1200u);
    table->Next();
    EXPECT_TRUE(description.AsStringView().empty()); // null
}

TEST_F(DictTest, AViewDuringAnEditShowsTheValueBeingEdited)
{
    CreateAndOpen();
    AddWord("old", "stored text");
    auto &word = static_cast<platform::TStringField &>(table->FieldByName("Word"));
    auto &description = static_cast<platform::TBlobField &>(table->FieldByName("Description"));
    table->Edit();
    word.SetAsString("new");
    EXPECT_EQ(word.AsStringView(), "new");
    // Read before and after it is written in this edit: the stored value,
    // then the one the edit holds, never the file's bytes over it.
    EXPECT_EQ(description.AsStringView(), "stored text");
    description.SetAsString(std::string(700, 'n'));
    EXPECT_EQ(description.AsStringView(), std::string(700, 'n'));
    EXPECT_EQ(description.AsString(), std::string(700, 'n'));
    table->Cancel();
    EXPECT_EQ(word.AsStringView(), "old");
    EXPECT_EQ(description.AsStringView(), "stored text");
    table->Edit();
    description.SetAsString("posted");
    table->Post();
    EXPECT_EQ(description.AsStringView(), "posted");
}

} // namespace
} // namespace datasettest
