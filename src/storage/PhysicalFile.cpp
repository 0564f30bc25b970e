#include "storage/PhysicalFile.h"

#include <cerrno>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "os/OsError.h"
#include "os/OsPath.h"
#include "storage/FileHandler.h"

namespace tabula {

namespace {
int32_t Fail(int error) { return -int32_t(os::MapOsError(error)); }
} // namespace

TPhysicalFile::TPhysicalFile(std::string fileName) : TAbstractFile(std::move(fileName)) {}

TPhysicalFile::~TPhysicalFile()
{
    Unmap();
    if (file_.IsOpen()) {
        file_.Close();
        if (deleteOnClose_)
            os::DeletePath(openedPath_);
    }
}

std::string TPhysicalFile::DiskPath() const { return os::FindFileNoCase(fileName_); }

int32_t TPhysicalFile::OpenOs(bool create)
{
    std::string path = DiskPath();
    bool readOnly = false;
    int e = os::IsReadOnlyFile(path, readOnly);
    if (create) {
        // Creating over a read-only file is refused, as the platform refuses
        // to overwrite one; a missing file is simply made.
        if (e == 0 && readOnly)
            return -int32_t(os::MapOsError(EACCES));
    } else if (e != 0) {
        return Fail(e);
    }
    os::TOsOpenFlags flags;
    flags.ReadOnly = !create && readOnly;
    flags.WriteThrough = writeThrough_;
    flags.Sequential = sequential_;
    os::TOsFile f;
    e = create ? f.Create(path, flags) : f.OpenExisting(path, flags);
    // A file on a read-only mount is read-only whatever its permission bits.
    if (e == EROFS && !create) {
        readOnly = flags.ReadOnly = true;
        e = f.OpenExisting(path, flags);
    }
    if (e != 0)
        return Fail(e);
    e = f.TakeShareLock(create || exclusive_);
    if (e != 0)
        return -int32_t(os::MapShareLockError(e));
    if (create && (e = f.Truncate(0)) != 0)
        return Fail(e);
    Unmap();
    file_ = std::move(f);
    readsSinceOpen_ = 0;
    openedPath_ = path;
    position_ = 0;
    DropReadWindow();
    ClearRegions();
    if (create) {
        readOnly_ = forcedReadOnly_ = false;
        deleteOnClose_ = false;
    } else {
        readOnly_ = forcedReadOnly_ = readOnly;
        deleteOnClose_ = temporary_;
    }
    return 0;
}

int32_t TPhysicalFile::OpenHandle()
{
    std::lock_guard guard(lock_);
    if (openCount_ == 0) {
        forcedReadOnly_ = false;
        if (int32_t rc = OpenOs(false); rc < 0)
            return rc;
    }
    int32_t h = AddHandle();
    ++openCount_;
    return h;
}

int32_t TPhysicalFile::CreateFile()
{
    std::lock_guard guard(lock_);
    // The registry creates only closed entries; a descriptor still held
    // would keep its locks, so it goes first.
    Unmap();
    file_.Close();
    if (int32_t rc = OpenOs(true); rc < 0)
        return rc;
    size_ = 0;
    int32_t h = AddHandle();
    ++openCount_;
    return h;
}

void TPhysicalFile::CloseHandle(int32_t handle)
{
    std::lock_guard guard(lock_);
    if (!RemoveHandle(handle))
        return;
    if (--openCount_ > 0)
        return;
    // Closing the descriptor drops every lock taken through it.
    ClearRegions();
    DropReadWindow();
    Unmap();
    file_.Close();
    if (deleteOnClose_) {
        os::DeletePath(openedPath_);
        deleteOnClose_ = false;
    }
}

int32_t TPhysicalFile::RenameFile(const std::string &newName)
{
    std::lock_guard guard(lock_);
    if (int e = os::RenamePath(DiskPath(), newName); e != 0)
        return Fail(e);
    fileName_ = newName;
    return 0;
}

int32_t TPhysicalFile::DeleteFile()
{
    std::lock_guard guard(lock_);
    if (int e = os::DeletePath(DiskPath()); e != 0)
        return Fail(e);
    return 0;
}

int64_t TPhysicalFile::Read(int32_t handle, void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return 0;
    if (!file_.IsOpen())
        return -1;
    if (count <= 0)
        return 0;
    const int64_t done = ReadThroughWindow(buffer, count, position_);
    if (done < 0)
        return -1;
    position_ += done;
    return done;
}

void TPhysicalFile::Prefetch(int64_t offset, int64_t count)
{
    // A prefetch never faults, whatever the file holds now: the map being
    // there is all it needs.
    if (mappedEnd_.load(std::memory_order_acquire) > 0 && os::TFileMap::Usable())
        map_.Prefetch(offset, count);
}

bool TPhysicalFile::Peek(int64_t offset, void *buffer, int64_t count) { return ReadMapped(offset, buffer, count); }

bool TPhysicalFile::ReadMapped(int64_t offset, void *buffer, int64_t count)
{
    // mappedEnd_ is published after the map is made and withdrawn before it
    // goes, and the map goes only with the last handle, so a caller holding
    // one may copy from it without the lock.
    const int64_t end = mappedEnd_.load(std::memory_order_acquire);
    if (offset < 0 || count <= 0 || count > end - offset || !os::TFileMap::Usable())
        return false;
    if (map_.CopyOut(buffer, size_t(count), offset))
        return true;
    // Cut shorter by someone else: the next read under the lock learns the
    // new end.
    std::lock_guard guard(lock_);
    SetKnownLength(-1);
    return false;
}

void TPhysicalFile::SetKnownLength(int64_t length)
{
    knownLength_ = length;
    mappedEnd_.store(map_.Mapped() && length > 0 ? length : 0, std::memory_order_release);
}

int64_t TPhysicalFile::ReadAt(int32_t handle, int64_t offset, void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return 0;
    if (!file_.IsOpen() || offset < 0)
        return -1;
    if (count <= 0)
        return 0;
    return ReadThroughWindow(buffer, count, offset);
}

int TPhysicalFile::ReadFromFile(void *buffer, size_t count, int64_t offset, size_t &done)
{
    ++systemReads_;
    return file_.ReadAt(buffer, count, offset, done);
}

void TPhysicalFile::Unmap()
{
    SetKnownLength(-1);
    map_.Unmap();
}

bool TPhysicalFile::ReadFromMap(void *buffer, int64_t count, int64_t offset)
{
    if (knownLength_ < 0) {
        int64_t length = -1;
        if (file_.Length(length) != 0)
            return false;
        SetKnownLength(length);
    }
    if (offset + count > knownLength_)
        return false;
    if (map_.CopyOut(buffer, size_t(count), offset))
        return true;
    // Cut shorter by someone else: learn the new end before the next read.
    SetKnownLength(-1);
    return false;
}

int64_t TPhysicalFile::ReadThroughWindow(void *buffer, int64_t count, int64_t offset)
{
    const int64_t end = offset + count;
    if (readsSinceOpen_ < kReadsBeforeMap && ++readsSinceOpen_ == kReadsBeforeMap && map_.Map(file_.Fd()))
        SetKnownLength(knownLength_);
    if (map_.Mapped() && os::TFileMap::Usable()) {
        if (ReadFromMap(buffer, count, offset))
            return count;
        size_t done = 0;
        if (ReadFromFile(buffer, size_t(count), offset, done) != 0) {
            SetKnownLength(-1);
            return -1;
        }
        // Another process may have made the file longer.
        if (knownLength_ >= 0)
            SetKnownLength(std::max<int64_t>(knownLength_, offset + int64_t(done)));
        return int64_t(done);
    }
    if (windowLength_ > 0 && offset > 0 && offset >= windowStart_ && end <= windowStart_ + windowLength_) {
        std::memcpy(buffer, window_.get() + (offset - windowStart_), size_t(count));
        lastReadStart_ = offset;
        lastReadEnd_ = end;
        return count;
    }
    // Only a walk - reads each just after the last one, or just before it,
    // kWalkSteps in a row - gets a window. One step is not enough: the rest
    // of a BLOB chain after its first block is one such step, and its own
    // read-ahead already takes exactly that. The header, a large read (a
    // read-ahead run fills its own buffer) and random access, where a window
    // would only cost copying, go straight to the file.
    const bool forward = lastReadEnd_ >= 0 && offset >= lastReadEnd_ && offset <= lastReadEnd_ + kWalkGap;
    const bool backward = lastReadStart_ >= 0 && end <= lastReadStart_ && end >= lastReadStart_ - kWalkGap;
    walkSteps_ = forward || backward ? walkSteps_ + 1 : 0;
    lastReadStart_ = offset;
    lastReadEnd_ = end;
    if (offset == 0 || count > kReadWindowBytes / 2 || walkSteps_ < kWalkSteps) {
        size_t done = 0;
        if (ReadFromFile(buffer, size_t(count), offset, done) != 0)
            return -1;
        return int64_t(done);
    }
    if (!window_)
        window_ = std::make_unique<uint8_t[]>(size_t(kReadWindowBytes));
    // Whole 4 KB pages from the read on in the walk's direction, as the
    // system's page cache holds them.
    const int64_t start =
        forward ? offset & ~int64_t(4095) : std::max<int64_t>(0, ((end + 4095) & ~int64_t(4095)) - kReadWindowBytes);
    size_t got = 0;
    windowLength_ = 0;
    if (ReadFromFile(window_.get(), size_t(kReadWindowBytes), start, got) != 0)
        return -1;
    windowStart_ = start;
    windowLength_ = int64_t(got);
    const int64_t available = std::clamp<int64_t>(windowStart_ + windowLength_ - offset, 0, count);
    std::memcpy(buffer, window_.get() + (offset - windowStart_), size_t(available));
    return available;
}

void TPhysicalFile::UpdateWindow(const void *buffer, int64_t count, int64_t offset)
{
    const int64_t from = std::max(offset, windowStart_);
    const int64_t to = std::min(offset + count, windowStart_ + windowLength_);
    if (from < to)
        std::memcpy(window_.get() + (from - windowStart_), static_cast<const uint8_t *>(buffer) + (from - offset),
                    size_t(to - from));
}

void TPhysicalFile::DropReadWindow()
{
    std::lock_guard guard(lock_);
    windowLength_ = 0;
    windowStart_ = 0;
    lastReadStart_ = lastReadEnd_ = -1;
    walkSteps_ = 0;
    // Whatever made the caller drop its caches may have changed the length.
    SetKnownLength(-1);
}

void DropReadWindow(TFileHandler &handler)
{
    if (auto *file = dynamic_cast<TPhysicalFile *>(handler.FileObject()))
        file->DropReadWindow();
}

int64_t TPhysicalFile::Write(int32_t handle, const void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return 0;
    if (!file_.IsOpen() || count < 0)
        return -1;
    if (count == 0) {
        const int e = file_.Truncate(position_);
        // Nothing past the new end may be served again.
        if (e != 0) {
            DropReadWindow();
        } else {
            if (windowStart_ + windowLength_ > position_)
                windowLength_ = std::max<int64_t>(0, position_ - windowStart_);
            SetKnownLength(position_);
        }
        return e == 0 ? 0 : -1;
    }
    size_t done = 0;
    int e = file_.WriteAt(buffer, size_t(count), position_, done);
    // A write the system refused, even in part, leaves the file's bytes
    // uncertain: the window goes rather than serve what may not be there.
    if (e != 0 || done != size_t(count))
        DropReadWindow();
    else if (windowLength_ > 0)
        UpdateWindow(buffer, count, position_);
    if (e == 0 && knownLength_ >= 0)
        SetKnownLength(std::max<int64_t>(knownLength_, position_ + int64_t(done)));
    position_ += int64_t(done);
    return e != 0 ? -1 : int64_t(done);
}

int64_t TPhysicalFile::WriteAtv(int32_t handle, int64_t offset, const struct iovec *pieces, int count)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return 0;
    if (!file_.IsOpen() || offset < 0 || count < 0)
        return -1;
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    size_t done = 0;
    const int e = file_.WriteAtv(pieces, count, offset, done);
    // As Write: a write refused even in part leaves the window untrusted.
    if (e != 0 || done != total) {
        DropReadWindow();
    } else if (windowLength_ > 0) {
        int64_t at = offset;
        for (int i = 0; i < count; ++i) {
            UpdateWindow(pieces[i].iov_base, int64_t(pieces[i].iov_len), at);
            at += int64_t(pieces[i].iov_len);
        }
    }
    if (e == 0 && knownLength_ >= 0)
        SetKnownLength(std::max<int64_t>(knownLength_, offset + int64_t(done)));
    return e != 0 ? -1 : int64_t(done);
}

