#pragma once
// Positioning searches over the counted B+-tree: the nearest-key search a
// cursor is positioned by, the ordinals of range bounds, the descent by
// ordinal, and stepping to a neighbour leaf. They change no page (only the
// pages' search positions move) and start over from the root whenever a
// page fetch reports that another process changed the table.
//
// Ordinals are 1-based positions among all keys of the index, accumulated
// during the descent from the interior counts: on a page, the keys of the
// entries before the position reached.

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
    bool OnKey() const { return !Bof && !Eof && Image.Count() > 0; }
    const uint8_t *Key() const { return Image.Key(Image.Position); }
    int32_t RecordNumber() const { return Image.Ref(Image.Position); }
};

// A cursor's range: its bound keys (whole keys, padded by the caller) and
// the ordinals of its first and last keys (First 0 when it is empty).
struct TIndexRange {
    bool Active = false;
    const uint8_t *StartKey = nullptr;
    const uint8_t *EndKey = nullptr;
    int32_t First = 1;
    int32_t Last = 0;
};

enum class TLeafMove : uint8_t {
    Moved,   // the position is on the neighbour's first (last) key
    AtEnd,   // no neighbour that way: EOF (BOF) for the caller
    Restart, // the table changed; repeat the move from the re-established position
};

class TIndexSearch {
public:
    TIndexSearch(TIndexFile &file, const TKeyDef &def, TCursorLink *cursor)
        : file_(file), def_(def), cursor_(cursor), tree_(file, def)
    {
    }

    // Bitmap mode: only records for which this answers true are selected.
    std::function<bool(int32_t recordNumber)> Selected;
    const TIndexRange *Range = nullptr;

    // Positions on the key (or, with nearest, on the first key not below
    // it); true only when an equal key (of a selected record) was found.
    // With nearest and no key at or above, the position is the last key
    // with EOF set. Without nearest, a failed search leaves pos alone.
    bool SeekKey(const uint8_t *key, bool nearest, TIndexPosition &pos, int32_t recordCount);
    // 0 when no key is at or above (at or below) the key.
    int32_t OrdinalOfFirstNotBelow(const uint8_t *key);
    int32_t OrdinalOfLastNotAbove(const uint8_t *key);
    // Positions on the key whose ordinal among all keys is `ordinal`; in
    // bitmap mode on the next selected one, or the previous one with EOF
    // when none follows. False (pos empty) when nothing is selected.
    bool MoveToOrdinal(int32_t ordinal, TIndexPosition &pos);

    // Steps a cursor from its leaf to the right (left) neighbour leaf,
    // onto its first (last) key; the ordinal moves by one.
    TLeafMove MoveToNeighbourLeaf(TIndexPosition &pos, bool forward);

    // Pages fetched again after a restart (for tests and statistics).
    int Restarts() const { return restarts_; }

private:
    struct TRestart {};
    struct TLeafSpot {
        TPagePin Leaf;
        int64_t Ordinal = 0; // wide, so that damaged counts cannot overflow it
    };

    template <class F> auto Retry(F attempt) -> decltype(attempt());
    TPagePin Root();
    TPagePin ChildOf(TPage &page, int position);
    TLeafSpot DescendByKey(const uint8_t *key, TPageSearchMode leafMode, bool &found);
    TLeafSpot DescendByOrdinal(int32_t ordinal);
    // Moves the spot one entry on (or back) across leaves; false at the end.
    bool Step(TLeafSpot &spot, bool forward, int &pagesWalked);
    bool Selectable(const TLeafSpot &spot, bool forward) const;
    bool FindSelected(TLeafSpot &spot, bool forward);
    void Adopt(const TLeafSpot &spot, bool eof, TIndexPosition &pos) const;
    bool PlaceInRange(bool atStart, TIndexPosition &pos);

    TIndexFile &file_;
    const TKeyDef &def_;
    TCursorLink *cursor_;
    TBTree tree_;
    int restarts_ = 0;
};

} // namespace tabula
