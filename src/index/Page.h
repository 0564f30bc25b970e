#pragma once
// One 4096-byte index page and its in-memory form.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    1  type: 0 root interior, 1 interior, 2 leaf, 3 root leaf
//        1    2  entry count (uint16); 0 on a free page
//        3    4  previous page on the same level (int32), 0 = none
//        7    4  next page on the same level; on a free page the next free
//                page of the index (int32), 0 = none
//       11    2  bytes used in the entry area (compressed leaves; else 0)
//       13 4083  entries, packed in key order; the rest is zero
//
// Entries on disk, L = the index's key length:
//
//   interior (types 0, 1), never compressed:
//       key[L]  child offset (int32)  keys in the child's subtree (int32)
//   leaf, mode 0:
//       key[L]  record number (int32)
//   leaf, mode 1 (leading bytes shared with the previous key):
//       d (uint16)  key[d..L-1]  record number          d = 0 on the first
//   leaf, mode 2 (trailing zero bytes left out):
//       t (uint16)  key[0..L-t-1]  record number                   unique
//       t (uint16)  key[0..L-5-t]  key[L-4..L-1]  record number    non-unique:
//                                  the 4 suffix bytes always stay
//   leaf, mode 3 (both, each count at most 255):
//       d (uint8)  t (uint8)  key[d..L-t-1]  record number         unique
//       d (uint8)  t (uint8)  key[d..L-5-t]  key[L-4..L-1]  rec    non-unique,
//                                                                 L - d >= 5
//       d (uint8)  0          key[d..L-1]  record number           non-unique,
//                                                                 L - d < 5
//       d is written 0 on the first entry and ignored there.
//
// Capacity: an interior page holds 4083 div (L + 10) entries, an
// uncompressed leaf 4083 div (L + 6). A compressed leaf has no entry limit;
// it is full when its entries take more than 4083 bytes, counting L - d + 6,
// L - t + 6 or L - d - t + 6 per entry (the first entry's d is 0).
//
// In memory every entry is uncompressed and L + 12 bytes: the key, the
// reference (record number or child offset), the subtree count (interior
// only), and the leading and trailing counts of the compressed form, which
// RecomputeCompression renews for the whole page after every change.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/WriteBackCache.h"

namespace tabula {

inline constexpr size_t kPageHeaderSize = 13;
inline constexpr size_t kPageAreaSize = 4083;

enum : uint8_t {
    ptRootInterior = 0,
    ptInterior = 1,
    ptLeaf = 2,
    ptRootLeaf = 3,
};

// The descriptor settings a page object copies when it is bound to an index.
struct TPageSettings {
    uint16_t KeyLength = 0;
    uint8_t Slot = 0;
    bool Descending = false;
    bool Unique = true;
    uint8_t Compression = 0;
};

class TPage : public TCacheEntry {
public:
    TPage() = default;

    // Identity. A cached page keeps its offset; only its settings follow
    // its index.
    void Bind(int32_t offset, const TPageSettings &settings);
    // Positions back to 1; counts, links, type and flags to 0; no entries.
    // A page whose last changes never reached the file stays modified.
    void Clear();
    int32_t Offset() const { return offset_; }
    int64_t CacheKey() const { return offset_; }
    const TPageSettings &Settings() const { return settings_; }
    uint8_t Slot() const { return settings_.Slot; }
    uint16_t KeyLength() const { return settings_.KeyLength; }
    bool Free() const { return free_; }
    void SetFree(bool v)
    {
        if (free_ != v)
            MarkModified();
        free_ = v;
    }

    // Recorded by each descent; not stored in the file.
    int32_t ParentOffset() const { return parent_; }
    void SetParentOffset(int32_t v) { parent_ = v; }

    // Page header fields. Setters mark the page modified only on a change.
    uint8_t Type() const { return type_; }
    void SetType(uint8_t t);
    bool IsLeaf() const { return type_ == ptLeaf || type_ == ptRootLeaf; }
    bool IsRoot() const { return type_ == ptRootInterior || type_ == ptRootLeaf; }
    int32_t PrevPage() const { return prev_; }
    void SetPrevPage(int32_t v);
    int32_t NextPage() const { return next_; }
    void SetNextPage(int32_t v);
    int Count() const { return count_; }
    uint16_t UsedBytes() const { return used_; }
    bool Compressed() const { return IsLeaf() && settings_.Compression != 0; }

    // Positions, 1-based; 0 is before the first entry.
    int Position = 1;       // exact searches, insertion, deletion, navigation
    int SearchPosition = 1; // counting searches

    // Entries, 1-based.
    const uint8_t *Key(int i) const { return Entry(i); }
    void SetKey(int i, const uint8_t *key);
    int32_t Ref(int i) const { return GetInt(Entry(i) + settings_.KeyLength); }
    void SetRef(int i, int32_t v);
    // The keys below an entry: the stored count on interior pages, 1 on leaves.
    int32_t EntryKeys(int i) const { return IsLeaf() ? 1 : GetInt(Entry(i) + settings_.KeyLength + 4); }
    void SetEntryKeys(int i, int32_t v);
    uint16_t LeadCount(int i) const { return GetShort(Entry(i) + settings_.KeyLength + 8); }
    uint16_t TrailCount(int i) const { return GetShort(Entry(i) + settings_.KeyLength + 10); }
    // Keys in this page's subtree.
    int64_t KeyTotal() const;
    int64_t KeysBefore(int i) const; // in entries 1 .. i-1

    // Opens a slot after entry `after` (0 = in front) and fills it.
    void InsertEntry(int after, const uint8_t *key, int32_t ref, int32_t keys);
    // Removes entry i; a primary position beyond the last entry moves to it.
    void RemoveEntry(int i);
    // Moves entries between neighbours: the last n of this page to the front
    // of `right`, or the first n of `right` to the end of this page.
    void MoveTailTo(TPage &right, int n);
    void MoveHeadFrom(TPage &right, int n);

    int Capacity() const;
    bool Overflows() const;
    bool Underflows() const;
    void RecomputeCompression();

    // False when the block is damaged: an unknown type, an entry count or a
    // compressed entry that runs past the page, a count that is negative.
    // The caller turns that into 8965. `allocating` (a page from the free
    // list) leaves the entries out and wants none there.
    bool DecodePage(const uint8_t *block, bool allocating, bool encrypted);
    // False (nothing usable written) for a compressed leaf above 4083 bytes.
    // The page stays modified until the cache saw the write succeed.
    bool EncodePage(uint8_t *block, bool encrypted);

    // Everything but the cache links and pins (a cursor's page image, which
    // is never cached).
    void CopyFrom(const TPage &other);

private:
    size_t Stride() const { return size_t(settings_.KeyLength) + 12; }
    uint8_t *Entry(int i) { return entries_.data() + size_t(i - 1) * Stride(); }
    const uint8_t *Entry(int i) const { return entries_.data() + size_t(i - 1) * Stride(); }
    static int32_t GetInt(const uint8_t *p)
    {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void PutInt(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }
    static uint16_t GetShort(const uint8_t *p)
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static void PutShort(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
    size_t CompressedSize(int i) const;

    TPageSettings settings_;
    int32_t offset_ = 0;
    int32_t parent_ = 0;
    bool free_ = false;
    uint8_t type_ = 0;
    int32_t prev_ = 0;
    int32_t next_ = 0;
    int count_ = 0;
    uint16_t used_ = 0;
    std::vector<uint8_t> entries_;
};

} // namespace tabula
