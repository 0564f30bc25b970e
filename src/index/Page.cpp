/*
 * Holds one index page as an array of full, fixed-size entries and converts it to and from its
 * block on disk. DecodePage expands shared prefixes and dropped zeros, so the editing methods work
 * on whole keys, and EncodePage packs them again. Entries are numbered from 1, and each holds the
 * key, the reference, the key count of an interior entry and the two compression counts. Edits
 * mark the page modified, and those that touch keys or entry order also call RecomputeCompression,
 * which keeps used_ current for Overflows. Nothing here splits or merges pages: callers ask
 * Overflows and Underflows and move entries between neighbours.
 */
#include "index/Page.h"

#include <algorithm>
#include <array>

#include "os/LittleEndian.h"
#include "storage/TableCipher.h"

namespace tabula {

namespace {

size_t CommonPrefix(const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Zero bytes counted backwards from just before `end`, over at most `span` bytes.
size_t ZerosBefore(const uint8_t *key, size_t end, size_t span)
{
    size_t t = 0;
    while (t < span && key[end - 1 - t] == 0)
        ++t;
    return t;
}

} // namespace

void TPage::Bind(int32_t offset, const TPageSettings &settings)
{
    // A cached page may get new settings but must stay at its offset.
    TABULA_CACHE_CHECK(Place() != TPlace::Cached || offset == offset_);
    offset_ = offset;
    settings_ = settings;
}

// The offset and settings stay, so the page can be filled again without another Bind.
void TPage::Clear()
{
    Position = 1;
    SearchPosition = 1;
    parent_ = 0;
    free_ = false;
    type_ = 0;
    prev_ = 0;
    next_ = 0;
    count_ = 0;
    used_ = 0;
    entries_.clear();
}

void TPage::SetType(uint8_t t)
{
    if (type_ != t) {
        type_ = t;
        MarkModified();
        // The type decides whether the page is a leaf, and with that whether its entries are
        // compressed at all.
        RecomputeCompression();
    }
}

void TPage::SetPrevPage(int32_t v)
{
    if (prev_ != v) {
        prev_ = v;
        MarkModified();
    }
}

void TPage::SetNextPage(int32_t v)
{
    if (next_ != v) {
        next_ = v;
        MarkModified();
    }
}

void TPage::SetKey(int i, const uint8_t *key)
{
    std::memcpy(Entry(i), key, settings_.KeyLength);
    MarkModified();
    // A new key changes the prefix shared with the entry before it and the one after it, so the
    // counts are worked out again.
    RecomputeCompression();
}

void TPage::SetRef(int i, int32_t v)
{
    if (Ref(i) != v) {
        // The reference is stored in full in every format, so the compressed size does not change.
        PutInt(Entry(i) + settings_.KeyLength, v);
        MarkModified();
    }
}

void TPage::SetEntryKeys(int i, int32_t v)
{
    if (IsLeaf() || EntryKeys(i) == v)
        return;
    PutInt(Entry(i) + settings_.KeyLength + 4, v);
    MarkModified();
}

int64_t TPage::KeyTotal() const { return KeysBefore(count_ + 1); }

int64_t TPage::KeysBefore(int i) const
{
    // A leaf entry is one key, so the answer is i - 1, held between 0 and count_. With 10 entries,
    // i = 4 gives 3, i = 0 gives 0 and i = 20 gives 10.
    if (IsLeaf())
        return std::max(0, std::min(i, count_ + 1) - 1);
    int64_t sum = 0;
    for (int k = 1; k < i && k <= count_; ++k)
        sum += EntryKeys(k);
    return sum;
}

void TPage::InsertEntry(int after, const uint8_t *key, int32_t ref, int32_t keys)
{
    // after = 0 puts the entry in front of all others. The key must not point into this page's own
    // entries, because the insertion below may move them before the key is copied. Fullness is not
    // checked here; the page may overflow until the caller splits it.
    TABULA_CACHE_CHECK(after >= 0 && after <= count_);
    size_t stride = Stride();
    entries_.insert(entries_.begin() + std::ptrdiff_t(size_t(after) * stride), stride, 0);
    ++count_;
    uint8_t *e = Entry(after + 1);
    std::memcpy(e, key, settings_.KeyLength);
    PutInt(e + settings_.KeyLength, ref);
    PutInt(e + settings_.KeyLength + 4, IsLeaf() ? 0 : keys);
    MarkModified();
    RecomputeCompression();
}

void TPage::RemoveEntry(int i)
{
    TABULA_CACHE_CHECK(i >= 1 && i <= count_);
    size_t stride = Stride();
    auto first = entries_.begin() + std::ptrdiff_t(size_t(i - 1) * stride);
    entries_.erase(first, first + std::ptrdiff_t(stride));
    --count_;
    // Removing the last entry would leave Position past the end; on a page that becomes empty it
    // drops to 0.
    if (Position > count_)
        Position = count_;
    MarkModified();
    RecomputeCompression();
}

void TPage::MoveTailTo(TPage &right, int n)
{
    if (n <= 0)
        return;
    TABULA_CACHE_CHECK(n <= count_ && right.Stride() == Stride());
    size_t stride = Stride();
    // The tail goes in front of the right page's entries, which keeps key order across both pages:
    // with 1 2 3 4 5 here and n = 2, 1 2 3 stay and 4 5 lead the right page.
    auto from = entries_.end() - std::ptrdiff_t(size_t(n) * stride);
    right.entries_.insert(right.entries_.begin(), from, entries_.end());
    entries_.erase(from, entries_.end());
    count_ -= n;
    right.count_ += n;
    MarkModified();
    right.MarkModified();
    // Both pages need new counts: the right page's first entry may no longer lean on a
    // predecessor, and its old first entry now has one.
    RecomputeCompression();
    right.RecomputeCompression();
}

void TPage::MoveHeadFrom(TPage &right, int n)
{
    if (n <= 0)
        return;
    TABULA_CACHE_CHECK(n <= right.count_ && right.Stride() == Stride());
    size_t stride = Stride();
    // The mirror of MoveTailTo: the right page's lowest entries are appended here, so order holds
    // only if the right page follows this one.
    auto to = right.entries_.begin() + std::ptrdiff_t(size_t(n) * stride);
    entries_.insert(entries_.end(), right.entries_.begin(), to);
    right.entries_.erase(right.entries_.begin(), to);
    count_ += n;
    right.count_ -= n;
    MarkModified();
    right.MarkModified();
    RecomputeCompression();
    right.RecomputeCompression();
}

int TPage::Capacity() const
{
    size_t l = settings_.KeyLength;
    // The divisors are two bytes larger than the entries EncodePage writes (l + 8 and l + 4), so a
    // page filled to capacity fits its area.
    if (!IsLeaf())
        return int(kPageAreaSize / (l + 10));
    // Compressed entries differ in size, so no fixed count applies; Overflows goes by used_
    // instead.
    if (settings_.Compression != 0)
        return 0;
    return int(kPageAreaSize / (l + 6));
}

bool TPage::Overflows() const
{
    if (Compressed())
        return used_ > kPageAreaSize;
    return count_ > Capacity();
}

bool TPage::Underflows() const
{
    // A compressed leaf is left alone until it is empty, while other pages underflow below half:
    // with a capacity of 45, at 21 entries.
    if (Compressed())
        return count_ == 0;
    return count_ < Capacity() / 2;
}

size_t TPage::CompressedSize(int i) const
{
    size_t l = settings_.KeyLength;
    switch (settings_.Compression) {
    case 1:
        // The 6 is two bytes of counts and four of reference. In mode 3 a 52-byte key with 20
        // shared bytes and 10 dropped zeros takes 52 - 20 - 10 + 6 = 28 bytes.
        return l - LeadCount(i) + 6;
    case 2:
        return l - TrailCount(i) + 6;
    case 3:
        return l - LeadCount(i) - TrailCount(i) + 6;
    default:
        return l + 4;
    }
}

void TPage::RecomputeCompression()
{
    if (!Compressed()) {
        used_ = 0;
        return;
    }
    const size_t l = settings_.KeyLength;
    const bool unique = settings_.Unique;
    const uint8_t mode = settings_.Compression;
    size_t used = 0;
    for (int i = 1; i <= count_; ++i) {
        const uint8_t *key = Entry(i);
        size_t d = 0, t = 0;
        if ((mode == 1 || mode == 3) && i > 1) {
            d = CommonPrefix(Entry(i - 1), key, l);
            // Mode 3 stores each count in a single byte, hence the cap at 255 here and for the
            // zeros below.
            if (mode == 3)
                d = std::min<size_t>(d, 255);
        }
        if (mode == 2) {
            // In a non-unique index the last 4 bytes are the record ID suffix, which is stored in
            // full, so zeros are counted from just before it.
            t = unique ? ZerosBefore(key, l, l) : (l >= 4 ? ZerosBefore(key, l - 4, l - 4) : 0);
        } else if (mode == 3) {
            if (unique)
                t = std::min<size_t>(ZerosBefore(key, l, l - d), 255);
            else if (l - d >= 5)
                t = std::min<size_t>(ZerosBefore(key, l - 4, l - d - 4), 255);
        }
        uint8_t *e = Entry(i);
        // The counts must be stored before CompressedSize is called, since it reads them from the
        // entry.
        PutShort(e + l + 8, uint16_t(d));
        PutShort(e + l + 10, uint16_t(t));
        used += CompressedSize(i);
    }
    // Without the cap, a sum of 65540 would wrap to 4 and an overfull page would seem to fit.
    used_ = uint16_t(std::min<size_t>(used, 0xFFFF));
}

// Returns false for a block that breaks the format. count_ is set only after all entries have been
// read, so a refused page shows no entries.
bool TPage::DecodePage(const uint8_t *block, bool allocating, bool encrypted)
{
    // Only a block to decipher needs a copy of its own.
    std::array<uint8_t, kPageHeaderSize + kPageAreaSize> buf;
    const uint8_t *b = block;
    if (encrypted) {
        std::memcpy(buf.data(), block, buf.size());
        RecordCipherRun(buf.data(), buf.size());
        b = buf.data();
    }

    type_ = b[0];
    int count = GetU16(b + 1);
    prev_ = GetI32(b + 3);
    next_ = GetI32(b + 7);
    used_ = GetU16(b + 11);
    Position = 1;
    SearchPosition = 1;
    parent_ = 0;
    free_ = false;
    MarkLoaded();
    count_ = 0;
    entries_.clear();
    // A page taken from the free list was written with no entries; one
    // that has some is still in a tree, and the list is damaged.
    if (allocating)
        return count == 0;
    if (type_ > ptRootLeaf)
        return false;

    const size_t l = settings_.KeyLength;
    const size_t stride = Stride();
    const uint8_t *p = b + kPageHeaderSize;
    const uint8_t *end = b + kPageHeaderSize + kPageAreaSize;
    if (!IsLeaf() || settings_.Compression == 0) {
        size_t entrySize = IsLeaf() ? l + 4 : l + 8;
        // The count comes from the file, so it is checked against the area before it sizes an
        // allocation or drives the loop.
        if (size_t(count) * entrySize > kPageAreaSize)
            return false;
        entries_.assign(size_t(count) * stride, 0);
        for (int i = 1; i <= count; ++i, p += entrySize) {
            uint8_t *e = entries_.data() + size_t(i - 1) * stride;
            std::memcpy(e, p, l);
            PutInt(e + l, GetI32(p + l));
            if (!IsLeaf()) {
                int32_t keys = GetI32(p + l + 4);
                // A negative count would make the sums of KeysBefore wrong.
                if (keys < 0)
                    return false;
                PutInt(e + l + 4, keys);
            }
        }
        count_ = count;
        RecomputeCompression();
        return true;
    }

    const bool unique = settings_.Unique;
    const uint8_t mode = settings_.Compression;
    // Every compressed entry takes at least 6 bytes, so a count that cannot
    // fit is refused before anything is allocated.
    if (size_t(count) * 6 > kPageAreaSize)
        return false;
    // The zero fill is what restores dropped trailing zeros; the loop writes only the other bytes.
    entries_.assign(size_t(count) * stride, 0);
    for (int i = 1; i <= count; ++i) {
        uint8_t *e = entries_.data() + size_t(i - 1) * stride;
        const uint8_t *prevKey = i > 1 ? e - stride : nullptr;
        size_t d = 0, t = 0;
        if (mode == 3) {
            if (end - p < 2)
                return false;
            d = p[0];
            t = p[1];
            p += 2;
            // The first entry has no predecessor to copy from. Mode 3 ignores a prefix count
            // there, while mode 1 refuses the page.
            if (i == 1)
                d = 0;
        } else {
            if (end - p < 2)
                return false;
            size_t v = GetU16(p);
            p += 2;
            if (mode == 1)
                d = v;
            else
                t = v;
            if (mode == 1 && i == 1 && d != 0)
                return false;
        }
        // This must come before the checks below, where l - d is unsigned and would wrap.
        if (d > l)
            return false;
        // Bytes of the key present in the entry, and where the suffix goes.
        size_t headEnd; // key bytes d .. headEnd-1 are stored first
        bool suffix = false;
        if (mode == 1) {
            headEnd = l;
        } else if (unique || (mode == 3 && l - d < 5)) {
            if (mode == 3 && !unique && t != 0)
                return false;
            if (t > l - d)
                return false;
            headEnd = l - t;
        } else {
            if (l < 4 || t > l - d - 4)
                return false;
            // For l = 14, d = 3 and t = 4, headEnd is 6: bytes 3 to 5 are stored, 6 to 9 are zeros
            // and 10 to 13 are the suffix. That is 7 key bytes, and 13 with counts and reference.
            headEnd = l - 4 - t;
            suffix = true;
        }
        size_t stored = (headEnd - d) + (suffix ? 4 : 0);
        if (size_t(end - p) < stored + 4)
            return false;
        // The entry before is already expanded to its full key, so entries can only be decoded in
        // order.
        if (d > 0)
            std::memcpy(e, prevKey, d);
        std::memcpy(e + d, p, headEnd - d);
        p += headEnd - d;
        if (suffix) {
            std::memcpy(e + l - 4, p, 4);
            p += 4;
        }
        PutInt(e + l, GetI32(p));
        p += 4;
    }
    count_ = count;
    // The counts and used_ are taken afresh from the full keys and replace what the block said.
    RecomputeCompression();
    return true;
}

// Returns false when the compressed entries do not fit, with the block left zeroed; the caller
// must then not write it.
bool TPage::EncodePage(uint8_t *block, bool encrypted)
{
    std::memset(block, 0, kPageHeaderSize + kPageAreaSize);
    RecomputeCompression();
    if (!free_ && Compressed() && used_ > kPageAreaSize)
        return false;
    // Every entry is in memory, and an uncompressed page is split before it
    // holds more than its area: those would run past the block.
    TABULA_CACHE_CHECK(free_ || entries_.size() == size_t(count_) * Stride());
    TABULA_CACHE_CHECK(free_ || Compressed() ||
                       size_t(count_) * (settings_.KeyLength + (IsLeaf() ? 4u : 8u)) <= kPageAreaSize);
    block[0] = type_;
    // A free page keeps its links but is written with no entries, which is what DecodePage expects
    // of a page it allocates.
    PutU16(block + 1, free_ ? 0 : uint16_t(count_));
    PutI32(block + 3, prev_);
    PutI32(block + 7, next_);
    PutU16(block + 11, free_ ? 0 : used_);
    if (!free_) {
        const size_t l = settings_.KeyLength;
        uint8_t *p = block + kPageHeaderSize;
        const uint8_t mode = Compressed() ? settings_.Compression : 0;
        for (int i = 1; i <= count_; ++i) {
            const uint8_t *e = Entry(i);
            if (mode == 0) {
                std::memcpy(p, e, l);
                p += l;
                PutI32(p, Ref(i));
                p += 4;
                if (!IsLeaf()) {
                    PutI32(p, EntryKeys(i));
                    p += 4;
                }
                continue;
            }
            size_t d = LeadCount(i), t = TrailCount(i);
            if (mode == 3) {
                p[0] = uint8_t(d);
                p[1] = uint8_t(t);
                p += 2;
            } else {
                PutU16(p, uint16_t(mode == 1 ? d : t));
                p += 2;
            }
            // The same choice as in DecodePage: the suffix is stored apart only when zeros may
            // have been dropped in front of it.
            bool suffix = mode != 1 && !settings_.Unique && !(mode == 3 && l - d < 5);
            size_t headEnd = mode == 1 ? l : suffix ? l - 4 - t : l - t;
            std::memcpy(p, e + d, headEnd - d);
            p += headEnd - d;
            if (suffix) {
                std::memcpy(p, e + l - 4, 4);
                p += 4;
            }
            PutI32(p, Ref(i));
            p += 4;
        }
    }
    // The cipher runs last and in place, over the same span that DecodePage deciphers, header
    // included.
    if (encrypted)
        RecordCipherRun(block, kPageHeaderSize + kPageAreaSize);
    return true;
}

void TPage::CopyFrom(const TPage &other)
{
    // The offset is taken over directly, without the check in Bind, and the entries are copied, so
    // later edits to one page do not reach the other.
    settings_ = other.settings_;
    offset_ = other.offset_;
    parent_ = other.parent_;
    CopyModified(other);
    free_ = other.free_;
    type_ = other.type_;
    prev_ = other.prev_;
    next_ = other.next_;
    count_ = other.count_;
    used_ = other.used_;
    Position = other.Position;
    SearchPosition = other.SearchPosition;
    entries_ = other.entries_;
}

} // namespace tabula
