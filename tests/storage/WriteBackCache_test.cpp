/*
 * Checks a write-back cache against a file that is only a map of 8-byte slots, so that a test can
 * read back exactly what was written. An object comes from the pool, is filled from its slot and
 * goes into the cache; once changed, it waits there until a write-back hands runs of adjacent keys
 * to the file. The first tests take run building, failed writes, replacement, trimming and reuse
 * one at a time. The last one mixes the operations at random and compares the result with a plain
 * model after each step.
 */
#include "storage/WriteBackCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

namespace tabula {
namespace {

// A cached object of 8 bytes: its key and a value.
class TItem : public TCacheEntry {
public:
    int64_t CacheKey() const { return key; }
    // Sets the modified mark along with the value: a value changed without it would look clean,
    // and could be replaced or trimmed without being written.
    void Change(int64_t v)
    {
        value = v;
        SetModified(true);
    }
    void Load(int64_t v)
    {
        value = v;
        MarkLoaded();
    }
    int64_t key = 0;
    int64_t value = 0;
};

// A file of 8-byte slots that can be told to fail its next writes.
struct TSlotFile {
    std::map<int64_t, int64_t> slots;
    int failWrites = 0;
    int writes = 0;

    void WriteRun(int64_t first, const uint8_t *data, size_t bytes)
    {
        // A refusal comes before anything is counted or stored, so failWrites = 1 refuses one run,
        // leaves its slots as they were and lets the next run through.
        if (failWrites > 0) {
            --failWrites;
            throw std::runtime_error("write refused");
        }
        ++writes;
        for (size_t i = 0; i < bytes / 8; ++i) {
            int64_t v;
            std::memcpy(&v, data + i * 8, 8);
            slots[first + int64_t(i)] = v;
        }
    }
};

struct TFixture {
    TObjectPool<TItem> pool{[] { return std::make_unique<TItem>(); }};
    TWriteBackCache<TItem> cache{pool, 8};
    TSlotFile file;
    TEngineBuffer buffer{64};

