/*
 * Converts a 120-byte descriptor slot of the header image to a TIndexDescriptor and back. Reading
 * and writing use the same fixed byte positions, so a layout change must be made in both, and also
 * in the raw accessors of TIndexHeader and in TIndexFile::SlotSettings.
 */
#include "index/IndexHeader.h"

#include <cstring>

namespace tabula {

TIndexDescriptor TIndexHeader::Descriptor(int s) const
{
    const uint8_t *p = Slot(s);
    TIndexDescriptor d;
    d.Name = GetShortString(p, kIndexNameRoom);
    d.KeyLength = GetU16(p + 31);
    d.Descending = p[33] != 0;
    d.CaseInsensitive = p[34] != 0;
    d.Unique = p[35] != 0;
    d.Compression = p[36];
    d.FieldCount = p[37];
    for (int k = 0; k < kMaxKeyFields; ++k) {
        d.FieldDescending[size_t(k)] = p[38 + k] != 0;
        d.FieldNumbers[size_t(k)] = GetU16(p + 54 + 2 * k);
    }
    d.Root = GetI32(p + 86);
    d.FreeHead = GetI32(p + 90);
    return d;
}

void TIndexHeader::SetDescriptor(int s, const TIndexDescriptor &d)
{
    uint8_t *p = Slot(s);
    // Zeroing first clears the reserved bytes and the tail of a longer old name; it also erases
    // the old root and free head, so callers must carry those over in d.
    std::memset(p, 0, kDescriptorSize);
    PutShortString(p, kIndexNameRoom, d.Name);
    PutU16(p + 31, d.KeyLength);
    p[33] = d.Descending ? 1 : 0;
    p[34] = d.CaseInsensitive ? 1 : 0;
    p[35] = d.Unique ? 1 : 0;
    p[36] = d.Compression;
    p[37] = d.FieldCount;
    for (int k = 0; k < kMaxKeyFields; ++k) {
        p[38 + k] = d.FieldDescending[size_t(k)] ? 1 : 0;
        PutU16(p + 54 + 2 * k, d.FieldNumbers[size_t(k)]);
    }
    PutI32(p + 86, d.Root);
    PutI32(p + 90, d.FreeHead);
}

void TIndexHeader::ClearSlot(int s) { std::memset(Slot(s), 0, kDescriptorSize); }

} // namespace tabula
