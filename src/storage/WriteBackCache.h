#pragma once
// One write-back cache for the fixed-size objects of a table's files: the
// records of the .DAT file, the pages of the .IDX file and the blocks of the
// .BLB file.
//
//   TCacheEntry         what every cached object carries: pin count,
//                       modified flag, its place in the recency list and
//                       where it lives (a cache, the pool, or loose)
//   TObjectPool<T>      owns every object it made; spare ones are reused
//                       instead of freed, and one that leaves a cache while
//                       still pinned waits until its last pin goes
//   TWriteBackCache<T>  the cached objects by key (record number or file
//                       offset, T::CacheKey()) in a hash table, with a
//                       least-recently-used list and a capacity
//   WriteBackRuns       the write-back: modified objects in key order, one
//                       write per run of adjacent keys
//
// Invariants (CheckInvariants walks them all; the cheap ones are checked on
// every operation, see WriteBackCacheCheck.h):
// - an object is in exactly one place: one cache, the pool's spares, the
//   pool's dropped set (left a cache while pinned), or loose (taken from the
//   pool and not yet cached, or made by someone else, e.g. a cursor's copy);
// - a cached object is found under its own key, and the recency list holds
//   exactly the cached objects;
// - a spare object has no pins and is never pinned;
// - an object that is pinned or modified is never evicted, reused or
//   trimmed; only DropAll (the table discarding its changes, or a change by
//   another process) lets a modified object go;
// - an object becomes clean only when its bytes were written (WriteBackRuns,
//   after the write returned) or loaded from the file; a failed write leaves
//   it modified, so the next write-back writes it again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/EngineBuffer.h"
#include "storage/WriteBackCacheCheck.h"

namespace tabula {

class TCacheEntry;

// The cached objects of one cache that may be modified: every modified one,
// and some that were written since. A write-back looks at these instead of
// every cached object. Each object knows its index here, so that it leaves
// in constant time.
class TDirtySet {
public:
    static constexpr uint32_t kNotListed = UINT32_MAX;
    size_t Size() const { return items_.size(); }
    TCacheEntry *At(size_t i) const { return items_[i]; }
    inline void Add(TCacheEntry *e);
    inline void Erase(TCacheEntry *e);
    inline void Adopt(TDirtySet &other);
    inline bool Holds(const TCacheEntry *e) const;

private:
    std::vector<TCacheEntry *> items_;
};

class TCacheEntry {
public:
    enum class TPlace : uint8_t { Loose, Cached, Spare, Dropped };

    TCacheEntry() = default;
    // A copy is loose and unpinned, whatever the original is; it keeps only
    // the modified state (a cursor's image of a page, a test's object).
    TCacheEntry(const TCacheEntry &other) : modified_(other.modified_) {}
    // Assigning contents keeps the target's place, pins and links.
    TCacheEntry &operator=(const TCacheEntry &other)
    {
        CopyModified(other);
        return *this;
    }

    bool Modified() const { return modified_; }
    // Marks the object as differing from the file. There is no way back from
    // outside: only a write of its bytes or a load from the file cleans it.
    void SetModified(bool modified)
    {
        TABULA_CACHE_CHECK(modified);
        if (modified)
            MarkModified();
    }
    uint16_t PinCount() const { return pins_; }
    void Pin()
    {
        TABULA_CACHE_CHECK(place_ != TPlace::Spare && pins_ != UINT16_MAX);
        ++pins_;
    }
    // A release without its pin is a holder's bug: the checks stop there; a
    // build without them keeps the count from wrapping.
    void Unpin()
    {
        TABULA_CACHE_CHECK(pins_ > 0);
        if (pins_ > 0)
            --pins_;
    }
    TPlace Place() const { return place_; }

protected:
    // The object now holds exactly its bytes in the file (it was read), or
    // is a fresh object that stands for nothing on disk yet.
    void MarkLoaded() { modified_ = false; }
    // A copy of another object's contents keeps its modified state (a
    // cursor's loose image).
    void CopyModified(const TCacheEntry &other)
    {
        if (other.modified_)
            MarkModified();
        else
            modified_ = false;
    }
    void MarkModified()
    {
        if (!modified_ && dirtySet_ && dirtyAt_ == TDirtySet::kNotListed)
            dirtySet_->Add(this);
        modified_ = true;
    }

private:
    friend class TCacheEntryAccess;
    friend class TDirtySet;

