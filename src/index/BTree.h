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

    bool FindExactKey(const uint8_t *key);
    bool IsDuplicateKey(const uint8_t *key) { return def_.Unique && FindExactKey(key); }
    void InsertKey(const uint8_t *key, int32_t recordNumber);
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
    struct TStep {
        int32_t Offset;
        int Position; // entry descended through; 0 while the key sorts before entry 1
    };
    using TPath = std::vector<TStep>;

    TPagePin Page(int32_t offset);
    // From the root to the leaf where key belongs, each interior page and the
    // entry searched put on path. An insert goes down through entry 1 for a
    // key before it, and counts the key in every entry it goes through.
    TPagePin DescendToLeaf(const uint8_t *key, TPageSearchMode mode, TPath &path);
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
