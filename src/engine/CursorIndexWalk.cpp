/*
 * Finds keys in one index and steps between them. The searches all go through Descend, which picks
 * one entry per level from root to leaf and adds up the keys it passes; Next and Prior move inside
 * the copied leaf. Both ways use Neighbour when the answer lies in the adjoining leaf. A move that
 * needs a page builds its result apart and hands it over only on success, so the caller can repeat
 * it from the old position after a Restart.
 */
#include "engine/CursorIndexWalk.h"

#include "engine/errors.h"
#include "index/BTree.h"

namespace tabula {

void TIndexWalk::Corrupt() const { file_.Raise(err::IndexCorrupt); }

int TIndexWalk::CompareEntry(const TPage &page, int entry, const uint8_t *key, size_t length) const
{
    return def_.CompareKeys(page.Key(entry), key, length == 0 ? def_.KeyLength : length);
}

TWalk TIndexWalk::Descend(TChoose how, const uint8_t *key, size_t length, int32_t ordinal, TCursorPosition &pos,
                          bool &equal)
{
    equal = false;
    bool restart = false;
    // The inner block ends the root's pin before a child is fetched; the loop works from this
    // copy.
    TPage image;
    {
        TPagePin root = file_.GetRootPage(cursor_, def_.Slot, false, restart);
        if (!root)
            return restart ? TWalk::Restart : TWalk::None;
        image.CopyFrom(*root);
    }
    // An ordinal out of range is an ordinary miss. Past this test, a leaf that cannot supply the
    // ordinal can only mean wrong counts, hence Corrupt further down.
    if (how == TChoose::Ordinal && (ordinal < 1 || ordinal > image.KeyTotal()))
        return TWalk::None;

    int64_t before = 0; // keys of the index in front of the chosen entry
    for (int depth = 0;; ++depth) {
        const int count = image.Count();
        if (depth > TBTree::kMaxDepth || count <= 0 || image.Free())
            Corrupt();
        int p = 1;
        bool found = false;
        switch (how) {
        case TChoose::First:
            p = 1;
            break;
        case TChoose::Last:
            p = count;
            break;
        case TChoose::NotBelow:
            p = SearchPage(image, def_, key,
                           image.IsLeaf() ? TPageSearchMode::Nearest : TPageSearchMode::Floor, found);
            break;
        case TChoose::NotAbove:
            p = SearchPage(image, def_, key,
                           image.IsLeaf() ? TPageSearchMode::LastNotAbove : TPageSearchMode::Floor, found);
            break;
        case TChoose::Ordinal:
            if (image.IsLeaf()) {
                p = int(ordinal - before);
                if (p < 1 || p > count)
                    Corrupt();
            } else {
                // With entries of 40, 35 and 50 keys, ordinal 90 skips two entries (before = 75)
                // and enters the third; if that child is a leaf, its entry is 90 - 75 = 15. The
                // last entry is taken unchecked, and the leaf's range test catches counts that
                // fall short.
                while (p < count && before + image.EntryKeys(p) < ordinal) {
                    before += image.EntryKeys(p);
                    ++p;
                }
            }
            break;
        }
        if (p < 1 || p > count)
            Corrupt();

        if (image.IsLeaf()) {
            // With 75 keys in front of the leaf, entry 3 gets ordinal 75 + 2 + 1 = 78.
            before += p - 1;
            TCursorPosition result;
            result.Leaf.CopyFrom(image);
            result.Entry = p;
            result.Ordinal = int32_t(before + 1);
            if (how == TChoose::NotBelow) {
                if (!found && CompareEntry(image, p, key, length) < 0) {
                    // Every key of this leaf is below: the answer starts the next one.
                    if (image.NextPage() == 0)
                        return TWalk::None;
                    TWalk w = Neighbour(image.NextPage(), image.Offset(), true, result);
                    if (w != TWalk::Ok)
                        return w;
                }
                // Compared in result, not image, because the answer may be the first key of the
                // next leaf.
                equal = CompareEntry(result.Leaf, result.Entry, key, length) == 0;
            } else if (how == TChoose::NotAbove) {
                if (!found && CompareEntry(image, p, key, length) > 0) {
                    if (image.PrevPage() == 0)
                        return TWalk::None;
                    TWalk w = Neighbour(image.PrevPage(), image.Offset(), false, result);
                    if (w != TWalk::Ok)
                        return w;
                }
            }
            pos = std::move(result);
            return TWalk::Ok;
        }

        // The ordinal search has already added the entries it skipped; adding them here would
        // count them twice.
        if (how != TChoose::Ordinal)
            before += image.KeysBefore(p);
        if (image.EntryKeys(p) <= 0)
            Corrupt();
        // A page naming itself as its child would hold the descent on the spot; longer rings end
        // at the depth limit.
        const int32_t child = image.Ref(p);
        if (!file_.ValidPageOffset(child) || child == image.Offset())
            Corrupt();
        TPagePin pin = file_.GetPage(cursor_, def_.Slot, child);
        if (!pin)
            return TWalk::Restart;
        if (pin->IsRoot() || pin->Free() || pin->Count() <= 0)
            Corrupt();
        image.CopyFrom(*pin);
    }
}

// The caller sets pos.Ordinal to that of the key it is leaving; the hop moves it by one and
// replaces the leaf and entry.
TWalk TIndexWalk::Neighbour(int32_t offset, int32_t from, bool right, TCursorPosition &pos)
{
    if (!file_.ValidPageOffset(offset) || offset == from)
        Corrupt();
    // hops_ is not reset between moves. If the file spans ten index blocks, eleven hops pass and
    // the twelfth is taken as damage.
    if (++hops_ > int64_t(file_.Header().EndOffset() / kIndexBlockSize) + 1)
        Corrupt();
    TPagePin pin = file_.GetPage(cursor_, def_.Slot, offset);
    if (!pin)
        return TWalk::Restart;
    if (!pin->IsLeaf() || pin->Free() || pin->Count() <= 0)
        Corrupt();
    pos.Leaf.CopyFrom(*pin);
    if (right) {
        pos.Entry = 1;
        ++pos.Ordinal;
    } else {
        pos.Entry = pos.Leaf.Count();
        --pos.Ordinal;
    }
    // Ordinals count the keys passed; going beyond the index's own number
    // of keys means the leaf chain runs in a ring (possibly across several
    // calls, each of which hops only once).
    pin.Release();
    bool restart = false;
    // Fetched without the cursor, so this check does not ask it about changes; a missing root
    // therefore counts as damage, not as a restart.
    TPagePin root = file_.GetRootPage(nullptr, def_.Slot, false, restart);
    if (!root || pos.Ordinal < 1 || pos.Ordinal > root->KeyTotal())
        Corrupt();
    return TWalk::Ok;
}

TWalk TIndexWalk::First(TCursorPosition &pos)
{
    bool equal;
    return Descend(TChoose::First, nullptr, 0, 0, pos, equal);
}

TWalk TIndexWalk::Last(TCursorPosition &pos)
{
    bool equal;
    return Descend(TChoose::Last, nullptr, 0, 0, pos, equal);
}

TWalk TIndexWalk::FirstNotBelow(const uint8_t *key, TCursorPosition &pos, bool &equal, size_t length)
{
    return Descend(TChoose::NotBelow, key, length, 0, pos, equal);
}

TWalk TIndexWalk::LastNotAbove(const uint8_t *key, TCursorPosition &pos, size_t length)
{
    bool equal;
    return Descend(TChoose::NotAbove, key, length, 0, pos, equal);
}

TWalk TIndexWalk::AtOrdinal(int32_t ordinal, TCursorPosition &pos)
{
    bool equal;
    return Descend(TChoose::Ordinal, nullptr, 0, ordinal, pos, equal);
}

TWalk TIndexWalk::Next(TCursorPosition &pos)
{
    // A position on no key is not a starting point: the answer is None, not the first key.
    if (!pos.Valid())
        return TWalk::None;
    if (pos.Entry < pos.Leaf.Count()) {
        ++pos.Entry;
        ++pos.Ordinal;
        return TWalk::Ok;
    }
    if (pos.Leaf.NextPage() == 0)
        return TWalk::None;
    TCursorPosition next;
    // Carries the ordinal over for Neighbour to raise: leaving a leaf at ordinal 40 arrives at
    // entry 1 of the next with 41.
    next.Ordinal = pos.Ordinal;
    TWalk w = Neighbour(pos.Leaf.NextPage(), pos.Leaf.Offset(), true, next);
    if (w == TWalk::Ok)
        pos = std::move(next);
    return w;
}

TWalk TIndexWalk::Prior(TCursorPosition &pos)
{
    if (!pos.Valid())
        return TWalk::None;
    if (pos.Entry > 1) {
        --pos.Entry;
        --pos.Ordinal;
        return TWalk::Ok;
    }
    // The mirror of Next: from entry 1 the hop lands on the last entry of the previous leaf.
    if (pos.Leaf.PrevPage() == 0)
        return TWalk::None;
    TCursorPosition prior;
    prior.Ordinal = pos.Ordinal;
    TWalk w = Neighbour(pos.Leaf.PrevPage(), pos.Leaf.Offset(), false, prior);
    if (w == TWalk::Ok)
        pos = std::move(prior);
    return w;
}

int32_t TIndexWalk::KeyCount(bool &restart)
{
    TPagePin root = file_.GetRootPage(cursor_, def_.Slot, false, restart);
    // No root and no restart means an index without keys, so 0 is a real count while -1 asks the
    // caller to repeat.
    if (!root)
        return restart ? -1 : 0;
    const int64_t total = root->KeyTotal();
    // Ordinals are 32-bit, so a total that does not fit is treated as damage, not cut short.
    if (total < 0 || total > INT32_MAX)
        Corrupt();
    return int32_t(total);
}

} // namespace tabula