    bool modified_ = false;
    TPlace place_ = TPlace::Loose;
    uint16_t pins_ = 0;
    // Where this object is in its cache's dirty set.
    uint32_t dirtyAt_ = TDirtySet::kNotListed;
    TCacheEntry *newer_ = nullptr;
    TCacheEntry *older_ = nullptr;
    // The dirty set of the cache that holds this object; null while it is in
    // none.
    TDirtySet *dirtySet_ = nullptr;
};

void TDirtySet::Add(TCacheEntry *e)
{
    TABULA_CACHE_CHECK(e->dirtyAt_ == kNotListed && items_.size() < kNotListed);
    e->dirtyAt_ = uint32_t(items_.size());
    items_.push_back(e);
}

void TDirtySet::Erase(TCacheEntry *e)
{
    TABULA_CACHE_CHECK(Holds(e));
    TCacheEntry *last = items_.back();
    items_[e->dirtyAt_] = last;
    last->dirtyAt_ = e->dirtyAt_;
    items_.pop_back();
    e->dirtyAt_ = kNotListed;
}

void TDirtySet::Adopt(TDirtySet &other)
{
    items_ = std::move(other.items_);
    other.items_.clear();
}

bool TDirtySet::Holds(const TCacheEntry *e) const { return e->dirtyAt_ < items_.size() && items_[e->dirtyAt_] == e; }

// The cache's own view of an entry's bookkeeping.
class TCacheEntryAccess {
public:
    static void SetPlace(TCacheEntry &e, TCacheEntry::TPlace p) { e.place_ = p; }
    static void ResetPins(TCacheEntry &e) { e.pins_ = 0; }
    static void MarkWritten(TCacheEntry &e) { e.modified_ = false; }
    static void ForgetModified(TCacheEntry &e) { e.modified_ = false; }
    // Into a cache's dirty set (null: out of every cache).
    static void JoinDirtySet(TCacheEntry &e, TDirtySet *set)
    {
        if (e.dirtySet_ && e.dirtyAt_ != TDirtySet::kNotListed)
            e.dirtySet_->Erase(&e);
        e.dirtySet_ = set;
        if (set && e.modified_)
            set->Add(&e);
    }
    // The set moved to another cache, the object's place in it with it.
    static void JoinDirtySetMoved(TCacheEntry &e, TDirtySet *set) { e.dirtySet_ = set; }
    static TDirtySet *DirtySetOf(const TCacheEntry &e) { return e.dirtySet_; }
    static bool Listed(const TCacheEntry &e) { return e.dirtyAt_ != TDirtySet::kNotListed; }
    static TCacheEntry *&Newer(TCacheEntry &e) { return e.newer_; }
    static TCacheEntry *&Older(TCacheEntry &e) { return e.older_; }
};

template <class T>
class TObjectPool {
public:
    using TFactory = std::function<std::unique_ptr<T>()>;

    explicit TObjectPool(TFactory make, size_t reserve = 0) : make_(std::move(make)) { spare_.reserve(reserve); }
    // A pin still held on a dropped object would outlive the object itself.
    ~TObjectPool() { TABULA_CACHE_CHECK(dropped_ == 0); }
    TObjectPool(const TObjectPool &) = delete;
    TObjectPool &operator=(const TObjectPool &) = delete;

