/*
 * Keeps the keys of one index in a tree of pages in which each interior entry carries its child's
 * first key and key count. Searches and updates go down through Descend, which leaves the position
 * reached on each page; updates also collect the path. InsertEntry and Rebalance then work upwards
 * from the leaf along that path, calling themselves on the parent when a split adds an entry or a
 * merge takes one away. Both expect page->Position to be set before they are called, and the key
 * counts on the path to be adjusted already.
 */
#include "index/BTree.h"

#include <climits>
#include <cstring>
#include <unordered_set>

#include "errors/EngineError.h"

namespace tabula {

// Where each mode leaves the position once the binary search ends without
// an equal entry:
//
//   mode           start  last probe below K      last probe above K
//   exact, floor,  1      stays on mid            hi when hi > 0
//   last-not-above
//   insert         0      stays on mid            hi (0 when hi is 0)
//   nearest        1      lo when lo <= count     stays on mid
//
// So an interior page ends on the last entry not above K (entry 1 when all
// are above, 0 in insert mode), an insert on a leaf after the last entry
// below K, and a nearest search on the first entry not below K (the last
// entry when all are below).
int SearchPage(const TPage &page, const TKeyDef &def, const uint8_t *key, TPageSearchMode mode, bool &found)
{
    found = false;
    const int count = page.Count();
    int position = mode == TPageSearchMode::Insert ? 0 : 1;
    int lo = 1, hi = count;
    int last = 0;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        position = mid;
        last = def.CompareKeys(page.Key(mid), key);
        if (last == 0) {
            found = true;
            return mid;
        }
        if (last < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // An empty page gives the start position: 0 in insert mode, 1 in the others.
    if (count == 0)
        return position;
    // With keys 10, 20, 30 and K = 25 the probes are 2 and 3, ending with hi = 2 and position 3:
    // insert and floor give 2, nearest gives 3. With K = 5 they are 2 and 1, ending with hi = 0
    // and position 1: insert gives 0, the others 1.
    switch (mode) {
    case TPageSearchMode::Insert:
        return last < 0 ? position : hi;
    case TPageSearchMode::Nearest:
        return last < 0 && lo <= count ? lo : position;
    default:
        return last > 0 && hi > 0 ? hi : position;
    }
}

// Does not return, so the code after a failed check may rely on what was checked.
void TBTree::Corrupt() const { file_.Raise(err::IndexCorrupt); }

// Fetches without a cursor, so this is for updates, which hold the path's offsets and not pins.
TPagePin TBTree::Page(int32_t offset)
{
    if (!file_.ValidPageOffset(offset))
        Corrupt();
    return file_.GetPage(nullptr, def_.Slot, offset);
}

TPagePin TBTree::Child(TCursorLink *cursor, TPage &parent, int position)
{
    if (position < 1 || position > parent.Count())
        Corrupt();
    int32_t offset = parent.Ref(position);
    if (!file_.ValidPageOffset(offset) || offset == parent.Offset())
        Corrupt();
    TPagePin child = file_.GetPage(cursor, def_.Slot, offset);
    // An empty pin means the table changed during the fetch. It goes back to the caller before
    // anything reads the page.
    if (!child)
        return child;
    if (child->IsRoot() || child->Free() || child->Count() == 0)
        Corrupt();
    // Written anew on each way down; SplitPage copies it to the page it adds.
    child->SetParentOffset(parent.Offset());
    return child;
}

TBTree::TLeafReached TBTree::Descend(const uint8_t *key, const TDescent &how, TPath *path)
{
    TLeafReached reached;
    TPagePin page = file_.GetRootPage(how.Cursor, def_.Slot, how.SearchPosition, reached.Restart);
    // No root page: either the index is empty or Restart is set, and the caller tells them apart
    // by that flag.
    if (!page)
        return reached;
    if (page->Count() <= 0 || page->Free())
        Corrupt();
    int64_t ordinal = 1;
    for (int depth = 0; !page->IsLeaf(); ++depth) {
        // Ends the descent in a damaged tree whose child references run in a circle.
        if (depth > kMaxDepth)
            Corrupt();
        bool found = false;
        const int pos = SearchPage(*page, def_, key, how.Interior, found);
        // A key before entry 1 still has to go down somewhere, so it goes through entry 1. The
        // path keeps the 0, which CarryFirstKey later turns into 1.
        const int through = pos == 0 ? 1 : pos;
        (how.SearchPosition ? page->SearchPosition : page->Position) = pos;
        // Every key below an entry is counted in it; an entry that claims
        // none would put the ordinals out of step with the leaves.
        if (through > page->Count() || page->EntryKeys(through) <= 0)
            Corrupt();
        // With entries counting 4, 3 and 5 keys and the way leading through the third, ordinal
        // becomes 1 + 7 = 8; position 2 on the leaf then gives 8 + 2 - 1 = 9.
        ordinal += page->KeysBefore(through);
        // This changes the page before the leaf has been seen, so it may be asked for only when
        // the key is certain to go in.
        if (how.CountNewKey) {
            if (page->EntryKeys(through) == INT32_MAX)
                Corrupt();
            page->SetEntryKeys(through, page->EntryKeys(through) + 1);
        }
        if (path)
            path->push_back({page->Offset(), pos});
        TPagePin child = Child(how.Cursor, *page, through);
        if (!child) {
            reached.Restart = true;
            return reached;
        }
        page = std::move(child);
    }
    // InsertEntry and Rebalance take the entry to work on from the leaf's Position, so updates
    // descend with SearchPosition off.
    const int pos = SearchPage(*page, def_, key, how.Leaf, reached.Found);
    (how.SearchPosition ? page->SearchPosition : page->Position) = pos;
    reached.Ordinal = ordinal + pos - 1;
    reached.Leaf = std::move(page);
    return reached;
}

bool TBTree::FindExactKey(const uint8_t *key) { return Descend(key, {}).Found; }

// Equal keys are not looked for, even in a unique index; a caller that must refuse them checks
// first or uses InsertUniqueKey.
void TBTree::InsertKey(const uint8_t *key, int32_t recordNumber) { Insert(key, recordNumber, false); }

bool TBTree::InsertUniqueKey(const uint8_t *key, int32_t recordNumber)
{
    // In an index that is not unique nothing is refused, and the result is true.
    return Insert(key, recordNumber, def_.Unique);
}

bool TBTree::Insert(const uint8_t *key, int32_t recordNumber, bool refuseEqual)
{
    // The first key of an empty index makes a leaf that is also the root; there is nothing it
    // could be equal to.
    if (file_.Root(def_.Slot) == 0) {
        TPagePin root = file_.AllocatePage(def_.Slot);
        root->SetType(ptRootLeaf);
        root->InsertEntry(0, key, recordNumber, 0);
        root->Position = 1;
        file_.SetRoot(def_.Slot, root->Offset());
        return true;
    }
    TDescent how;
    how.Interior = how.Leaf = TPageSearchMode::Insert;
    // Counted only once the leaf shows the key is new, so that a refused key
    // leaves every page as it was.
    how.CountNewKey = !refuseEqual;
    TPath path;
    TLeafReached reached = Descend(key, how, &path);
    // The root exists and no cursor was passed, so a descent without a leaf can only mean a
    // damaged index.
    if (!reached.Leaf)
        Corrupt();
    if (refuseEqual) {
        // The interior pages lead an equal key's search to the leaf that
        // holds it, and the leaf's binary search meets it wherever it lies.
        if (reached.Found)
            return false;
        // Does afterwards what CountNewKey does on the way down, with the same rule that position
        // 0 counts in entry 1.
        for (const TStep &step : path) {
            TPagePin page = Page(step.Offset);
            const int through = step.Position == 0 ? 1 : step.Position;
            if (through > page->Count() || page->EntryKeys(through) == INT32_MAX)
                Corrupt();
            page->SetEntryKeys(through, page->EntryKeys(through) + 1);
        }
    }
    InsertEntry(path, std::move(reached.Leaf), key, recordNumber, 0);
    return true;
}

// Restores the rule that an interior entry's key is its child's first key, from the lowest page of
// the path upwards. It goes on only while the entry changed is entry 1, since only then does the
// parent's own first key change too. If 5 is inserted before a tree's lowest key 10, entry 1
// becomes 5 on every interior page.
void TBTree::CarryFirstKey(TPath &path, const uint8_t *key)
{
    for (size_t i = path.size(); i-- > 0;) {
        TPagePin parent = Page(path[i].Offset);
        // The key now belongs under entry 1; InsertEntry refuses a step that is still 0 when a
        // split comes up to it.
        if (path[i].Position == 0)
            path[i].Position = 1;
        int pos = path[i].Position;
        if (pos > parent->Count())
            Corrupt();
        parent->Position = pos;
        // Compared first so that a page whose key is already right is not written.
        if (std::memcmp(parent->Key(pos), key, def_.KeyLength) != 0)
            parent->SetKey(pos, key);
        if (pos != 1)
            break;
    }
}

void TBTree::InsertEntry(TPath &path, TPagePin page, const uint8_t *key, int32_t ref, int32_t keys)
{
    // The entry goes in after Position, 0 meaning the front, and Position then moves onto it. A
    // page may overflow for the moment; the split below puts that right.
    page->InsertEntry(page->Position, key, ref, keys);
    page->Position += 1;
    if (page->Position == 1 && !path.empty())
        CarryFirstKey(path, key);
    if (!page->Overflows())
        return;

    // Read before the split, because SplitPage gives the page a type that is not a root's.
    const bool wasRoot = page->IsRoot();
    TPagePin right = SplitPage(*page);
    if (!wasRoot) {
        if (path.empty())
            Corrupt();
        TStep step = path.back();
        path.pop_back();
        TPagePin parent = Page(step.Offset);
        if (step.Position < 1 || step.Position > parent->Count() || parent->Ref(step.Position) != page->Offset())
            Corrupt();
        // The parent's entry still counts the keys of both halves. When a leaf of 9 splits into 5
        // and 4, it goes from 9 to 5 and the new entry brings 4, so the counts further up stay
        // right.
        parent->SetEntryKeys(step.Position, int32_t(page->KeyTotal()));
        parent->Position = step.Position;
        // The key is copied because it lies in the right page, which is released before the parent
        // is worked on. That way a split running up several levels does not hold the pages of each
        // level pinned.
        std::vector<uint8_t> first(right->Key(1), right->Key(1) + def_.KeyLength);
        int32_t rightOffset = right->Offset();
        int32_t rightKeys = int32_t(right->KeyTotal());
        right.Release();
        page.Release();
        InsertEntry(path, std::move(parent), first.data(), rightOffset, rightKeys);
        return;
    }
    // The root itself split: both halves go under a new interior root, and the tree is one level
    // higher.
    TPagePin root = file_.AllocatePage(def_.Slot);
    root->SetType(ptRootInterior);
    root->InsertEntry(0, page->Key(1), page->Offset(), int32_t(page->KeyTotal()));
    root->InsertEntry(1, right->Key(1), right->Offset(), int32_t(right->KeyTotal()));
    root->Position = 1;
    page->SetParentOffset(root->Offset());
    right->SetParentOffset(root->Offset());
    file_.SetRoot(def_.Slot, root->Offset());
}

TPagePin TBTree::SplitPage(TPage &page)
{
    const int c = page.Count();
    const uint8_t type = page.IsLeaf() ? ptLeaf : ptInterior;
    TPagePin right = file_.AllocatePage(def_.Slot);
    right->SetType(type);
    page.SetType(type);
    // The right page gets the smaller half: of 9 entries, 4 move and 5 stay.
    page.MoveTailTo(*right, c / 2);
    // The new page is chained in between page and its old right neighbour, which must still point
    // back to page.
    const int32_t oldNext = page.NextPage();
    right->SetPrevPage(page.Offset());
    right->SetNextPage(oldNext);
    page.SetNextPage(right->Offset());
    if (oldNext != 0) {
        TPagePin next = Page(oldNext);
        if (next->PrevPage() != page.Offset())
            Corrupt();
        next->SetPrevPage(right->Offset());
    }
    right->SetParentOffset(page.ParentOffset());
    // Compressed entries differ in size, so halving their number need not halve the bytes. Single
    // entries are moved right and then, if that page is too full, back left; if one page still
    // does not fit, the index is reported as corrupt.
    if (page.Compressed()) {
        while (page.UsedBytes() > kPageAreaSize && page.Count() > 1)
            page.MoveTailTo(*right, 1);
        while (right->UsedBytes() > kPageAreaSize && right->Count() > 1)
            page.MoveHeadFrom(*right, 1);
        if (page.UsedBytes() > kPageAreaSize || right->UsedBytes() > kPageAreaSize)
            Corrupt();
    }
    return right;
}

void TBTree::DeleteKey(const uint8_t *key)
{
    TPath path;
    TLeafReached reached = Descend(key, {}, &path);
    // The counts change only once the key is known to be there, so a
    // missing key leaves the tree as it was.
    if (!reached.Leaf || !reached.Found)
        Corrupt();
    TPagePin page = std::move(reached.Leaf);
    // The descent used floor mode, which gives no position below 1, so the steps can be used as
    // they are.
    for (const TStep &step : path) {
        TPagePin p = Page(step.Offset);
        if (p->EntryKeys(step.Position) <= 0)
            Corrupt();
        p->SetEntryKeys(step.Position, p->EntryKeys(step.Position) - 1);
    }
    Rebalance(path, std::move(page));
}

// Joins the two neighbours to each other, after checking that each one points to page. The page's
// own links stay as they were, and freeing it is left to the caller.
void TBTree::Unlink(TPage &page)
{
    int32_t prev = page.PrevPage(), next = page.NextPage();
    if (prev != 0) {
        TPagePin p = Page(prev);
        if (p->NextPage() != page.Offset())
            Corrupt();
        p->SetNextPage(next);
    }
    if (next != 0) {
        TPagePin n = Page(next);
        if (n->PrevPage() != page.Offset())
            Corrupt();
        n->SetPrevPage(prev);
    }
}

// Removes the entry at page->Position and then repairs the page if it has become too small. When
// the repair empties the page, the same is done to its entry in the parent, so one deletion can
// run up to the root.
void TBTree::Rebalance(TPath &path, TPagePin page)
{
    page->RemoveEntry(page->Position < 1 ? 1 : page->Position);
    // The first entry may have gone, so the parents need the new first key. An empty page has none
    // to carry; the steps below deal with it.
    if (page->Count() > 0 && page->Position == 1 && !path.empty())
        CarryFirstKey(path, page->Key(1));

    if (path.empty()) {
        // The root: an empty one ends the tree; an interior root left with
        // one child hands the root over to it.
        if (page->Count() == 0) {
            file_.FreePage(def_.Slot, *page);
            file_.SetRoot(def_.Slot, 0);
        } else if (!page->IsLeaf() && page->Count() == 1) {
            TPagePin child = Child(nullptr, *page, 1);
            // The child takes over as root: it gets a root's type and loses its links to parent
            // and neighbours, and the tree is one level lower.
            child->SetType(child->IsLeaf() ? ptRootLeaf : ptRootInterior);
            child->SetPrevPage(0);
            child->SetNextPage(0);
            child->SetParentOffset(0);
            file_.FreePage(def_.Slot, *page);
            file_.SetRoot(def_.Slot, child->Offset());
        }
        return;
    }
    if (!page->Underflows())
        return;

    TStep step = path.back();
    TPagePin parent = Page(step.Offset);
    const int pos = step.Position;
    // The step must still name the entry that leads to this page, as the code below changes that
    // entry and its neighbour.
    if (pos < 1 || pos > parent->Count() || parent->Ref(pos) != page->Offset())
        Corrupt();
    parent->Position = pos;

    const bool onlyChild = parent->Count() == 1;
    // Such a page may stay small and goes only when it is empty; its entry in the parent is
    // removed by the call below.
    if (page->Compressed() || onlyChild) {
        if (page->Count() > 0)
            return;
        Unlink(*page);
        file_.FreePage(def_.Slot, *page);
        page.Release();
        path.pop_back();
        Rebalance(path, std::move(parent));
        return;
    }

    // The left neighbour is used, except by the first child, which takes the right one. Both pages
    // thus have the same parent, and changes to their counts cancel out above it.
    const bool useRight = pos == 1;
    const int32_t siblingOffset = useRight ? page->NextPage() : page->PrevPage();
    if (siblingOffset == 0 || parent->Ref(useRight ? pos + 1 : pos - 1) != siblingOffset)
        Corrupt();
    TPagePin sibling = Page(siblingOffset);
    if (sibling->IsLeaf() != page->IsLeaf() || sibling->Free())
        Corrupt();
    TPage &left = useRight ? *page : *sibling;
    TPage &right = useRight ? *sibling : *page;
    const int total = page->Count() + sibling->Count();

    // Both fit in one page. In either direction page is the one emptied and freed, so the parent
    // loses the entry at pos.
    if (total < page->Capacity()) {
        if (!useRight) {
            left.MoveHeadFrom(*page, page->Count());
            const int32_t next = page->NextPage();
            left.SetNextPage(next);
            if (next != 0) {
                TPagePin n = Page(next);
                n->SetPrevPage(left.Offset());
            }
            parent->SetEntryKeys(pos - 1, int32_t(left.KeyTotal()));
        } else {
            page->MoveTailTo(right, page->Count());
            const int32_t prev = page->PrevPage();
            right.SetPrevPage(prev);
            if (prev != 0) {
                TPagePin p = Page(prev);
                p->SetNextPage(right.Offset());
            }
            // The right page now starts with the keys moved into it. Here pos is 1, so once that
            // entry is removed this one becomes the parent's first, and the call below carries its
            // key further up.
            parent->SetKey(pos + 1, right.Key(1));
            parent->SetEntryKeys(pos + 1, int32_t(right.KeyTotal()));
        }
        file_.FreePage(def_.Slot, *page);
        sibling.Release();
        page.Release();
        parent->Position = pos;
        path.pop_back();
        Rebalance(path, std::move(parent));
        return;
    }

    if (!useRight) {
        // Too many for one page, so the entries are shared out: of 9, the left page keeps 5 and
        // this one 4. The parent's first key stays as it is, because pos is at least 2, so nothing
        // above the parent changes.
        const int keepLeft = (total + 1) / 2;
        if (left.Count() > keepLeft)
            left.MoveTailTo(*page, left.Count() - keepLeft);
        else
            left.MoveHeadFrom(*page, keepLeft - left.Count());
        parent->SetKey(pos, page->Key(1));
        parent->SetEntryKeys(pos, int32_t(page->KeyTotal()));
        parent->SetEntryKeys(pos - 1, int32_t(left.KeyTotal()));
    } else {
        // Of 9 entries this page keeps 4 and the right one 5; the right page's first key changes,
        // hence its new key in the parent.
        const int keepPage = total / 2;
        if (page->Count() < keepPage)
            page->MoveHeadFrom(right, keepPage - page->Count());
        else
            page->MoveTailTo(right, page->Count() - keepPage);
        parent->SetEntryKeys(pos, int32_t(page->KeyTotal()));
        parent->SetKey(pos + 1, right.Key(1));
        parent->SetEntryKeys(pos + 1, int32_t(right.KeyTotal()));
        // A page that was empty has a new first key.
        if (std::memcmp(parent->Key(pos), page->Key(1), def_.KeyLength) != 0) {
            parent->SetKey(pos, page->Key(1));
            // The parent's entry has just been set, so its step is dropped and the carrying starts
            // one level higher.
            path.pop_back();
            if (pos == 1 && !path.empty())
                CarryFirstKey(path, page->Key(1));
        }
    }
}

// The old key must be present, or the index is reported as corrupt. No check is made whether the
// new key is already there. If the old key was the only one, the deletion frees the root and the
// insertion makes a new one.
void TBTree::ReplaceKey(const uint8_t *oldKey, const uint8_t *newKey, int32_t recordNumber)
{
    if (!FindExactKey(oldKey))
        Corrupt();
    DeleteKey(oldKey);
    InsertKey(newKey, recordNumber);
}

void TBTree::FreeSubtree(int32_t offset, int depth, std::unordered_set<int32_t> &seen)
{
    // A page reached twice would be freed twice (and a damaged tree that
    // shares children could take exponential time).
    if (depth > kMaxDepth || !file_.ValidPageOffset(offset) || !seen.insert(offset).second)
        Corrupt();
    TPagePin page = Page(offset);
    if (page->Free())
        Corrupt();
    if (!page->IsLeaf()) {
        // The child offsets are copied and the page released, so that the recursion does not keep
        // a page pinned on each level; it is fetched again to be freed after its children.
        std::vector<int32_t> children;
        for (int i = 1; i <= page->Count(); ++i)
            children.push_back(page->Ref(i));
        page.Release();
        for (int32_t child : children)
            FreeSubtree(child, depth + 1, seen);
        page = Page(offset);
    }
    file_.FreePage(def_.Slot, *page);
}

void TBTree::FreeTree()
{
    int32_t root = file_.Root(def_.Slot);
    std::unordered_set<int32_t> seen;
    // One seen set serves the whole tree, so a page shared by two branches is noticed as well.
    if (root != 0)
        FreeSubtree(root, 0, seen);
    file_.SetRoot(def_.Slot, 0);
}

void TBTree::BuildFromRecords(int32_t physicalRecords, size_t recordLength,
                              const std::function<const uint8_t *(int32_t)> &record,
                              const std::function<void(int32_t, int32_t)> &progress,
                              const std::function<void(int32_t)> &duplicate)
{
    std::vector<uint8_t> key(def_.KeyLength);
    for (int32_t r = 1; r <= physicalRecords; ++r) {
        if (const uint8_t *image = record(r)) {
            def_.BuildKey(image, recordLength, key.data());
            // Of several records with equal keys in a unique index, the one with the lowest number
            // is entered. In other indexes this is false without a search.
            if (IsDuplicateKey(key.data())) {
                if (duplicate)
                    duplicate(r);
            } else {
                InsertKey(key.data(), r);
            }
        }
        // Deleted records count towards progress too. The product is taken in 64 bits because r *
        // 100 passes the 32-bit limit at about 21.5 million records. With no records the loop does
        // not run, so nothing is divided by zero.
        if (progress)
            progress(r, int32_t(int64_t(r) * 100 / physicalRecords));
    }
}

} // namespace tabula
