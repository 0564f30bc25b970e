#include "storage/MemoryFile.h"

#include <algorithm>
#include <cstring>

namespace tabula {

TMemoryFile::TMemoryFile(std::string fileName) : TAbstractFile(std::move(fileName)) {}

int32_t TMemoryFile::CreateFile()
{
    std::lock_guard guard(lock_);
    block_.Free();
    size_ = 0;
    int32_t h = AddHandle();
    ++openCount_;
    return h;
}

int64_t TMemoryFile::Read(int32_t handle, void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    TFileHandleEntry *h = FindHandle(handle);
    if (!h || count <= 0 || h->Position < 0 || h->Position > size_)
        return 0;
    int64_t n = std::min(count, size_ - h->Position);
    if (n > 0)
        std::memcpy(buffer, block_.Data() + h->Position, size_t(n));
    h->Position += n;
    return n;
}

int64_t TMemoryFile::Write(int32_t handle, const void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    TFileHandleEntry *h = FindHandle(handle);
    if (!h || count < 0 || h->Position < 0)
        return 0;
    int64_t pos = h->Position;
    if (count == 0) {
        if (pos == 0) {
            block_.Free();
        } else if (pos > size_) {
            // Growing by a cut must leave the block covering the new size and
            // the gap reading as zeros, like a file extended on disk.
            block_.Reserve(size_t(pos));
            std::memset(block_.Data() + size_, 0, size_t(pos - size_));
        }
        size_ = pos;
        return 0;
    }
    int64_t end;
    if (__builtin_add_overflow(pos, count, &end))
        return 0;
    if (size_ < end)
        block_.Reserve(size_t(end));
    // A block kept after a cut still holds the old bytes past the size.
    if (pos > size_)
        std::memset(block_.Data() + size_, 0, size_t(pos - size_));
    std::memcpy(block_.Data() + pos, buffer, size_t(count));
    h->Position = end;
    size_ = std::max(size_, end);
    return count;
}

} // namespace tabula