int64_t TPhysicalFile::Seek(int32_t handle, int64_t offset, int origin)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle))
        return 0;
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = position_;
        break;
    case soFromEnd:
        // A file opened exclusively changes only through this object, which
        // keeps its length: a save asks for the three files' lengths several
        // times, each a system call otherwise.
        if (exclusive_ && knownLength_ >= 0) {
            base = knownLength_;
            break;
        }
        if (!file_.IsOpen() || file_.Length(base) != 0)
            return -1;
        if (exclusive_)
            SetKnownLength(base);
        break;
    default:
        return -1;
    }
    int64_t pos;
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0)
        return -1;
    position_ = pos;
    return pos;
}

bool TPhysicalFile::LockRegion(int32_t handle, int64_t offset, int64_t length)
{
    std::lock_guard guard(lock_);
    int64_t end;
    if (!FindHandle(handle) || !file_.IsOpen() || offset < 0 || length <= 0 ||
        __builtin_add_overflow(offset, length - 1, &end))
        return false;
    // All handles of the process share the descriptor, and an OFD lock never
    // conflicts with its own description; the region list supplies the
    // refusal the platform's per-handle locks would give.
    if (RegionOverlaps(offset, end))
        return false;
    if (file_.LockRange(offset, length) != 0)
        return false;
    AddRegion(offset, length);
    return true;
}

bool TPhysicalFile::OpenElsewhere()
{
    std::lock_guard guard(lock_);
    if (openCount_ > 1 || !file_.IsOpen())
        return openCount_ > 1;
    bool locked = true;
    return file_.RangeLockedByOther(os::kShareLockOffset, 1, locked) != 0 || locked;
}

bool TPhysicalFile::UnlockRegion(int32_t handle, int64_t offset, int64_t length)
{
    std::lock_guard guard(lock_);
    if (!FindHandle(handle) || !file_.IsOpen())
        return false;
    if (!HoldsRegion(offset, length) || file_.UnlockRange(offset, length) != 0)
        return false;
    RemoveRegion(offset, length);
    return true;
}

int32_t TPhysicalFile::FlushToDisk()
{
    std::lock_guard guard(lock_);
    if (!file_.IsOpen())
        return 0;
    if (int e = file_.SyncData(); e != 0)
        return Fail(e);
    return 0;
}

} // namespace tabula