    // A loose object, unpinned and clean; its contents are the caller's to
    // reset.
    T *Take()
    {
        T *obj;
        if (spare_.empty()) {
            all_.push_back(make_());
            obj = all_.back().get();
        } else {
            obj = spare_.back();
            spare_.pop_back();
            TABULA_CACHE_CHECK(obj->Place() == TCacheEntry::TPlace::Spare && obj->PinCount() == 0);
        }
        TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Loose);
        TCacheEntryAccess::ForgetModified(*obj);
        TCacheEntryAccess::Newer(*obj) = TCacheEntryAccess::Older(*obj) = nullptr;
        return obj;
    }

    // Back from a cache or from a loose holder. A pinned object is dropped:
    // it becomes spare only when its last pin is released, so that a holder
    // never sees its object reused under it.
    void Give(T *obj)
    {
        TABULA_CACHE_CHECK(obj->Place() == TCacheEntry::TPlace::Loose);
        TCacheEntryAccess::Newer(*obj) = TCacheEntryAccess::Older(*obj) = nullptr;
        if (obj->PinCount() > 0) {
            TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Dropped);
            ++dropped_;
            return;
        }
        TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Spare);
        spare_.push_back(obj);
    }

    // One pin off.
    void Release(T *obj)
    {
        TABULA_CACHE_CHECK(obj->Place() != TCacheEntry::TPlace::Spare);
        obj->Unpin();
        if (obj->Place() == TCacheEntry::TPlace::Dropped && obj->PinCount() == 0) {
            --dropped_;
            TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Spare);
            spare_.push_back(obj);
        }
    }

    size_t SpareCount() const { return spare_.size(); }
    size_t DroppedCount() const { return dropped_; }
    size_t ObjectCount() const { return all_.size(); }

private:
    TFactory make_;
    std::vector<std::unique_ptr<T>> all_;
    std::vector<T *> spare_;
    size_t dropped_ = 0;
};

template <class T>
class TWriteBackCache {
public:
    TWriteBackCache(TObjectPool<T> &pool, size_t capacity) : pool_(&pool), capacity_(capacity) {}
    ~TWriteBackCache()
    {
        if (pool_)
            DropAll();
    }
    TWriteBackCache(TWriteBackCache &&o) noexcept { MoveFrom(o); }
    TWriteBackCache &operator=(TWriteBackCache &&o) noexcept
    {
        if (this != &o) {
            if (pool_)
                DropAll();
            MoveFrom(o);
        }
        return *this;
    }
    TWriteBackCache(const TWriteBackCache &) = delete;
    TWriteBackCache &operator=(const TWriteBackCache &) = delete;

    size_t Count() const { return count_; }
    size_t Capacity() const { return capacity_; }
    void SetCapacity(size_t capacity) { capacity_ = capacity; }
    bool Full() const { return count_ >= capacity_; }

