/*
 * Turns page offsets into kept block bytes: copies_ holds the bytes in order of use, and where_
 * maps each offset to its list node, so no call has to walk the list. Drop updates both containers
 * and bytes_ together for one copy; a new way to remove copies must keep all three in step.
 */
#include "index/InteriorPages.h"

#include <algorithm>
#include <cstring>

namespace tabula {

bool TInteriorPages::Fill(int32_t offset, uint8_t *block)
{
    const auto it = where_.find(offset);
    if (it == where_.end())
        return false;
    // Splicing relinks the node, so the iterator stored in where_ stays valid.
    copies_.splice(copies_.begin(), copies_, it->second);
    const std::vector<uint8_t> &bytes = it->second->Bytes;
    std::memcpy(block, bytes.data(), bytes.size());
    std::memset(block + bytes.size(), 0, kIndexBlockSize - bytes.size());
    return true;
}

void TInteriorPages::Keep(int32_t offset, const uint8_t *block, size_t length)
{
    length = std::min<size_t>(length, kIndexBlockSize);
    // An older copy goes first, or its node would stay in the list with no map entry.
    Forget(offset);
    while (!copies_.empty() && bytes_ + length > kBudget)
        Drop(std::prev(copies_.end()));
    copies_.push_front({offset, std::vector<uint8_t>(block, block + length)});
    where_[offset] = copies_.begin();
    bytes_ += length;
}

void TInteriorPages::Drop(std::list<TCopy>::iterator it)
{
    bytes_ -= it->Bytes.size();
    where_.erase(it->Offset);
    copies_.erase(it);
}

void TInteriorPages::Forget(int32_t offset)
{
    if (const auto it = where_.find(offset); it != where_.end())
        Drop(it->second);
}

void TInteriorPages::Clear()
{
    where_.clear();
    copies_.clear();
    bytes_ = 0;
}

} // namespace tabula
