/*
 * Checks the lists that describe a table: field definitions numbered from 1 and found by name,
 * index definitions chosen by a field list and letter case, and the splitting of such lists.
 * Duplicate or unknown field names raise an error, while a search for an index that does not exist
 * returns null.
 */
#include <gtest/gtest.h>

#include "dataaccess/DatabaseError.h"
#include "dataaccess/FieldDefs.h"

using namespace platform;

namespace {

TEST(FieldDefs, NumberedInOrderAndUniqueByNameIgnoringCase)
{
    TFieldDefs defs;
    defs.Add("Word", ftString, 50, true);
    defs.Add("Description", ftBlob);
    EXPECT_EQ(defs[1].FieldNo, 2);
    EXPECT_EQ(defs.Find("WORD").Size, 50);
    EXPECT_THROW(defs.Add("word", ftInteger), EDatabaseError);
    try {
        defs.Find("Nope");
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Field 'Nope' not found");
    }
}

TEST(IndexDefs, IndexForFieldsMatchesTheListAndTheLetterCaseOption)
{
    TIndexDefs defs;
    defs.Add("", "Word", ixPrimary | ixUnique);
    defs.Add("ByWordCI", "Word", ixCaseInsensitive);
    defs.Add("ByPair", "Word;Count", TIndexOptions{});
    defs.Add("ByCount", "Count", TIndexOptions{});
    EXPECT_THROW(defs.Add("", "Count", ixUnique), EDatabaseError); // one unnamed index only

    struct Case {
        const char *fields;
        bool caseInsensitive;
        const char *index; // nullptr: none
    };
    // Both the fields and the case option have to match. "Count" finds ByCount only in the
    // case-sensitive search, and spaces around the names in "Word; Count" do not matter.
    const Case cases[] = {
        {"Word", false, ""},      {"word", true, "ByWordCI"},  {"Word; Count", false, "ByPair"},
        {"Count", true, nullptr}, {"Count", false, "ByCount"}, {"Description", false, nullptr},
    };
    for (const Case &c : cases) {
        const TIndexDef *def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
        EXPECT_EQ(def ? def->Name : "<none>", c.index ? c.index : "<none>") << c.fields;
    }
    // A partial list falls back to an index that begins with those fields.
    TIndexDefs pairOnly;
    pairOnly.Add("ByPair", "Word;Count", TIndexOptions{});
    ASSERT_NE(pairOnly.GetIndexForFields("Word", false), nullptr);
    // Count is only the second field of ByPair, so that index is not ordered by it and cannot
    // serve.
    EXPECT_EQ(pairOnly.GetIndexForFields("Count", false), nullptr);
}

TEST(FieldLists, SplitTrimsAndDropsEmptyNames)
{
    EXPECT_EQ(SplitFieldNames(" Word ;Count;;"), (std::vector<std::string>{"Word", "Count"}));
    EXPECT_TRUE(SplitFieldNames("").empty());
    EXPECT_EQ(FormatMessage("Field '%s' must have a value", {"Word"}), "Field 'Word' must have a value");
}

} // namespace
