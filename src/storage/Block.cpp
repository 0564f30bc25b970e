/*
 * Converts a block between its fields and its B plain bytes, using the same byte positions both
 * ways.
 */
#include "storage/Block.h"

#include "os/LittleEndian.h"

namespace tabula {

void TBlock::Load(const uint8_t *plain)
{
    previous_ = GetI32(plain + 0);
    next_ = GetI32(plain + 4);
    used_ = GetU16(plain + 8);
    changeNumber_ = GetI32(plain + 10);
    totalSize_ = GetI32(plain + 14);
    std::memcpy(data_.data(), plain + kBlockHeaderSize, data_.size());
    // The fields were assigned directly, without Set, so loading does not mark the block modified.
    MarkLoaded();
}

void TBlock::Store(uint8_t *plain) const
{
    PutI32(plain + 0, previous_);
    PutI32(plain + 4, next_);
    PutU16(plain + 8, used_);
    PutI32(plain + 10, changeNumber_);
    PutI32(plain + 14, totalSize_);
    std::memcpy(plain + kBlockHeaderSize, data_.data(), data_.size());
}

} // namespace tabula
