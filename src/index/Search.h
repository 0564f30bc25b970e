#pragma once
// Positioning searches over the counted B+-tree: the nearest-key search a
// cursor is positioned by, the first and last selected keys, stepping from
// key to key along the leaf chain, the ordinals of range bounds and the
// descent by ordinal. They change no page (only the pages' search positions
// move).
//
// Ordinals are 1-based positions among all keys of the index, accumulated
// during the descent from the interior counts: on a page, the keys of the
// entries before the position reached.
//
// Restart. A page fetch that misses the cache asks the cursor whether the
// table changed; when it did, the fetch answers "restart". A search that
// starts from the root then starts over from the root here. A cursor that
// re-establishes its own position first clears RepeatOnRestart: every
// search then lets TSearchRestart escape, so that the cursor repeats its
// whole move from where it stands now.
//
// Damage. Everything read from a page is checked before it is followed:
// child and sibling offsets, page types, entry counts, the subtree count of
// every entry descended through, depth, the back link of every neighbour,
// and the ordinal of a key reached along the leaf chain, which cannot pass
// the index's own number of keys unless the chain runs in a ring (also
// across calls that each hop only once). A damaged index gives 8965.

#include <cstdint>
#include <functional>

#include "index/BTree.h"
#include "index/IndexFile.h"
#include "index/Key.h"

namespace tabula {

// Where a cursor stands in index order: a copy of its leaf page with the
// primary position on its key, the key's ordinal, and BOF/EOF.
struct TIndexPosition {
    TPage Image;
    int32_t Ordinal = 0;
    bool Bof = true;
    bool Eof = true;

    void SetEmpty();
    bool OnKey() const { return !Bof && !Eof && Image.Position >= 1 && Image.Position <= Image.Count(); }
    const uint8_t *Key() const { return Image.Key(Image.Position); }
    int32_t RecordNumber() const { return Image.Ref(Image.Position); }
};

// A cursor's range: its bound keys (whole keys, padded by the caller; the
// caller keeps them alive while the search is used).
struct TIndexRange {
    bool Active = false;
    const uint8_t *StartKey = nullptr;
    const uint8_t *EndKey = nullptr;
};

enum class TLeafMove : uint8_t {
    Moved,   // the position is on the key reached
    AtEnd,   // nothing further that way: EOF (BOF) for the caller
    Restart, // the table changed; repeat the move from the re-established position
};

// What escapes a search with RepeatOnRestart cleared when the table changed.
struct TSearchRestart {};

class TIndexSearch {
public:
    TIndexSearch(TIndexFile &file, const TKeyDef &def, TCursorLink *cursor)
        : file_(file), def_(def), cursor_(cursor), tree_(file, def)
    {}

    // Bitmap mode: only records for which this answers true are selected.
    std::function<bool(int32_t recordNumber)> Selected;
    TIndexRange Range;
    bool RepeatOnRestart = true;

    // Positions on the key (or, with nearest, on the first key not below
    // it); true only when an equal key (of a selected record) was found.
    // With nearest and no selected key at or above, the position is the last
    // selected one with EOF set; a key outside the range gives the range's
    // first (last) selected key. Without nearest, a failed search leaves pos
    // alone, also for a key outside the range.
    bool SeekKey(const uint8_t *key, bool nearest, TIndexPosition &pos, int32_t recordCount);
    // The first (last) selected key of the range, or of the index without
    // one. False (pos empty) when nothing is selected.
    bool SeekFirst(TIndexPosition &pos);
    bool SeekLast(TIndexPosition &pos);
    // 0 when no key is at or above (at or below) the key.
    int32_t OrdinalOfFirstNotBelow(const uint8_t *key);
    int32_t OrdinalOfLastNotAbove(const uint8_t *key);
    // Positions on the key whose ordinal among all keys is `ordinal` (the
    // first or last key for an ordinal outside them); in bitmap mode on the
    // next selected one, or the previous one with EOF when none follows.
    // False (pos empty) when nothing is selected.
    bool MoveToOrdinal(int32_t ordinal, TIndexPosition &pos);

    // Moves from a position cannot start over from the root: they answer
    // Restart instead (or throw TSearchRestart with RepeatOnRestart cleared).

    // The next (previous) selected key inside the range, within the copy
    // of the leaf while it lasts and along the leaf chain after it. AtEnd
    // leaves pos alone.
    TLeafMove StepSelected(TIndexPosition &pos, bool forward);
    // Steps a cursor from its leaf to the right (left) neighbour leaf,
    // onto its first (last) key; the ordinal moves by one.
    TLeafMove MoveToNeighbourLeaf(TIndexPosition &pos, bool forward);

    // Pages fetched again after a restart (for tests and statistics).
    int Restarts() const { return restarts_; }

private:
    struct TLeafSpot {
        TPagePin Leaf;
        int64_t Ordinal = 0; // wide, so that damaged counts cannot overflow it
    };

    template <class F>
    auto Retry(F attempt) -> decltype(attempt());
    TPagePin Root();
    TPagePin ChildOf(TPage &page, int position);
    TPagePin Neighbour(const TPage &leaf, bool forward);
    void CheckOrdinal(int64_t ordinal);
    TLeafSpot DescendByKey(const uint8_t *key, TPageSearchMode leafMode, bool &found);
    TLeafSpot DescendByOrdinal(int32_t ordinal);
    // Moves the spot one entry on (or back) across leaves; false at the end.
    bool Step(TLeafSpot &spot, bool forward, int &pagesWalked);
    bool InRange(const uint8_t *key, bool forward) const;
    bool FindSelected(TLeafSpot &spot, bool forward);
    bool FindEnd(bool first, TIndexPosition &pos);
    void Adopt(const TLeafSpot &spot, bool eof, TIndexPosition &pos) const;

    TIndexFile &file_;
    const TKeyDef &def_;
    TCursorLink *cursor_;
    TBTree tree_;
    int restarts_ = 0;
};

} // namespace tabula
