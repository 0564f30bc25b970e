/*
 * Keeps the bookkeeping of a shared file object: numbered handles with a position each, and a map
 * of locked byte ranges. ReadAt and WriteAtv are built from the virtual Seek, Read and Write, so a
 * derived class that supplies the transfers gets the positioned forms too. Operations on this
 * state take the re-entrant lock and may call each other while holding it. The protected helpers
 * take no lock and rely on their caller for it.
 */
#include "storage/AbstractFile.h"

#include <climits>
#include <iterator>
#include <sys/uio.h>

namespace tabula {

TAbstractFile::TAbstractFile(std::string fileName) : fileName_(std::move(fileName)) {}

TAbstractFile::~TAbstractFile() = default;

TFileHandleEntry *TAbstractFile::FindHandle(int32_t handle)
{
    std::lock_guard guard(lock_);
    for (auto &h : handles_)
        if (h.Handle == handle)
            return &h;
    return nullptr;
}

int32_t TAbstractFile::AddHandle()
{
    // Numbers run upwards so a stale number held by a closed handler is not
    // handed out again soon; in-use numbers are skipped after a wrap.
    for (;;) {
        int32_t n = nextHandle_;
        // After INT32_MAX comes 1, so 0 and negative numbers are never handed out; a negative
        // result means an error code.
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
        bool used = false;
        for (const auto &h : handles_)
            used = used || h.Handle == n;
        if (!used) {
            handles_.push_back({n, 0});
            return n;
        }
    }
}

bool TAbstractFile::RemoveHandle(int32_t handle)
{
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
        if (it->Handle == handle) {
            handles_.erase(it);
            return true;
        }
    }
    return false;
}

int32_t TAbstractFile::OpenHandle()
{
    std::lock_guard guard(lock_);
    int32_t h = AddHandle();
    // AddHandle does not count, so an override that calls it directly must keep openCount_ in step
    // itself.
    ++openCount_;
    return h;
}

void TAbstractFile::CloseHandle(int32_t handle)
{
    std::lock_guard guard(lock_);
    // Closing an unknown or already closed number leaves the count alone.
    if (RemoveHandle(handle))
        --openCount_;
}

int32_t TAbstractFile::RenameFile(const std::string &newName)
{
    std::lock_guard guard(lock_);
    fileName_ = newName;
    return 0;
}

int32_t TAbstractFile::DeleteFile() { return 0; }

void TAbstractFile::Prefetch(int64_t, int64_t) {}

bool TAbstractFile::Peek(int64_t, void *, int64_t) { return false; }

bool TAbstractFile::ReadMapped(int64_t, void *, int64_t) { return false; }

int64_t TAbstractFile::ReadAt(int32_t handle, int64_t offset, void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    // Comparing with offset, not just testing for -1, also catches the 0 that Seek returns for an
    // unknown handle when offset is above 0.
    if (offset < 0 || Seek(handle, offset, soFromBeginning) != offset)
        return -1;
    return Read(handle, buffer, count);
}

int64_t TAbstractFile::WriteAtv(int32_t handle, int64_t offset, const struct iovec *pieces, int count)
{
    std::lock_guard guard(lock_);
    if (offset < 0 || Seek(handle, offset, soFromBeginning) != offset)
        return -1;
    int64_t done = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t n = int64_t(pieces[i].iov_len);
        // An empty piece must not reach Write, where a count of 0 cuts the file at the current
        // position.
        if (n == 0)
            continue;
        const int64_t wrote = Write(handle, pieces[i].iov_base, n);
        if (wrote < 0)
            return -1;
        done += wrote;
        // After a short write the next piece would land at the wrong offset. With pieces of 10 and
        // 20 bytes and only 6 written of the first, the result is 6.
        if (wrote != n)
            break;
    }
    return done;
}

int64_t TAbstractFile::Seek(int32_t handle, int64_t offset, int origin)
{
    std::lock_guard guard(lock_);
    TFileHandleEntry *h = FindHandle(handle);
    if (!h)
        return 0;
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = h->Position;
        break;
    case soFromEnd:
        base = size_;
        break;
    default:
        return -1;
    }
    int64_t pos;
    // Position is set only once the sum is known to fit. With size_ 100, an offset of -10 from the
    // end gives 90.
    if (__builtin_add_overflow(base, offset, &pos))
        return -1;
    h->Position = pos;
    return pos;
}

bool TAbstractFile::RegionOverlaps(int64_t start, int64_t end) const
{
    // The last region that begins at or before end is the only one that can
    // reach start.
    auto it = regions_.upper_bound(end);
    // Regions are disjoint, so their ends rise with their starts. With 0..9 and 20..29 held, a
    // query for 10..19 finds 0..9, which ends too early, and is free; 15..22 finds 20..29 and
    // overlaps.
    return it != regions_.begin() && std::prev(it)->second.End >= start;
}

void TAbstractFile::AddRegion(int64_t offset, int64_t length)
{
    // The end is inclusive: offset 100 with length 10 ends at 109. An entry with the same start
    // would be overwritten, which the overlap check in LockRegion rules out.
    regions_[offset] = {offset, offset + length - 1, length};
}

bool TAbstractFile::HoldsRegion(int64_t offset, int64_t length) const
{
    const auto it = regions_.find(offset);
    return it != regions_.end() && it->second.Length == length;
}

bool TAbstractFile::RemoveRegion(int64_t offset, int64_t length)
{
    if (!HoldsRegion(offset, length))
        return false;
    regions_.erase(offset);
    return true;
}

bool TAbstractFile::LockRegion(int32_t handle, int64_t offset, int64_t length)
{
    std::lock_guard guard(lock_);
    int64_t end;
    // The handle only has to be open and is not recorded with the region. An overlap is therefore
    // refused even to the handle that locked first, and UnlockRegion accepts any open handle.
    if (!FindHandle(handle) || offset < 0 || length <= 0 || __builtin_add_overflow(offset, length - 1, &end))
        return false;
    if (RegionOverlaps(offset, end))
        return false;
    AddRegion(offset, length);
    return true;
}

bool TAbstractFile::OpenElsewhere()
{
    std::lock_guard guard(lock_);
    // The caller's own handle is one of those counted.
    return openCount_ > 1;
}

bool TAbstractFile::UnlockRegion(int32_t handle, int64_t offset, int64_t length)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return false;
    return RemoveRegion(offset, length);
}

int32_t TAbstractFile::FlushToDisk() { return 0; }

} // namespace tabula
