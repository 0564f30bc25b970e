#pragma once
// The counted B+-tree of one index: search within a page, the descent, and
// the insertion and removal of keys with their splits, merges and
// redistributions.
//
// Shape: leaves are level 0. A leaf entry is (key, physical record number);
// an interior entry is (key, child page, keys in the child's subtree), its
// key equal to the child's first key. Pages of a level are chained both
// ways in key order. The root alone has type 0 (interior) or 3 (leaf); an
// empty index has root 0 and no pages. The count of every interior entry is
// the number of keys below it, so ordinals come from one descent.
//
// Insertion and removal remember the path they went down (page and entry
// position per level) and come back up along it, rather than trusting the
// page objects to keep their positions: a page may be written and its
// object reused between two steps, and the path survives that.
//
// A page that is its parent's only child (possible only when an interior
// page holds at most three entries, keys of 1011 bytes and more) is never
// merged or redistributed: it stays as it is while it has entries, and once
// empty it is unlinked from its level and removed from its parent like an
// empty compressed leaf. No entry outside the pages on the path and the
// chosen sibling is ever read or written.

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "index/IndexFile.h"
#include "index/Key.h"

namespace tabula {

enum class TPageSearchMode : uint8_t { Exact, Insert, Nearest, Floor, LastNotAbove };

// Binary search of one page for key over the key length. Returns where the
// mode leaves the position (see BTree.cpp) and sets found when an entry
// equal to the key was hit.
int SearchPage(const TPage &page, const TKeyDef &def, const uint8_t *key, TPageSearchMode mode, bool &found);

class TBTree {
public:
    TBTree(TIndexFile &file, const TKeyDef &def) : file_(file), def_(def) {}

    // One descent from the root to the leaf where a key belongs, as every
    // search and update goes down: the page search mode on the interior
    // pages and on the leaf, which of the pages' two positions it leaves on
    // the entries it searched, and what it takes along.
    struct TDescent {
        TPageSearchMode Interior = TPageSearchMode::Floor;
        TPageSearchMode Leaf = TPageSearchMode::Exact;
        bool SearchPosition = false; // else the primary position
        // Asked on a cache miss whether the table changed; null for writers,
        // whose write lock already reloaded the headers.
        TCursorLink *Cursor = nullptr;
        // An insertion counts its key in every entry it goes through; a key
        // before entry 1 goes down through entry 1.
        bool CountNewKey = false;
    };
    struct TStep {
        int32_t Offset;
        int Position; // entry searched; 0 while the key sorts before entry 1
    };
    using TPath = std::vector<TStep>;
    struct TLeafReached {
        TPagePin Leaf;        // empty when the index has no root, or on Restart
        bool Found = false;   // the leaf holds an equal key, at the position
        bool Restart = false; // a page fetch found that the table changed
        int64_t Ordinal = 0;  // of the leaf entry reached, among all keys
    };
    // Each interior page passed, with the entry searched, goes on path.
    TLeafReached Descend(const uint8_t *key, const TDescent &how, TPath *path = nullptr);

    bool FindExactKey(const uint8_t *key);
    bool IsDuplicateKey(const uint8_t *key) { return def_.Unique && FindExactKey(key); }
    void InsertKey(const uint8_t *key, int32_t recordNumber);
    // As InsertKey, but in a unique index a key already present is refused
    // (false) with the tree untouched: a duplicate check and an insertion in
    // one descent.
    bool InsertUniqueKey(const uint8_t *key, int32_t recordNumber);
    // 8965 when the key is not in the index.
    void DeleteKey(const uint8_t *key);
    void ReplaceKey(const uint8_t *oldKey, const uint8_t *newKey, int32_t recordNumber);
    // Frees every page of the tree onto the slot's free list, each interior
    // page after its children, and leaves the root 0.
    void FreeTree();

    // Enters the records of a table into this (new, empty) index in physical
    // order. record(r) gives the image of physical record r, or nullptr for a
    // deleted one; progress gets the record number and the percentage done;
    // in a unique index a record whose key is already present is not entered
    // but handed to duplicate (the caller deletes it from the table).
    void BuildFromRecords(int32_t physicalRecords, size_t recordLength,
                          const std::function<const uint8_t *(int32_t)> &record,
                          const std::function<void(int32_t, int32_t)> &progress,
                          const std::function<void(int32_t)> &duplicate);

    // The pinned child of an interior entry, checked: a page offset inside
    // the file, not a root, not free, not empty. Empty on restart.
    TPagePin Child(TCursorLink *cursor, TPage &parent, int position);

    static constexpr int kMaxDepth = 48;

private:
    TPagePin Page(int32_t offset);
    bool Insert(const uint8_t *key, int32_t recordNumber, bool refuseEqual);
    void InsertEntry(TPath &path, TPagePin page, const uint8_t *key, int32_t ref, int32_t keys);
    TPagePin SplitPage(TPage &page);
    void CarryFirstKey(TPath &path, const uint8_t *key);
    void Rebalance(TPath &path, TPagePin page);
    void Unlink(TPage &page);
    void FreeSubtree(int32_t offset, int depth, std::unordered_set<int32_t> &seen);
    [[noreturn]] void Corrupt() const;

    TIndexFile &file_;
    const TKeyDef &def_;
};

} // namespace tabula
