#pragma once
// How a cursor moves through one index: descents from the root (to the
// first or last key, to the first key not below or the last key not above a
// given one, to the key with a given ordinal) and steps to the neighbouring
// key along the leaf chain.
//
// A position is a private copy of the leaf the cursor stands on, the entry
// in it and that key's ordinal (1-based, among all keys of the index), so
// that steps inside a leaf need no page fetch at all. The ordinal comes from
// the counts of the interior entries passed on the way down.
//
// No page stays pinned while another one is fetched: a fetch that misses the
// cache may let the cursor reload the headers, which drops every cached page
// of the table. Such a fetch answers Restart instead of a page; the caller
// re-establishes its position and repeats the move.
//
// Everything read from a page is checked before it is followed (child and
// sibling offsets, page types, entry counts, subtree counts, depth); a
// damaged index gives 8965.

#include <cstdint>

#include "index/IndexFile.h"
#include "index/Key.h"
#include "index/Page.h"
#include "storage/CursorLink.h"

namespace tabula {

struct TCursorPosition {
    TPage Leaf;
    int Entry = 0;       // 1..Leaf.Count(), 0 = no position
    int32_t Ordinal = 0; // among all keys of the index

    bool Valid() const { return Entry > 0 && Entry <= Leaf.Count(); }
    const uint8_t *Key() const { return Leaf.Key(Entry); }
    int32_t Record() const { return Leaf.Ref(Entry); }
    void Clear()
    {
        Entry = 0;
        Ordinal = 0;
    }
};

enum class TWalk : uint8_t {
    Ok,
    None,    // no such key; the position is left as it was
    Restart, // the table changed under the move; start over
};

class TIndexWalk {
public:
    // cursor may be null (writers under the write lock).
    TIndexWalk(TIndexFile &file, const TKeyDef &def, TCursorLink *cursor) : file_(file), def_(def), cursor_(cursor)
    {
    }

    TWalk First(TCursorPosition &pos);
    TWalk Last(TCursorPosition &pos);
    // The first key not below `key` (over `length` bytes, the key length when
    // 0); equal tells whether that key equals it. None when every key is below.
    TWalk FirstNotBelow(const uint8_t *key, TCursorPosition &pos, bool &equal, size_t length = 0);
    // The last key not above `key`; None when every key is above.
    TWalk LastNotAbove(const uint8_t *key, TCursorPosition &pos, size_t length = 0);
    // The key whose ordinal is `ordinal` (1 .. number of keys).
    TWalk AtOrdinal(int32_t ordinal, TCursorPosition &pos);
    TWalk Next(TCursorPosition &pos);
    TWalk Prior(TCursorPosition &pos);
    // Number of keys in the index (from the root's counts); Restart-free
    // callers get -1 when the fetch had to restart.
    int32_t KeyCount(bool &restart);

    const TKeyDef &Def() const { return def_; }

private:
    enum class TChoose : uint8_t { First, Last, NotBelow, NotAbove, Ordinal };
    TWalk Descend(TChoose how, const uint8_t *key, size_t length, int32_t ordinal, TCursorPosition &pos, bool &equal);
    TWalk Neighbour(int32_t offset, int32_t from, bool right, TCursorPosition &pos);
    int CompareEntry(const TPage &page, int entry, const uint8_t *key, size_t length) const;
    [[noreturn]] void Corrupt() const;

    TIndexFile &file_;
    const TKeyDef &def_;
    TCursorLink *cursor_;
    // Leaf hops made by this walk: a valid chain visits each page once, so
    // more hops than the file has pages is a ring in a damaged file.
    int64_t hops_ = 0;
};

} // namespace tabula