    // The cached object with this key, or null; the recency order stays.
    T *Find(int64_t key) const
    {
        if (table_.empty())
            return nullptr;
        // The table is at most half full, so a probe run ends in a free slot
        // long before it could come round.
        [[maybe_unused]] size_t probes = 0;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            TABULA_CACHE_CHECK(++probes <= count_ + 1);
            const TSlot &slot = table_[i];
            if (!slot.Obj || slot.Key == key)
                return slot.Obj;
        }
    }
    // The same, made the most recently used.
    T *Use(int64_t key)
    {
        T *obj = Find(key);
        if (obj)
            MoveToHead(obj);
        return obj;
    }
    void MoveToHead(T *obj)
    {
        TABULA_CACHE_CHECK(obj->Place() == TCacheEntry::TPlace::Cached);
        if (head_ == obj)
            return;
        Unlink(obj);
        LinkAtHead(obj);
    }

    // Enters a loose object under its key, as the most recently used. The
    // key must be free.
    T *Insert(T *obj)
    {
        TABULA_CACHE_CHECK(obj->Place() == TCacheEntry::TPlace::Loose);
        TABULA_CACHE_CHECK(!Find(obj->CacheKey()));
        if ((count_ + 1) * 2 > table_.size())
            Grow();
        size_t i = Home(obj->CacheKey());
        while (table_[i].Obj)
            i = (i + 1) & mask_;
        table_[i] = {obj->CacheKey(), obj};
        ++count_;
        TABULA_CACHE_CHECK(count_ * 2 <= table_.size());
        TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Cached);
        TCacheEntryAccess::JoinDirtySet(*obj, &dirty_);
        LinkAtHead(obj);
        return obj;
    }

    // Takes an object out of the cache; it is loose afterwards and the
    // caller either gives it a new key and inserts it again, or hands it to
    // the pool.
    void Remove(T *obj)
    {
        TABULA_CACHE_CHECK(obj->Place() == TCacheEntry::TPlace::Cached);
        size_t i = Home(obj->CacheKey());
        while (table_[i].Obj != obj) {
            TABULA_CACHE_CHECK(table_[i].Obj != nullptr);
            i = (i + 1) & mask_;
        }
        // Backward-shift deletion keeps every later key of the probe run
        // reachable without tombstones.
        for (size_t j = (i + 1) & mask_; table_[j].Obj; j = (j + 1) & mask_) {
            const size_t home = Home(table_[j].Key);
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = {};
        --count_;
        Unlink(obj);
        TCacheEntryAccess::JoinDirtySet(*obj, nullptr);
        TCacheEntryAccess::SetPlace(*obj, TCacheEntry::TPlace::Loose);
    }

    // The least recently used object that is clean and unpinned, or null.
    T *FindReplaceable() const
    {
        for (TCacheEntry *e = tail_; e; e = TCacheEntryAccess::Newer(*e))
            if (!e->Modified() && e->PinCount() == 0)
                return static_cast<T *>(e);
        return nullptr;
    }
    // A clean, unpinned object back to the pool.
    void Evict(T *obj)
    {
        TABULA_CACHE_CHECK(!obj->Modified() && obj->PinCount() == 0);
        Remove(obj);
        pool_->Give(obj);
    }

    // Every object back to the pool, modified or not (a pinned one waits in
    // the pool's dropped set until released).
    void DropAll()
    {
        TABULA_CACHE_CHECK(CheckInvariants());
        while (tail_) {
            T *obj = static_cast<T *>(tail_);
            Remove(obj);
            pool_->Give(obj);
        }
        TABULA_CACHE_CHECK(count_ == 0);
    }

    // Gives clean, unpinned objects back from the highest key down until at
    // most `limit` remain; modified or pinned ones stay.
    void TrimHighest(size_t limit)
    {
        if (count_ <= limit)
            return;
        std::vector<T *> all = InKeyOrder();
        for (size_t i = all.size(); i > 0 && count_ > limit; --i)
            if (!all[i - 1]->Modified() && all[i - 1]->PinCount() == 0)
                Evict(all[i - 1]);
    }
    // Keeps the `keep` objects with the lowest keys and gives back every
    // clean, unpinned one above them.
    void TrimAboveLowest(size_t keep)
    {
        if (count_ <= keep)
            return;
        std::vector<T *> all = InKeyOrder();
        for (size_t i = keep; i < all.size(); ++i)
            if (!all[i]->Modified() && all[i]->PinCount() == 0)
                Evict(all[i]);
    }

    // Modified, unpinned objects, in no particular order. Those written
    // since they were last modified leave the dirty set here.
    void CollectDirty(std::vector<T *> &out)
    {
        TABULA_CACHE_CHECK(CheckDirtySet());
        for (size_t i = dirty_.Size(); i-- > 0;) {
            TCacheEntry *e = dirty_.At(i);
            if (!e->Modified())
                dirty_.Erase(e); // the last one, already seen, takes its place
            else if (e->PinCount() == 0)
                out.push_back(static_cast<T *>(e));
        }
    }
    template <class F>
    void ForEach(F &&f) const
    {
        for (const TSlot &slot : table_)
            if (slot.Obj)
                f(slot.Obj);
    }
    std::vector<T *> InKeyOrder() const
    {
        std::vector<T *> all;
        all.reserve(count_);
        ForEach([&](T *obj) { all.push_back(obj); });
        std::sort(all.begin(), all.end(), [](T *a, T *b) { return a->CacheKey() < b->CacheKey(); });
        return all;
    }

    T *MostRecent() const { return static_cast<T *>(head_); }
    T *LeastRecent() const { return static_cast<T *>(tail_); }
    static T *Older(const T *obj) { return static_cast<T *>(TCacheEntryAccess::Older(const_cast<T &>(*obj))); }
    static T *Newer(const T *obj) { return static_cast<T *>(TCacheEntryAccess::Newer(const_cast<T &>(*obj))); }

    // Walks every invariant of the header comment that this cache can see;
    // false with the first one broken in *why.
    bool CheckInvariants(std::string *why = nullptr) const
    {
        auto fail = [&](const char *what) {
            if (why)
                *why = what;
            return false;
        };
        size_t inTable = 0;
        for (size_t i = 0; i < table_.size(); ++i) {
            T *obj = table_[i].Obj;
            if (!obj)
                continue;
            ++inTable;
            if (obj->Place() != TCacheEntry::TPlace::Cached)
                return fail("an object in the table is not marked cached");
            if (table_[i].Key != obj->CacheKey())
                return fail("an object's key is not the one it was entered under");
            if (Find(obj->CacheKey()) != obj)
                return fail("an object is not found under its own key");
        }
        if (inTable != count_)
            return fail("the count differs from the objects in the table");
        size_t listed = 0;
        const TCacheEntry *newer = nullptr;
        for (const TCacheEntry *e = head_; e; e = TCacheEntryAccess::Older(const_cast<TCacheEntry &>(*e))) {
            if (++listed > count_)
                return fail("the recency list is longer than the cache");
            if (TCacheEntryAccess::Newer(const_cast<TCacheEntry &>(*e)) != newer)
                return fail("the recency list's links disagree");
            if (e->Place() != TCacheEntry::TPlace::Cached ||
                Find(static_cast<const T *>(e)->CacheKey()) != static_cast<const T *>(e))
                return fail("the recency list holds an object the table does not");
            newer = e;
        }
        if (listed != count_ || newer != tail_)
            return fail("the recency list does not hold every cached object");
        for (const TSlot &slot : table_)
            if (const T *obj = slot.Obj;
                obj && (TCacheEntryAccess::DirtySetOf(*obj) != &dirty_ || (obj->Modified() && !dirty_.Holds(obj))))
                return fail("a modified cached object is not in the dirty set");
        for (size_t i = 0; i < dirty_.Size(); ++i)
            if (dirty_.At(i)->Place() != TCacheEntry::TPlace::Cached ||
                TCacheEntryAccess::DirtySetOf(*dirty_.At(i)) != &dirty_)
                return fail("the dirty set holds an object the cache does not");
        return true;
    }

private:
    // The cheap part of the dirty set's invariant: it is no larger than the
    // cache.
    bool CheckDirtySet() const { return dirty_.Size() <= count_; }
    size_t Home(int64_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_; }
    void Grow()
    {
        size_t size = table_.empty() ? 16 : table_.size() * 2;
        std::vector<TSlot> old = std::move(table_);
        table_.assign(size, TSlot{});
        mask_ = size - 1;
        shift_ = 64;
        for (size_t s = size; s > 1; s >>= 1)
            --shift_;
        for (const TSlot &slot : old) {
            if (!slot.Obj)
                continue;
            size_t i = Home(slot.Key);
            while (table_[i].Obj)
                i = (i + 1) & mask_;
            table_[i] = slot;
        }
    }
    void LinkAtHead(TCacheEntry *e)
    {
        TABULA_CACHE_CHECK(e != head_ && !TCacheEntryAccess::Older(*e) && !TCacheEntryAccess::Newer(*e));
        TCacheEntryAccess::Newer(*e) = nullptr;
        TCacheEntryAccess::Older(*e) = head_;
        if (head_)
            TCacheEntryAccess::Newer(*head_) = e;
        head_ = e;
        if (!tail_)
            tail_ = e;
    }
    void Unlink(TCacheEntry *e)
    {
        TCacheEntry *newer = TCacheEntryAccess::Newer(*e);
        TCacheEntry *older = TCacheEntryAccess::Older(*e);
        // The recency order holds around e: its neighbours point back at it.
        TABULA_CACHE_CHECK(newer ? TCacheEntryAccess::Older(*newer) == e : head_ == e);
        TABULA_CACHE_CHECK(older ? TCacheEntryAccess::Newer(*older) == e : tail_ == e);
        if (newer)
            TCacheEntryAccess::Older(*newer) = older;
        else
            head_ = older;
        if (older)
            TCacheEntryAccess::Newer(*older) = newer;
        else
            tail_ = newer;
        TCacheEntryAccess::Newer(*e) = TCacheEntryAccess::Older(*e) = nullptr;
    }
    void MoveFrom(TWriteBackCache &o)
    {
        pool_ = o.pool_;
        capacity_ = o.capacity_;
        table_ = std::move(o.table_);
        mask_ = o.mask_;
        shift_ = o.shift_;
        count_ = o.count_;
        head_ = o.head_;
        tail_ = o.tail_;
        dirty_.Adopt(o.dirty_);
        for (const TSlot &slot : table_)
            if (slot.Obj)
                TCacheEntryAccess::JoinDirtySetMoved(*slot.Obj, &dirty_);
        o.table_.clear();
        o.mask_ = 0;
        o.count_ = 0;
        o.head_ = o.tail_ = nullptr;
    }

    TObjectPool<T> *pool_ = nullptr;
    size_t capacity_ = 0;
    // Open addressing, linear probing; no object = free. The key sits beside
    // the object, so that a probe past other keys never touches their
    // objects (each a likely cache miss in a walk).
    struct TSlot {
        int64_t Key = 0;
        T *Obj = nullptr;
    };
    std::vector<TSlot> table_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t count_ = 0;
    TCacheEntry *head_ = nullptr; // most recently used
    TCacheEntry *tail_ = nullptr;
    TDirtySet dirty_;
};

