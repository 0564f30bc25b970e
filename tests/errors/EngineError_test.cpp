/*
 * Turns engine error numbers and names into exceptions and checks the texts that come out. Raised
 * throws one error, catches it and hands back its message for comparison. The names of the last
 * error stay behind for later calls that pass only a code, so some tests raise an error first and
 * then build on what it left. The last test checks that threads do not mix up these names.
 */
#include <gtest/gtest.h>

#include <thread>

#include "errors/EngineError.h"

using namespace tabula;

namespace {

// The index name comes last, after the extra text. An exception of another type is not caught here
// and fails the test.
std::string Raised(uint16_t code, const std::string &table = {}, const std::string &field = {},
                   const std::string &extra = {}, const std::string &index = {})
{
    try {
        RaiseEngineError(code, table, field, extra, index);
    } catch (const ETabulaEngineError &e) {
        EXPECT_EQ(e.ErrorCount(), 1u);
        EXPECT_EQ(e.ErrorEntry(0).Code, code);
        return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace

TEST(EngineErrors, MessagesFillNamesInTheirOrder)
{
    // A name the text has no place for is ignored, as with 10758, while an empty one that has a
    // place leaves bare quotes, as the index of 9729 does. Number 1 gets the text for unknown
    // errors.
    struct Case {
        uint16_t code;
        const char *table, *field, *extra, *index;
        const char *expected;
    } cases[] = {
        {9729, "Dict.DAT", "", "", "",
         "Tabula Engine Error # 9729 Duplicate key found in index '' of table 'Dict.DAT'"},
        {10023, "T.DAT", "Word", "", "ByWord",
         "Tabula Engine Error # 10023 Invalid field number 'Word' specified in index 'ByWord' for table 'T.DAT'"},
        {10051, "T.DAT", "", "bad token", "", "Tabula Engine Error # 10051 Filter error for table 'T.DAT' - bad token"},
        {11949, "T.DAT", "", "near FROM", "", "Tabula Engine Error # 11949 SQL error - near FROM"},
        {10758, "T.DAT", "F", "x", "I", "Tabula Engine Error # 10758 Engine not initialized"},
        {11016, "T.DAT", "F", "x", "I",
         "Tabula Engine Error # 11016 There is insufficient operating system memory available for the current "
         "operation"},
        {1, "Dict.DAT", "", "", "", "Tabula Engine Error # 1 Unknown error occurred with table 'Dict.DAT'"},
        {10031, "A.DAT", "", "", "", "Tabula Engine Error # 10031 table 'A.DAT' is already in use"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Raised(c.code, c.table, c.field, c.extra, c.index), c.expected) << c.code;
}

TEST(EngineErrors, LongMessageIsCutTo254)
{
    std::string table(300, 'x');
    // Called only for the table name it leaves behind, which the next line puts into its text.
    // That text lacks the "Tabula Engine Error #" prefix.
    Raised(8961, table);
    std::string text = EngineErrorMessage(8961);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(text.substr(0, 31), "Header information corrupt in t");
}

TEST(EngineErrors, ContextKeepsLastErrorForStatusCodes)
{
    Raised(8706, "Words.DAT");
    EXPECT_EQ(LastEngineErrorCode(), 8706);
    try {
        RaiseEngineErrorCode(8706);
        FAIL();
    } catch (const ETabulaEngineError &e) {
        // Only the code was passed, so the table name comes from the first raise.
        EXPECT_EQ(e.Message(), "Tabula Engine Error # 8706 End of file encountered in table 'Words.DAT'");
    }
    EXPECT_NO_THROW(CheckEngineErrorCode(0));
    EXPECT_THROW(CheckEngineErrorCode(8709), ETabulaEngineError);
}

TEST(EngineErrors, IsADatabaseError) { EXPECT_THROW(RaiseEngineError(11013, "X.DAT"), platform::EDatabaseError); }

TEST(EngineErrors, ThreadsRaisingAtOnceKeepTheirOwnNames)
{
    auto worker = [](std::string table, int *mismatches) {
        for (int i = 0; i < 2000; ++i) {
            try {
                RaiseEngineError(8961, table);
            } catch (const ETabulaEngineError &e) {
                // The quotes make the search match the whole name. Each thread counts into its own
                // variable, read only after both joins.
                if (e.Message().find("'" + table + "'") == std::string::npos)
                    ++*mismatches;
            }
        }
    };
    int m1 = 0, m2 = 0;
    std::thread a(worker, "A.DAT", &m1), b(worker, "B.DAT", &m2);
    a.join();
    b.join();
    EXPECT_EQ(m1 + m2, 0);
}