    TItem *Add(int64_t key)
    {
        TItem *item = pool.Take();
        item->key = key;
        item->Load(file.slots.count(key) ? file.slots[key] : 0);
        return cache.Insert(item);
    }
    // True when everything was written.
    bool WriteBack()
    {
        std::vector<TItem *> dirty;
        cache.CollectDirty(dirty);
        try {
            WriteBackRuns(
                dirty, 1, 8, buffer, [](const TItem &i, uint8_t *out) { std::memcpy(out, &i.value, 8); },
                [&](int64_t first, const uint8_t *data, size_t bytes) { file.WriteRun(first, data, bytes); });
        } catch (const std::runtime_error &) {
            return false;
        }
        return true;
    }
};

std::vector<int64_t> Keys(const std::vector<TItem *> &items)
{
    std::vector<int64_t> keys;
    for (TItem *i : items)
        keys.push_back(i->key);
    return keys;
}

// Without the pin there would be three runs: 3-5, 7 and 10-11. Holding back 4 splits the first
// one, since a run cannot skip a key.
TEST(WriteBackCache, RunsOfAdjacentKeysAreOneWriteAndACleanObjectNeedsAWrite)
{
    TFixture f;
    for (int64_t k : {7, 3, 4, 5, 10, 11})
        f.Add(k)->Change(100 + k);
    f.cache.Find(4)->Pin(); // a pinned object waits for a later write-back
    ASSERT_TRUE(f.WriteBack());
    EXPECT_EQ(f.file.writes, 4); // 3 | 5 | 7 | 10-11
    EXPECT_TRUE(f.cache.Find(4)->Modified());
    EXPECT_FALSE(f.cache.Find(10)->Modified());
    EXPECT_EQ(f.file.slots.count(4), 0u);
    EXPECT_EQ(f.file.slots[11], 111);
    f.pool.Release(f.cache.Find(4));
    ASSERT_TRUE(f.WriteBack());
    EXPECT_EQ(f.file.slots[4], 104) << "written once its pin is gone";
}

// Three runs are due: 1-2, 5-6 and 9. The second call throws before it reaches the file, so 5 and
// 6 stay modified, and 9 does too because the exception ends the write-back before its run is
// tried.
TEST(WriteBackCache, AFailedWriteLeavesItsRunAndTheRestModified)
{
    TFixture f;
    for (int64_t k : {1, 2, 5, 6, 9})
        f.Add(k)->Change(k * 10);
    // The first run goes through, the second is refused.
    std::vector<TItem *> dirty;
    f.cache.CollectDirty(dirty);
    int calls = 0;
    EXPECT_THROW(WriteBackRuns(
                     dirty, 1, 8, f.buffer, [](const TItem &i, uint8_t *out) { std::memcpy(out, &i.value, 8); },
                     [&](int64_t first, const uint8_t *data, size_t bytes) {
                         if (++calls == 2)
                             throw std::runtime_error("disk full");
                         f.file.WriteRun(first, data, bytes);
                     }),
                 std::runtime_error);
    EXPECT_FALSE(f.cache.Find(1)->Modified());
    EXPECT_FALSE(f.cache.Find(2)->Modified());
    for (int64_t k : {5, 6, 9})
        EXPECT_TRUE(f.cache.Find(k)->Modified()) << k;
    // The next write-back writes exactly what is missing.
    ASSERT_TRUE(f.WriteBack());
    EXPECT_EQ(f.file.slots, (std::map<int64_t, int64_t>{{1, 10}, {2, 20}, {5, 50}, {6, 60}, {9, 90}}));
}

TEST(WriteBackCache, ReplacementTakesTheLeastRecentlyUsedCleanUnpinnedObject)
{
    TFixture f;
    for (int64_t k = 1; k <= 4; ++k)
        f.Add(k);
    f.cache.Find(1)->Pin();
    f.cache.Find(2)->Change(5);
    // 1 is pinned and 2 is modified, so 3 is the oldest that may go. Using it moves it behind 4.
    EXPECT_EQ(f.cache.FindReplaceable()->key, 3);
    f.cache.Use(3);
    EXPECT_EQ(f.cache.FindReplaceable()->key, 4);
    f.cache.Evict(f.cache.Find(4));
    EXPECT_EQ(f.cache.FindReplaceable()->key, 3);
    f.pool.Release(f.cache.Find(1));
    // Looking up 1 did not count as a use: once released it is again older than 3, which Use() had
    // moved to the end.
    EXPECT_EQ(f.cache.FindReplaceable()->key, 1);
}

TEST(WriteBackCache, TrimmingKeepsModifiedAndPinnedObjects)
{
    TFixture f;
    for (int64_t k = 1; k <= 6; ++k)
        f.Add(k);
    f.cache.Find(6)->Change(1);
    f.cache.Find(5)->Pin();
    // Trimming works down from the highest key until three objects are left: 6 and 5 have to stay,
    // so 4, 3 and 2 go.
    f.cache.TrimHighest(3);
    EXPECT_EQ(Keys(f.cache.InKeyOrder()), (std::vector<int64_t>{1, 5, 6}));
    f.pool.Release(f.cache.Find(5));
    f.cache.TrimHighest(2);
    EXPECT_EQ(Keys(f.cache.InKeyOrder()), (std::vector<int64_t>{1, 6})) << "once released it can go";

    TFixture g;
    for (int64_t k = 1; k <= 6; ++k)
        g.Add(k * 10);
    g.cache.Find(50)->Change(1);
    // Here the limit is on which keys may stay, not on how many: 10 and 20 are the two lowest, 30,
    // 40 and 60 go, and the modified 50 stays as a third object.
    g.cache.TrimAboveLowest(2);
    EXPECT_EQ(Keys(g.cache.InKeyOrder()), (std::vector<int64_t>{10, 20, 50}));
}

TEST(WriteBackCache, AnObjectDroppedWhilePinnedIsReusedOnlyAfterItsLastRelease)
{
    TFixture f;
    TItem *held = f.Add(1);
    held->Pin();
    f.Add(2);
    f.cache.DropAll();
    EXPECT_EQ(f.cache.Count(), 0u);
    EXPECT_EQ(f.pool.DroppedCount(), 1u);
    EXPECT_EQ(f.pool.SpareCount(), 1u);
    EXPECT_NE(f.pool.Take(), held); // only the unpinned one is spare
    f.pool.Release(held);
    EXPECT_EQ(f.pool.DroppedCount(), 0u);
    // The Take() above used up the other spare object, so after the last release this one has to
    // be handed out.
    EXPECT_EQ(f.pool.Take(), held);
}

// Random operations against a plain model of what the cache and the file
// must hold: after every step the structure is consistent, every cached
// object is where the model says, and nothing that was changed is lost,
// whatever writes failed on the way.
TEST(WriteBackCache, RandomOperationsKeepTheInvariantsAndLoseNoChange)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        TFixture f;
        std::map<int64_t, int64_t> latest; // the value each key must end with
        std::map<int64_t, int> pins;
        std::string why;