// Writes modified objects of one file in runs of adjacent keys (`step`
// apart), each run encoded back to back into `buffer` (`bytes` per object)
// and handed to `write(firstKey, data, length)` as one transfer. An object is
// marked clean only after the write of its run returned: when an encode or a
// write throws, that run and every later one stay modified and the error
// reaches the caller. Returns the number of runs written.
template <class T, class Encode, class Write>
uint32_t WriteBackRuns(std::vector<T *> dirty, int64_t step, size_t bytes, TEngineBuffer &buffer, Encode &&encode,
                       Write &&write)
{
    std::sort(dirty.begin(), dirty.end(), [](T *a, T *b) { return a->CacheKey() < b->CacheKey(); });
    uint32_t runs = 0;
    for (size_t first = 0; first < dirty.size();) {
        size_t last = first;
        while (last + 1 < dirty.size() && dirty[last + 1]->CacheKey() == dirty[last]->CacheKey() + step)
            ++last;
        const size_t length = (last - first + 1) * bytes;
        buffer.Reserve(length);
        for (size_t k = first; k <= last; ++k) {
            TABULA_CACHE_CHECK(dirty[k]->Modified());
            encode(*dirty[k], buffer.Data() + (k - first) * bytes);
        }
        write(dirty[first]->CacheKey(), static_cast<const uint8_t *>(buffer.Data()), length);
        for (size_t k = first; k <= last; ++k)
            TCacheEntryAccess::MarkWritten(*dirty[k]);
        ++runs;
        first = last + 1;
    }
    return runs;
}

} // namespace tabula
