// A page's entries are checked against its count and its area in the test
// builds: an entry handled outside the page stops the program.

#include "index/Page.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace tabula {
namespace {

// Makes a leaf of ascending keys that differ only in their first byte, with references from 1 up.
// It doesn't compare the entries with the area, so a case can ask for more than one block holds.
TPage Leaf(uint16_t keyLength, int entries)
{
    TPage p;
    p.Bind(4096, {keyLength, 1, false, true, 0});
    p.SetType(ptRootLeaf);
    std::array<uint8_t, 255> key{};
    for (int i = 0; i < entries; ++i) {
        key[0] = uint8_t(i);
        p.InsertEntry(i, key.data(), i + 1, 1);
    }
    return p;
}

TEST(PageChecks, AnEntryOutsideThePageStopsTheProgram)
{
    if (!TABULA_CACHE_CHECKS)
        GTEST_SKIP() << "a build without the checks";
    const std::array<uint8_t, 255> key{};
    struct TCase {
        const char *what;
        std::function<void()> breakIt;
    };
    // With two entries, an insert may stand at 0 to 2 and a removal may name 1 or 2, so 3 is the
    // nearest wrong value for both.
    const TCase cases[] = {
        {"an insert past the last entry", [&] { Leaf(8, 2).InsertEntry(3, key.data(), 9, 1); }},
        {"a removal of an entry the page does not have", [] { Leaf(8, 2).RemoveEntry(3); }},
        {"a move of more entries than the page holds",
         [] {
             TPage left = Leaf(8, 2), right = Leaf(8, 1);
             left.MoveTailTo(right, 3);
         }},
        {"a write of more entries than the area holds",
         [] {
             // 20 entries would take 4080 bytes, so 21 is the first count over the area.
             TPage p = Leaf(200, 21); // 21 * 204 bytes > 4083
             std::array<uint8_t, 4096> block{};
             p.EncodePage(block.data(), false);
         }},
    };
    // Each call dies in a child process, so the loop goes on to the next case.
    for (const TCase &c : cases)
        EXPECT_DEATH(c.breakIt(), "cache invariant broken") << c.what;
}

} // namespace
} // namespace tabula
