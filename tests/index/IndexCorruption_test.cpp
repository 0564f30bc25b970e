// Random damage to a written index file: every operation must either work or
// raise a numbered engine error, never crash, hang or read outside a buffer
// (the sanitizers watch the last part).

#include <gtest/gtest.h>

#include <random>

#include "IndexTestSupport.h"
#include "index/Search.h"

namespace tabula {
namespace {

using namespace tabula::test;

// The number goes behind the leading 1, so the key needs at least 5 bytes; the rest stays zero.
std::vector<uint8_t> Key(int v, uint16_t keyLength)
{
    std::vector<uint8_t> k(keyLength, 0);
    k[0] = 1;
    EncodeKeyInt32(v, k.data() + 1);
    return k;
}

struct DamageCase {
    const char *name;
    uint16_t keyLength;
    uint8_t compression;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class RandomDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(RandomDamage, GivesEngineErrorsOnly)
{
    const DamageCase c = GetParam();
    // The seed is fixed for each case, so a failing round can be repeated exactly.
    std::mt19937 rng(77 + c.compression);
    int errors = 0;
    // One written tree; every round damages a fresh copy of its bytes.
    std::vector<uint8_t> image;
    {
        MemoryIndexFile base;
        uint8_t slot = base.Define(c.keyLength, true, c.compression);
        TKeyDef def = RawKeyDef(slot, c.keyLength, true, c.compression);
        TBTree tree(*base.file, def);
        // Only even numbers are stored, so the odd ones below look for keys that fall between two
        // entries.
        for (int i = 0; i < 1500; ++i)
            tree.InsertKey(Key(i * 2, c.keyLength).data(), i + 1);
        base.Flush();
        image = base.Raw(0, base.Size());
    }
    for (int round = 0; round < 400; ++round) {
        MemoryIndexFile mf;
        mf.Poke(0, image);
        // The file object was set up before the bytes were put in, so it has to take the roots and
        // the end offset from the copied header.
        mf.file->ReadHeader();
        const uint8_t slot = 1;
        TKeyDef def = RawKeyDef(slot, c.keyLength, true, c.compression);
        const int64_t size = mf.Size();
        for (int flips = 1 + int(rng() % 6); flips > 0; --flips) {
            // Mostly page headers and the first entries, where the structure is.
            int64_t page = 4096 * (1 + int64_t(rng() % uint32_t(size / 4096 - 1)));
            int64_t at = page + (rng() % 2 ? int64_t(rng() % 40) : int64_t(rng() % 4096));
            // One time in three the byte is replaced by a random one, otherwise a single bit
            // flips, which gives values close to the right ones.
            uint8_t value = rng() % 3 == 0 ? uint8_t(rng()) : uint8_t(mf.Raw(at, 1)[0] ^ (1u << (rng() % 8)));
            mf.Poke(at, {value});
        }
        TBTree tree(*mf.file, def);
        TIndexSearch search(*mf.file, def, nullptr);
        // Only engine errors are caught; any other exception leaves the test and fails it. After
        // an error the cached pages are dropped, because the operation may have stopped with some
        // of them half changed.
        auto attempt = [&](auto &&f) {
            try {
                f();
            } catch (const ETabulaEngineError &e) {
                ++errors;
                EXPECT_TRUE(e.Code() == err::IndexCorrupt || e.Code() == err::ReadError) << e.Code();
                mf.file->DiscardPages(true);
            }
        };
        TIndexPosition pos;
        for (int i = 0; i < 20; ++i) {
            // The stored keys end at 2998, so some of the numbers lie beyond the last key.
            int v = int(rng() % 3200);
            auto k = Key(v, c.keyLength);
            attempt([&] { tree.FindExactKey(k.data()); });
            attempt([&] { search.SeekKey(k.data(), true, pos, 1500); });
            attempt([&] { search.OrdinalOfFirstNotBelow(k.data()); });
            attempt([&] { search.OrdinalOfLastNotAbove(k.data()); });
            attempt([&] { search.MoveToOrdinal(1 + int32_t(rng() % 1500), pos); });
            // The key is looked up first because deleting a missing key is itself reported as
            // corruption, which would hide whether the damage was noticed.
            attempt([&] {
                if (v % 2 == 0 && tree.FindExactKey(k.data()))
                    tree.DeleteKey(k.data());
                else if (!tree.FindExactKey(k.data()))
                    tree.InsertKey(k.data(), v);
            });
        }
        attempt([&] {
            // With every record refused, the search has to go on from leaf to leaf, so damaged
            // sibling links are followed as well.
            search.Selected = [](int32_t) { return false; };
            search.SeekKey(Key(0, c.keyLength).data(), true, pos, 1500);
            search.Selected = nullptr;
        });
        // If the seek raised an error, the reset inside the attempt was skipped.
        search.Selected = nullptr;
        attempt([&] { tree.FreeTree(); });
        mf.file->DiscardPages(true);
    }
    // Without this the test would also pass if the damage never touched anything the operations
    // read.
    EXPECT_GT(errors, 0) << "the damage was noticed at least once";
}

INSTANTIATE_TEST_SUITE_P(Index, RandomDamage,
                         testing::Values(DamageCase{"Plain", 9, 0}, DamageCase{"Leading", 24, 1},
                                         DamageCase{"Trailing", 24, 2}, DamageCase{"Both", 24, 3}),
                         [](const testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

} // namespace
} // namespace tabula