        for (int step = 0; step < 2000; ++step) {
            const int64_t key = pick(40);
            TItem *item = f.cache.Find(key);
            switch (pick(9)) {
            case 0: // a read: from the cache, or from the file into it
            case 1:
                if (item) {
                    f.cache.Use(key);
                    break;
                }
                // A full cache makes room by replacing a clean object, or else by writing back and
                // looking again. If the write is refused or everything left is pinned, it grows by
                // 4 rather than give up an object that may not go.
                if (f.cache.Full()) {
                    TItem *victim = f.cache.FindReplaceable();
                    if (!victim && f.WriteBack())
                        victim = f.cache.FindReplaceable();
                    if (!victim) {
                        f.cache.SetCapacity(f.cache.Capacity() + 4);
                    } else {
                        f.cache.Remove(victim);
                        f.pool.Give(victim);
                    }
                }
                item = f.Add(key);
                break;
            case 2: // a change
                // The step number serves as the value. No key is cached at step 0, so a changed
                // value is never 0 and cannot be taken for a slot never written.
                if (item) {
                    item->Change(step);
                    latest[key] = step;
                }
                break;
            case 3:
                if (item) {
                    item->Pin();
                    ++pins[key];
                }
                break;
            case 4:
                // The model counts pins by key, which works because a pinned object may not leave
                // the cache: the item found here is the one that was pinned.
                if (item && pins[key] > 0) {
                    f.pool.Release(item);
                    --pins[key];
                }
                break;
            case 5: // a write-back, sometimes refused part-way
                // One time in three the next write is refused. If nothing is waiting to be
                // written, the refusal stays armed and can hit the write-back that a full cache
                // asks for above.
                f.file.failWrites = pick(3) == 0 ? 1 : 0;
                f.WriteBack();
                break;
            case 6:
                f.cache.TrimHighest(size_t(pick(8)));
                break;
            case 7: // a change made on a loose copy and assigned back
                if (item) {
                    // The copy must bring back its value and modified mark without upsetting the
                    // pin count. The checks after the switch would show a lost mark as a clean
                    // object that differs from the file.
                    TItem copy = *item;
                    copy.Change(step);
                    *item = copy;
                    latest[key] = step;
                }
                break;
            case 8: { // the cache moved elsewhere and back, as a vector of caches grows
                TWriteBackCache<TItem> moved(std::move(f.cache));
                ASSERT_TRUE(moved.CheckInvariants(&why)) << why << " seed " << seed << " step " << step;
                f.cache = std::move(moved);
                break;
            }
            }
            ASSERT_TRUE(f.cache.CheckInvariants(&why)) << why << " seed " << seed << " step " << step;
            f.cache.ForEach([&](TItem *i) {
                ASSERT_EQ(i->PinCount(), pins[i->key]);
                if (!i->Modified()) {
                    ASSERT_EQ(i->value, f.file.slots.count(i->key) ? f.file.slots[i->key] : 0)
                        << "a clean object differs from the file";
                }
                if (latest.count(i->key)) {
                    ASSERT_EQ(i->value, latest[i->key]);
                }
            });
            for (auto &[k, v] : latest)
                if (!f.cache.Find(k)) {
                    ASSERT_EQ(f.file.slots[k], v) << "a change left the cache without being written";
                }
        }
        // A refusal may still be armed, and pinned objects would be passed over, so both are
        // cleared before the last write-back.
        f.file.failWrites = 0;
        for (auto &[k, n] : pins)
            for (; n > 0; --n)
                f.pool.Release(f.cache.Find(k));
        ASSERT_TRUE(f.WriteBack());
        for (auto &[k, v] : latest)
            EXPECT_EQ(f.file.slots[k], v) << "seed " << seed << " key " << k;
    }
}

} // namespace
} // namespace tabula
