// Reading a field of the record at a position without moving the dataset:
// the rows a grid paints.

#include <gtest/gtest.h>

#include "DictFixture.h"

namespace datasettest {
namespace {

TEST_F(DictTest, FieldTextAtReadsByPositionAndLeavesTheDatasetWhereItIs)
{
    table->IndexDefs().Add("ByWordDesc", "Word", platform::ixDescending);
    Create();
    table->Open();
    for (const char *w : {"beta", "alpha", "gamma"})
        AddWord(w);
    table->First();
    table->Next();
    const platform::TField &word = table->FieldByName("Word");
    auto rows = [&] {
        std::vector<std::string> out;
        for (int ordinal = 1; ordinal <= 4; ++ordinal)
            out.push_back(table->FieldTextAt(ordinal, word));
        return out;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha", "beta", "gamma", ""}));
    EXPECT_EQ(CurrentWord(), "beta");
    EXPECT_EQ(table->FieldTextAt(1, table->FieldByName("Description")), ""); // BLOBs are not shown

    // A word being typed is not a row yet; one posted is.
    table->Append();
    table->FieldByName("Word").SetAsString("delta");
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha", "beta", "gamma", ""}));
    table->Post();
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));

    // The positions follow the index the dataset switches to.
    table->SetIndexName("ByWordDesc");
    EXPECT_EQ(rows(), (std::vector<std::string>{"gamma", "delta", "beta", "alpha"}));

    table->Close();
    EXPECT_EQ(table->FieldTextAt(1, word), "");
}

} // namespace
} // namespace datasettest
