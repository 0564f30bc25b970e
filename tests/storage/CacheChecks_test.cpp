// The cache's invariant checks are on in the test builds and stop the program
// at the first broken one, instead of letting it corrupt a table later.

#include "storage/WriteBackCache.h"

#include <gtest/gtest.h>

#include <cassert>
#include <functional>
#include <memory>

namespace tabula {
namespace {

class TItem : public TCacheEntry {
public:
    // The key stays writable after insertion, which the last case below uses to make an entry
    // disagree with its place in the cache.
    int64_t CacheKey() const { return key; }
    int64_t key = 0;
};

struct TFixture {
    TObjectPool<TItem> pool{[] { return std::make_unique<TItem>(); }};
    // The cache refers to the pool, so the pool is declared first and destroyed last.
    TWriteBackCache<TItem> cache{pool, 8};

    TItem *Add(int64_t key)
    {
        TItem *item = pool.Take();
        item->key = key;
        return cache.Insert(item);
    }
};

TEST(CacheChecks, ABrokenInvariantStopsTheProgram)
{
    if (!TABULA_CACHE_CHECKS)
        GTEST_SKIP() << "a build without the checks";
    struct TCase {
        const char *what;
        // EXPECT_DEATH runs this in a child process, so the broken pool or cache never reaches the
        // test program itself.
        std::function<void()> breakIt;
    };
    const TCase cases[] = {
        {"a release without its pin",
         [] {
             TFixture f;
             TItem *item = f.Add(1);
             // One pin is taken and two releases follow, so the second has no pin to give back.
             item->Pin();
             f.pool.Release(item);
             f.pool.Release(item);
         }},
        {"a pin that outlives its pool",
         [] {
             auto pool = std::make_unique<TObjectPool<TItem>>([] { return std::make_unique<TItem>(); });
             TItem *item = pool->Take();
             item->Pin();
             // The item goes back to the pool with its pin still held, and destroying the pool
             // must notice that.
             pool->Give(item);
             pool.reset();
         }},
        {"a key entered twice",
         [] {
             TFixture f;
             f.Add(1);
             f.Add(1);
         }},
        {"a recency list whose links disagree",
         [] {
             TFixture f;
             TItem *a = f.Add(1);
             f.Add(2);
             TItem *c = f.Add(3);
             TCacheEntryAccess::Newer(*a) = c; // a's newer neighbour is 2, not 3
             f.cache.Remove(a);
         }},
        {"a cached object that is not found under its key",
         [] {
             TFixture f;
             f.Add(1);
             // The entry was inserted under 2, so a lookup under its new key 7 cannot find it.
             f.Add(2)->key = 7;
             f.cache.DropAll();
         }},
    };
    for (const TCase &c : cases)
        EXPECT_DEATH(c.breakIt(), "cache invariant broken") << c.what;
}

TEST(CacheChecks, TheStandardAssertIsOnWhereTheChecksAre)
{
    if (!TABULA_CACHE_CHECKS)
        GTEST_SKIP() << "a build without the checks";
    // The empty pattern accepts any output; only the death counts.
    EXPECT_DEATH(assert(1 + 1 == 3), "");
}

} // namespace
} // namespace tabula
