#include "index/Search.h"

#include <algorithm>
#include <climits>

#include "engine/errors.h"

namespace tabula {

namespace {

// A change report that never settles would otherwise loop for ever.
constexpr int kMaxRestarts = 10000;

int32_t Narrow(int64_t ordinal) { return int32_t(std::clamp<int64_t>(ordinal, INT32_MIN, INT32_MAX)); }

} // namespace

void TIndexPosition::SetEmpty()
{
    Image.Clear();
    Ordinal = 0;
    Bof = true;
    Eof = true;
}

template <class F> auto TIndexSearch::Retry(F attempt) -> decltype(attempt())
{
    for (int i = 0;; ++i) {
        try {
            return attempt();
        } catch (const TRestart &) {
            ++restarts_;
            if (i >= kMaxRestarts)
                file_.Raise(err::IndexCorrupt);
        }
    }
}

TPagePin TIndexSearch::Root()
{
    bool restart = false;
    TPagePin root = file_.GetRootPage(cursor_, def_.Slot, true, restart);
    if (restart)
        throw TRestart{};
    if (root && root->Count() == 0)
        file_.Raise(err::IndexCorrupt);
    return root;
}

TPagePin TIndexSearch::ChildOf(TPage &page, int position)
{
    TPagePin child = tree_.Child(cursor_, page, position);
    if (!child)
        throw TRestart{};
    return child;
}

TIndexSearch::TLeafSpot TIndexSearch::DescendByKey(const uint8_t *key, TPageSearchMode leafMode, bool &found)
{
    found = false;
    TLeafSpot spot;
    TPagePin page = Root();
    if (!page)
        return spot;
    int64_t ordinal = 1;
    for (int depth = 0; !page->IsLeaf(); ++depth) {
        if (depth > TBTree::kMaxDepth)
            file_.Raise(err::IndexCorrupt);
        bool hit = false;
        int pos = SearchPage(*page, def_, key, TPageSearchMode::Floor, hit);
        page->SearchPosition = pos;
        ordinal += page->KeysBefore(pos);
        TPagePin child = ChildOf(*page, pos);
        page = std::move(child);
    }
    int pos = SearchPage(*page, def_, key, leafMode, found);
    page->SearchPosition = pos;
    spot.Ordinal = ordinal + pos - 1;
    spot.Leaf = std::move(page);
    return spot;
}

TIndexSearch::TLeafSpot TIndexSearch::DescendByOrdinal(int32_t wanted)
{
    TLeafSpot spot;
    TPagePin page = Root();
    if (!page)
        return spot;
    int64_t running = 1;
    for (int depth = 0; !page->IsLeaf(); ++depth) {
        if (depth > TBTree::kMaxDepth)
            file_.Raise(err::IndexCorrupt);
        int i = 1;
        while (i < page->Count() && running + page->EntryKeys(i) <= wanted) {
            running += page->EntryKeys(i);
            ++i;
        }
        page->SearchPosition = i;
        TPagePin child = ChildOf(*page, i);
        page = std::move(child);
    }
    int i = 1;
    if (wanted > running)
        i = int(std::min<int64_t>(wanted - running + 1, page->Count()));
    page->SearchPosition = i;
    spot.Ordinal = running + i - 1;
    spot.Leaf = std::move(page);
    return spot;
}

TLeafMove TIndexSearch::MoveToNeighbourLeaf(TIndexPosition &pos, bool forward)
{
    int32_t next = forward ? pos.Image.NextPage() : pos.Image.PrevPage();
    if (next == 0)
        return TLeafMove::AtEnd;
    if (!file_.ValidPageOffset(next) || next == pos.Image.Offset())
        file_.Raise(err::IndexCorrupt);
    TPagePin neighbour = file_.GetPage(cursor_, def_.Slot, next);
    if (!neighbour)
        return TLeafMove::Restart;
    if (!neighbour->IsLeaf() || neighbour->IsRoot() || neighbour->Free() || neighbour->Count() == 0 ||
        (forward ? neighbour->PrevPage() : neighbour->NextPage()) != pos.Image.Offset())
        file_.Raise(err::IndexCorrupt);
    neighbour->SearchPosition = forward ? 1 : neighbour->Count();
    pos.Image.CopyFrom(*neighbour);
    pos.Image.Position = neighbour->SearchPosition;
    pos.Ordinal += forward ? 1 : -1;
    pos.Bof = pos.Eof = false;
    return TLeafMove::Moved;
}

bool TIndexSearch::Step(TLeafSpot &spot, bool forward, int &pagesWalked)
{
    TPage &leaf = *spot.Leaf;
    if (forward && leaf.SearchPosition < leaf.Count()) {
        ++leaf.SearchPosition;
        ++spot.Ordinal;
        return true;
    }
    if (!forward && leaf.SearchPosition > 1) {
        --leaf.SearchPosition;
        --spot.Ordinal;
        return true;
    }
    int32_t next = forward ? leaf.NextPage() : leaf.PrevPage();
    if (next == 0)
        return false;
    // A chain longer than the file has pages has a loop in it.
    if (++pagesWalked > file_.Header().EndOffset() / kIndexBlockSize || !file_.ValidPageOffset(next))
        file_.Raise(err::IndexCorrupt);
    TPagePin neighbour = file_.GetPage(cursor_, def_.Slot, next);
    if (!neighbour)
        throw TRestart{};
    if (!neighbour->IsLeaf() || neighbour->IsRoot() || neighbour->Free() || neighbour->Count() == 0 ||
        (forward ? neighbour->PrevPage() : neighbour->NextPage()) != leaf.Offset())
        file_.Raise(err::IndexCorrupt);
    neighbour->SearchPosition = forward ? 1 : neighbour->Count();
    spot.Ordinal += forward ? 1 : -1;
    spot.Leaf = std::move(neighbour);
    return true;
}

// Whether the spot's entry is inside the range in the direction of travel.
bool TIndexSearch::Selectable(const TLeafSpot &spot, bool forward) const
{
    if (Range == nullptr || !Range->Active)
        return true;
    const uint8_t *key = spot.Leaf->Key(spot.Leaf->SearchPosition);
    return forward ? def_.CompareKeys(key, Range->EndKey) <= 0 : def_.CompareKeys(key, Range->StartKey) >= 0;
}

bool TIndexSearch::FindSelected(TLeafSpot &spot, bool forward)
{
    int walked = 0;
    for (;;) {
        if (!Selectable(spot, forward))
            return false;
        if (!Selected || Selected(spot.Leaf->Ref(spot.Leaf->SearchPosition)))
            return true;
        if (!Step(spot, forward, walked))
            return false;
    }
}

void TIndexSearch::Adopt(const TLeafSpot &spot, bool eof, TIndexPosition &pos) const
{
    pos.Image.CopyFrom(*spot.Leaf);
    pos.Image.Position = spot.Leaf->SearchPosition;
    pos.Ordinal = int32_t(std::clamp<int64_t>(spot.Ordinal, INT32_MIN, INT32_MAX));
    pos.Bof = false;
    pos.Eof = eof;
}

bool TIndexSearch::PlaceInRange(bool atStart, TIndexPosition &pos)
{
    if (Range->First <= 0 || Range->Last < Range->First) {
        pos.SetEmpty();
        return false;
    }
    TLeafSpot spot = DescendByOrdinal(atStart ? Range->First : Range->Last);
    if (!spot.Leaf || !FindSelected(spot, atStart)) {
        pos.SetEmpty();
        return false;
    }
    Adopt(spot, false, pos);
    return false;
}

bool TIndexSearch::SeekKey(const uint8_t *key, bool nearest, TIndexPosition &pos, int32_t recordCount)
{
    return Retry([&]() -> bool {
        if (recordCount == 0) {
            pos.SetEmpty();
            return false;
        }
        const bool ranged = Range != nullptr && Range->Active;
        if (ranged && def_.CompareKeys(key, Range->StartKey) < 0)
            return PlaceInRange(true, pos);
        if (ranged && def_.CompareKeys(key, Range->EndKey) > 0)
            return PlaceInRange(false, pos);

        bool found = false;
        TLeafSpot spot = DescendByKey(key, nearest ? TPageSearchMode::Nearest : TPageSearchMode::Floor, found);
        if (!spot.Leaf) {
            pos.SetEmpty();
            return false;
        }
        const bool bitmap = static_cast<bool>(Selected);
        if (found && (!bitmap || Selected(spot.Leaf->Ref(spot.Leaf->SearchPosition)))) {
            Adopt(spot, false, pos);
            return true;
        }
        if (!nearest)
            return false;

        // The first key not below K: the spot, or the first key of the next
        // leaf when every key of this one is below.
        int walked = 0;
        TPage &leaf = *spot.Leaf;
        bool past = false;
        if (def_.CompareKeys(leaf.Key(leaf.SearchPosition), key) < 0)
            past = !Step(spot, true, walked);
        if (!past && ranged && def_.CompareKeys(spot.Leaf->Key(spot.Leaf->SearchPosition), Range->EndKey) > 0)
            past = true;
        if (!bitmap) {
            if (past && ranged) {
                // No key of the range is at or above K.
                PlaceInRange(false, pos);
                if (!pos.Bof)
                    pos.Eof = true;
                return false;
            }
            Adopt(spot, past, pos);
            return false;
        }
        if (!past && FindSelected(spot, true)) {
            Adopt(spot, false, pos);
            return false;
        }
        // Nothing selected at or after K: the last selected key before it,
        // with the cursor at EOF.
        TLeafSpot back = DescendByKey(key, TPageSearchMode::Nearest, found);
        if (def_.CompareKeys(back.Leaf->Key(back.Leaf->SearchPosition), key) >= 0 &&
            !Step(back, false, walked)) {
            pos.SetEmpty();
            return false;
        }
        if (!FindSelected(back, false)) {
            pos.SetEmpty();
            return false;
        }
        Adopt(back, true, pos);
        return false;
    });
}

int32_t TIndexSearch::OrdinalOfFirstNotBelow(const uint8_t *key)
{
    return Retry([&]() -> int32_t {
        bool found = false;
        TLeafSpot spot = DescendByKey(key, TPageSearchMode::Nearest, found);
        if (!spot.Leaf)
            return 0;
        TPage &leaf = *spot.Leaf;
        if (def_.CompareKeys(leaf.Key(leaf.SearchPosition), key) < 0)
            return leaf.NextPage() == 0 ? 0 : Narrow(spot.Ordinal + 1);
        return Narrow(spot.Ordinal);
    });
}

int32_t TIndexSearch::OrdinalOfLastNotAbove(const uint8_t *key)
{
    return Retry([&]() -> int32_t {
        bool found = false;
        TLeafSpot spot = DescendByKey(key, TPageSearchMode::LastNotAbove, found);
        if (!spot.Leaf)
            return 0;
        TPage &leaf = *spot.Leaf;
        if (def_.CompareKeys(leaf.Key(leaf.SearchPosition), key) > 0)
            return leaf.PrevPage() == 0 ? 0 : Narrow(spot.Ordinal - 1);
        return Narrow(spot.Ordinal);
    });
}

bool TIndexSearch::MoveToOrdinal(int32_t ordinal, TIndexPosition &pos)
{
    return Retry([&]() -> bool {
        TLeafSpot spot = DescendByOrdinal(ordinal);
        if (!spot.Leaf) {
            pos.SetEmpty();
            return false;
        }
        if (!Selected) {
            Adopt(spot, false, pos);
            return true;
        }
        TLeafSpot forward = DescendByOrdinal(ordinal);
        if (FindSelected(forward, true)) {
            Adopt(forward, false, pos);
            return true;
        }
        if (FindSelected(spot, false)) {
            Adopt(spot, true, pos);
            return true;
        }
        pos.SetEmpty();
        return false;
    });
}

} // namespace tabula
