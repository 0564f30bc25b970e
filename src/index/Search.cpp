/*
 * Finds keys in the counted B+-tree by key or by ordinal and hands the result back as a copied
 * leaf page plus an ordinal. Root searches run inside Retry: they descend to a pinned leaf spot,
 * slide it along the leaf chain to a key that is in range and selected, and copy it out through
 * Adopt. Moves from an existing position begin at the copied leaf and follow its sibling links, so
 * they report a restart instead of repeating a descent. TSearchRestart is how a changed table
 * leaves the helpers at whatever depth it is noticed.
 */
#include "index/Search.h"

#include <algorithm>
#include <climits>

#include "errors/EngineError.h"

namespace tabula {

namespace {

// A change report that never settles would otherwise loop for ever.
constexpr int kMaxRestarts = 10000;

// Ordinals are summed in 64 bits and saturate here, so an oversized one stays at the limit instead
// of wrapping to a negative number.
int32_t Narrow(int64_t ordinal) { return int32_t(std::clamp<int64_t>(ordinal, INT32_MIN, INT32_MAX)); }

} // namespace

void TIndexPosition::SetEmpty()
{
    // With both flags set OnKey() is false, so StepSelected answers AtEnd without looking at the
    // image.
    Image.Clear();
    Ordinal = 0;
    Bof = true;
    Eof = true;
}

template <class F>
auto TIndexSearch::Retry(F attempt) -> decltype(attempt())
{
    // The whole attempt runs again, so it must build its spots and walk counters afresh inside the
    // lambda. Attempts call FindEnd rather than SeekFirst or SeekLast, which keeps a single retry
    // loop around each search.
    for (int i = 0;; ++i) {
        try {
            return attempt();
        } catch (const TSearchRestart &) {
            ++restarts_;
            if (!RepeatOnRestart)
                throw;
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
        throw TSearchRestart{};
    // A missing root without a restart is passed on as an empty pin, which DescendByOrdinal turns
    // into a spot without a leaf.
    if (root && (root->Count() <= 0 || root->Free()))
        file_.Raise(err::IndexCorrupt);
    return root;
}

TPagePin TIndexSearch::ChildOf(TPage &page, int position)
{
    // Every key below an entry is counted in it; an entry that claims none
    // would put the ordinals out of step with the leaves.
    if (position >= 1 && position <= page.Count() && page.EntryKeys(position) <= 0)
        file_.Raise(err::IndexCorrupt);
    TPagePin child = tree_.Child(cursor_, page, position);
    if (!child)
        throw TSearchRestart{};
    return child;
}

TPagePin TIndexSearch::Neighbour(const TPage &leaf, bool forward)
{
    const int32_t next = forward ? leaf.NextPage() : leaf.PrevPage();
    // An empty pin means the end of the chain; a page that could not be had because of a change is
    // a restart, thrown below.
    if (next == 0)
        return {};
    if (!file_.ValidPageOffset(next) || next == leaf.Offset())
        file_.Raise(err::IndexCorrupt);
    TPagePin neighbour = file_.GetPage(cursor_, def_.Slot, next);
    if (!neighbour)
        throw TSearchRestart{};
    // If leaf A names B as its next page, B must name A as its previous one. A root leaf has no
    // siblings, so it cannot be a neighbour either.
    if (!neighbour->IsLeaf() || neighbour->IsRoot() || neighbour->Free() || neighbour->Count() <= 0 ||
        (forward ? neighbour->PrevPage() : neighbour->NextPage()) != leaf.Offset())
        file_.Raise(err::IndexCorrupt);
    // The neighbour is entered at the edge touching the leaf left behind, which is why callers
    // move the ordinal by exactly one.
    neighbour->SearchPosition = forward ? 1 : neighbour->Count();
    return neighbour;
}

void TIndexSearch::CheckOrdinal(int64_t ordinal)
{
    bool restart = false;
    TPagePin root = file_.GetRootPage(nullptr, def_.Slot, true, restart);
    if (!root || ordinal < 1 || ordinal > root->KeyTotal())
        file_.Raise(err::IndexCorrupt);
}

// Sets the pages' search positions, not their primary ones. A spot without a leaf means there was
// nothing to descend into, so callers test spot.Leaf before reading a key.
TIndexSearch::TLeafSpot TIndexSearch::DescendByKey(const uint8_t *key, TPageSearchMode leafMode, bool &found)
{
    TBTree::TDescent how;
    how.Leaf = leafMode;
    how.SearchPosition = true;
    how.Cursor = cursor_;
    TBTree::TLeafReached reached = tree_.Descend(key, how);
    if (reached.Restart)
        throw TSearchRestart{};
    found = reached.Found;
    TLeafSpot spot;
    spot.Leaf = std::move(reached.Leaf);
    spot.Ordinal = reached.Ordinal;
    return spot;
}

TIndexSearch::TLeafSpot TIndexSearch::DescendByOrdinal(int32_t wanted)
{
    TLeafSpot spot;
    TPagePin page = Root();
    if (!page)
        return spot;
    const int64_t total = page->KeyTotal();
    if (total <= 0)
        file_.Raise(err::IndexCorrupt);
    const int64_t target = std::clamp<int64_t>(wanted, 1, total);
    // The ordinal of the first key below the current entry. With entry counts 40, 30, 50 and
    // target 75 it goes 1, 41, 71 and stops at the third entry; the key wanted is then number 75 -
    // 71 + 1 = 5 in that subtree.
    int64_t running = 1;
    for (int depth = 0; !page->IsLeaf(); ++depth) {
        if (depth > TBTree::kMaxDepth)
            file_.Raise(err::IndexCorrupt);
        int i = 1;
        // The last entry is taken without testing its count. If the counts fall short, the surplus
        // shows up as a leaf position past the end and is caught there.
        while (i < page->Count() && running + page->EntryKeys(i) <= target) {
            running += page->EntryKeys(i);
            ++i;
        }
        page->SearchPosition = i;
        TPagePin child = ChildOf(*page, i);
        page = std::move(child);
    }
    // Sound counts lead to an entry of the leaf reached.
    const int64_t i = target - running + 1;
    if (i < 1 || i > page->Count())
        file_.Raise(err::IndexCorrupt);
    page->SearchPosition = int(i);
    spot.Ordinal = target;
    spot.Leaf = std::move(page);
    return spot;
}

// The position must stand on the last key of its leaf when going forward and on the first when
// going back, otherwise the ordinal would not match the key reached.
TLeafMove TIndexSearch::MoveToNeighbourLeaf(TIndexPosition &pos, bool forward)
{
    try {
        TPagePin neighbour = Neighbour(pos.Image, forward);
        if (!neighbour)
            return TLeafMove::AtEnd;
        const int64_t ordinal = int64_t(pos.Ordinal) + (forward ? 1 : -1);
        // Checked before pos is touched, so a restart leaves the old position whole for the caller
        // to repeat from.
        CheckOrdinal(ordinal);
        pos.Image.CopyFrom(*neighbour);
        pos.Image.Position = neighbour->SearchPosition;
        pos.Ordinal = Narrow(ordinal);
        pos.Bof = pos.Eof = false;
        return TLeafMove::Moved;
    } catch (const TSearchRestart &) {
        ++restarts_;
        if (!RepeatOnRestart)
            throw;
        return TLeafMove::Restart;
    }
}

// When it returns false the spot still stands on the last entry it reached, and SeekKey relies on
// that to adopt the final key with EOF.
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
    // A chain longer than the file has pages has a loop in it.
    if ((forward ? leaf.NextPage() : leaf.PrevPage()) != 0 &&
        ++pagesWalked > file_.Header().EndOffset() / kIndexBlockSize)
        file_.Raise(err::IndexCorrupt);
    TPagePin neighbour = Neighbour(leaf, forward);
    if (!neighbour)
        return false;
    spot.Ordinal += forward ? 1 : -1;
    spot.Leaf = std::move(neighbour);
    return true;
}

// Whether a key is inside the range in the direction of travel.
bool TIndexSearch::InRange(const uint8_t *key, bool forward) const
{
    // Only the bound ahead is tested, so the starting key must already lie on the right side of
    // the bound behind.
    if (!Range.Active)
        return true;
    return forward ? def_.CompareKeys(key, Range.EndKey) <= 0 : def_.CompareKeys(key, Range.StartKey) >= 0;
}

// The entry the spot stands on is tried first. The range is tested before the selection, so the
// scan ends at the first key beyond the bound instead of running through the rest of the index. On
// failure the spot has moved and no longer marks the starting place.
bool TIndexSearch::FindSelected(TLeafSpot &spot, bool forward)
{
    int walked = 0;
    for (;;) {
        if (!InRange(spot.Leaf->Key(spot.Leaf->SearchPosition), forward))
            return false;
        if (!Selected || Selected(spot.Leaf->Ref(spot.Leaf->SearchPosition)))
            return true;
        if (!Step(spot, forward, walked))
            return false;
    }
}

void TIndexSearch::Adopt(const TLeafSpot &spot, bool eof, TIndexPosition &pos) const
{
    // The page's search position becomes the primary position of the copy. With eof set the image
    // still holds a real key, the last one before the end.
    pos.Image.CopyFrom(*spot.Leaf);
    pos.Image.Position = spot.Leaf->SearchPosition;
    pos.Ordinal = Narrow(spot.Ordinal);
    pos.Bof = false;
    pos.Eof = eof;
}

// By the bound keys rather than the range's ordinals, so that a position
// is found by what the range is, whatever ordinals were worked out last.
bool TIndexSearch::FindEnd(bool first, TIndexPosition &pos)
{
    TLeafSpot spot;
    if (Range.Active) {
        const uint8_t *bound = first ? Range.StartKey : Range.EndKey;
        bool found = false;
        spot = DescendByKey(bound, first ? TPageSearchMode::Nearest : TPageSearchMode::LastNotAbove, found);
        if (spot.Leaf) {
            const int c = def_.CompareKeys(spot.Leaf->Key(spot.Leaf->SearchPosition), bound);
            int walked = 0;
            // The descent may rest one entry short of the bound. With leaves 10, 20 and 30, 40 and
            // a start key of 25, a landing on 20 takes one step forward to 30. For a range of 25
            // to 27 FindSelected then rejects 30 and the position becomes empty.
            if ((first ? c < 0 : c > 0) && !Step(spot, first, walked)) {
                pos.SetEmpty();
                return false;
            }
        }
    } else {
        // INT32_MAX is clamped to the number of keys, which gives the last one.
        spot = DescendByOrdinal(first ? 1 : INT32_MAX);
    }
    if (!spot.Leaf || !FindSelected(spot, first)) {
        pos.SetEmpty();
        return false;
    }
    Adopt(spot, false, pos);
    return true;
}

bool TIndexSearch::SeekFirst(TIndexPosition &pos)
{
    return Retry([&] { return FindEnd(true, pos); });
}

bool TIndexSearch::SeekLast(TIndexPosition &pos)
{
    return Retry([&] { return FindEnd(false, pos); });
}

TLeafMove TIndexSearch::StepSelected(TIndexPosition &pos, bool forward)
{
    if (!pos.OnKey())
        return TLeafMove::AtEnd;
    const TPage &image = pos.Image;
    const int direction = forward ? 1 : -1;
    // Inside the copy of the leaf no page is fetched at all.
    int64_t ordinal = pos.Ordinal;
    for (int i = image.Position + direction; i >= 1 && i <= image.Count(); i += direction) {
        // Ordinals count unselected keys too: from ordinal 12, passing two unselected keys to
        // reach a selected one gives 15.
        ordinal += direction;
        if (!InRange(image.Key(i), forward))
            return TLeafMove::AtEnd;
        if (!Selected || Selected(image.Ref(i))) {
            pos.Image.Position = i;
            pos.Ordinal = Narrow(ordinal);
            return TLeafMove::Moved;
        }
    }
    try {
        TLeafSpot spot;
        spot.Leaf = Neighbour(image, forward);
        if (!spot.Leaf)
            return TLeafMove::AtEnd;
        spot.Ordinal = ordinal + direction;
        if (!FindSelected(spot, forward))
            return TLeafMove::AtEnd;
        // Like the scan inside the leaf, this leaves pos unwritten until the new key has passed
        // its checks.
        CheckOrdinal(spot.Ordinal);
        Adopt(spot, false, pos);
        return TLeafMove::Moved;
    } catch (const TSearchRestart &) {
        ++restarts_;
        if (!RepeatOnRestart)
            throw;
        return TLeafMove::Restart;
    }
}

bool TIndexSearch::SeekKey(const uint8_t *key, bool nearest, TIndexPosition &pos, int32_t recordCount)
{
    return Retry([&]() -> bool {
        // An empty table is answered without fetching a page.
        if (recordCount == 0) {
            pos.SetEmpty();
            return false;
        }
        const bool ranged = Range.Active;
        const bool before = ranged && def_.CompareKeys(key, Range.StartKey) < 0;
        const bool after = ranged && !before && def_.CompareKeys(key, Range.EndKey) > 0;
        if (before || after) {
            // Outside the range no key is equal: an exact search has failed.
            if (nearest)
                FindEnd(before, pos);
            return false;
        }

        bool found = false;
        TLeafSpot spot = DescendByKey(key, nearest ? TPageSearchMode::Nearest : TPageSearchMode::Floor, found);
        if (!spot.Leaf) {
            pos.SetEmpty();
            return false;
        }
        const bool bitmap = static_cast<bool>(Selected);
        // An equal key whose record is not selected is no hit; with nearest the search carries on
        // from it.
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
        // Step may put another page into the spot, so after this the key is read through spot.Leaf
        // and no longer through leaf.
        if (def_.CompareKeys(leaf.Key(leaf.SearchPosition), key) < 0)
            past = !Step(spot, true, walked);
        if (!past && ranged && def_.CompareKeys(spot.Leaf->Key(spot.Leaf->SearchPosition), Range.EndKey) > 0)
            past = true;
        if (!bitmap) {
            if (past && ranged) {
                // No key of the range is at or above K.
                FindEnd(false, pos);
                // Bof is set only if FindEnd emptied the position, and Eof is then set already.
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
        // A landing key at or above K was covered by the forward scan, so the backward one starts
        // an entry earlier. It stops at the range's start key.
        if (!back.Leaf ||
            (def_.CompareKeys(back.Leaf->Key(back.Leaf->SearchPosition), key) >= 0 && !Step(back, false, walked)) ||
            !FindSelected(back, false)) {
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
        // The next leaf need not be fetched: if this one ends with key 20 at ordinal 40, the first
        // key not below 25 has ordinal 41.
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
        // The mirror case: a landing on the first key of a leaf, at ordinal 41 and above the
        // bound, gives 40 if a previous leaf exists.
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
        // Without a bitmap the key at the clamped ordinal is the answer, and the range is not
        // consulted.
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
