#include "index/InteriorPages.h"

#include <cstring>
#include <iterator>

namespace tabula {

const uint8_t *TInteriorPages::Find(int32_t offset)
{
    const auto it = where_.find(offset);
    if (it == where_.end())
        return nullptr;
    copies_.splice(copies_.begin(), copies_, it->second);
    return it->second->Bytes.data();
}

void TInteriorPages::Keep(int32_t offset, const uint8_t *block)
{
    if (const auto it = where_.find(offset); it != where_.end()) {
        std::memcpy(it->second->Bytes.data(), block, kIndexBlockSize);
        copies_.splice(copies_.begin(), copies_, it->second);
        return;
    }
    if (where_.size() >= kCapacity) {
        // The oldest copy's room takes the new one.
        where_.erase(copies_.back().Offset);
        copies_.splice(copies_.begin(), copies_, std::prev(copies_.end()));
    } else {
        copies_.emplace_front();
    }
    TCopy &copy = copies_.front();
    copy.Offset = offset;
    std::memcpy(copy.Bytes.data(), block, kIndexBlockSize);
    where_[offset] = copies_.begin();
}

void TInteriorPages::Forget(int32_t offset)
{
    const auto it = where_.find(offset);
    if (it == where_.end())
        return;
    copies_.erase(it->second);
    where_.erase(it);
}

void TInteriorPages::Clear()
{
    where_.clear();
    copies_.clear();
}

} // namespace tabula
