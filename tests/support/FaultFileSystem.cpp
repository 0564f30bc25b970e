/*
 * Puts a layer over another file system that counts writes and syncs, makes chosen ones fail, and
 * can act out a power cut. WriteAt, Truncate and the syncs pass an event through Count(), which
 * matches it against the planned rules before anything is carried out. Before bytes change, the
 * durable content of their sectors is saved; a successful sync drops these pre-images, and a cut
 * puts them back, in Tear mode only some of them. The operations take one mutex, and the helpers
 * they call rely on it being held. After a cut, reads, writes and syncs return EIO until Disarm().
 */
#include "support/FaultFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "os/AsciiCase.h"
#include "os/BootId.h"
#include "os/OsPath.h"

namespace faultfs {

namespace {

bool EndsWithNoCase(const std::string &s, const std::string &suffix)
{
    return suffix.size() <= s.size() && tabula::os::SameNameNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string BaseName(const std::string &path)
{
    size_t k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

std::string DirectoryOf(const std::string &path)
{
    size_t k = path.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : path.substr(0, k);
}

// Tear decisions depend on the file's name, not on its inode, so one seed
// tears the same way in every fresh directory.
uint32_t NameHash(const std::string &s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

std::string Describe(const TFileEvent &e)
{
    // A length change is a Write event whose Offset holds the new length, so it reads "length
    // change of a.db to 4096", while a plain write reads "write to a.db at 0, 512 bytes".
    std::string what = e.Op == TFaultOp::Sync ? (e.Directory ? "directory sync of " : "sync of ")
                       : e.LengthChange       ? "length change of "
                                              : "write to ";
    what += e.Path.empty() ? "(unknown file)" : BaseName(e.Path);
    if (e.Op == TFaultOp::Write && e.LengthChange)
        what += " to " + std::to_string(e.Offset);
    else if (e.Op == TFaultOp::Write)
        what += " at " + std::to_string(e.Offset) + ", " + std::to_string(e.Length) + " bytes";
    return what;
}

TFaultFileSystem *InstalledFaultFileSystem() { return dynamic_cast<TFaultFileSystem *>(&tabula::os::FileSystem()); }

TFaultFileSystem::TFaultFileSystem(tabula::os::TOsFileSystem &base) : base_(base) {}

TFaultFileSystem::~TFaultFileSystem()
{
    if (&tabula::os::FileSystem() == this) {
        // Every later file operation would call a dead object.
        std::fputs("TFaultFileSystem destroyed while installed\n", stderr);
        std::abort();
    }
}

// ---- counting and planning

int64_t TFaultFileSystem::Writes(const std::string &suffix) const
{
    // Counts are kept by the name a file had at the time, so after a rename the earlier writes
    // stay under the old name. Length changes made through Truncate() count as writes, and so do
    // writes that a rule made fail.
    std::lock_guard guard(mutex_);
    int64_t n = 0;
    for (const auto &[path, c] : countsByPath_)
        if (suffix.empty() || EndsWithNoCase(path, suffix))
            n += c.first;
    return n;
}

int64_t TFaultFileSystem::Syncs(const std::string &suffix) const
{
    std::lock_guard guard(mutex_);
    int64_t n = 0;
    for (const auto &[path, c] : countsByPath_)
        if (suffix.empty() || EndsWithNoCase(path, suffix))
            n += c.second;
    return n;
}

std::vector<TFileEvent> TFaultFileSystem::Events() const
{
    std::lock_guard guard(mutex_);
    return events_;
}

void TFaultFileSystem::ResetCounts()
{
    std::lock_guard guard(mutex_);
    countsByPath_.clear();
    events_.clear();
    faultsFired_ = 0;
    lastFault_ = {};
}

void TFaultFileSystem::SetRecordEvents(bool on)
{
    std::lock_guard guard(mutex_);
    recordEvents_ = on;
    if (!on)
        events_.clear();
}

void TFaultFileSystem::FailWrite(int64_t nth, TWriteFault fault, const std::string &suffix, bool andAfter)
{
    std::lock_guard guard(mutex_);
    TRule r;
    r.Op = TFaultOp::Write;
    // Counts from this call: 1 means the next matching write. With andAfter the matches after the
    // nth fail as well.
    r.Remaining = nth;
    r.Suffix = suffix;
    r.AndAfter = andAfter;
    r.WriteFault = fault;
    rules_.push_back(r);
}

void TFaultFileSystem::FailSync(int64_t nth, int error, const std::string &suffix, bool andAfter)
{
    std::lock_guard guard(mutex_);
    TRule r;
    r.Op = TFaultOp::Sync;
    r.Remaining = nth;
    r.Suffix = suffix;
    r.AndAfter = andAfter;
    r.SyncError = error;
    rules_.push_back(r);
}

void TFaultFileSystem::CutPowerAfter(TFaultOp op, int64_t nth, TCutMode mode, uint32_t seed, const std::string &suffix)
{
    std::lock_guard guard(mutex_);
    TRule r;
    r.Op = op;
    r.Remaining = nth;
    r.Suffix = suffix;
    // A cut rule does not stop its operation but cuts the power afterwards, so that operation is
    // among those that may be lost.
    r.Cut = true;
    r.Mode = mode;
    r.Seed = seed;
    rules_.push_back(r);
}

void TFaultFileSystem::CutPower(TCutMode mode, uint32_t seed)
{
    std::lock_guard guard(mutex_);
    if (!powerCut_)
        CutLocked(mode, seed);
}

int64_t TFaultFileSystem::FaultsFired() const
{
    std::lock_guard guard(mutex_);
    return faultsFired_;
}

bool TFaultFileSystem::PowerCut() const
{
    std::lock_guard guard(mutex_);
    return powerCut_;
}

TFileEvent TFaultFileSystem::LastFaultEvent() const
{
    std::lock_guard guard(mutex_);
    return lastFault_;
}

void TFaultFileSystem::Disarm()
{
    std::lock_guard guard(mutex_);
    rules_.clear();
    powerCut_ = false;
}

void TFaultFileSystem::Settle()
{
    std::lock_guard guard(mutex_);
    for (auto it = files_.begin(); it != files_.end();) {
        // Declares what the files hold now to be durable. A file that neither a descriptor nor its
        // name leads to any more is dropped from the record.
        int64_t length = CurrentLength(it->first, it->second.Path);
        if (length < 0) {
            it = files_.erase(it);
            continue;
        }
        it->second.SyncedLength = length;
        it->second.PreImages.clear();
        it->second.LengthChanged = false;
        ++it;
    }
    unsyncedCreates_.clear();
}

void TFaultFileSystem::SetDropUnsyncedCreates(bool on)
{
    std::lock_guard guard(mutex_);
    dropUnsyncedCreates_ = on;
}

TFaultFileSystem::TVerdict TFaultFileSystem::Count(const TFileEvent &e)
{
    auto &c = countsByPath_[e.Path];
    (e.Op == TFaultOp::Write ? c.first : c.second) += 1;
    if (recordEvents_)
        events_.push_back(e);
    TVerdict v;
    // Every matching rule counts down, even when an earlier one has fired on this event, so rules
    // stay independent. With Remaining 3 the first two matches leave 2 and 1, and the third
    // reaches 0 and fires. Once fired, an andAfter rule skips the countdown and fires on each
    // match. Of several failures the first rule decides, of several cuts the last.
    for (TRule &r : rules_) {
        if (r.Op != e.Op || (r.Fired && !r.AndAfter))
            continue;
        if (!r.Suffix.empty() && !EndsWithNoCase(e.Path, r.Suffix))
            continue;
        if (!r.Fired) {
            if (--r.Remaining > 0)
                continue;
            r.Fired = true;
        }
        ++faultsFired_;
        lastFault_ = e;
        if (r.Cut)
            v.CutAfter = r;
        else if (!v.Fail)
            v.Fail = r;
    }
    return v;
}

// ---- bookkeeping of what is durable

TFaultFileSystem::TDescriptor *TFaultFileSystem::Track(int fd, const std::string &path)
{
    // Records the descriptor under device and inode, so that several descriptors or names of one
    // file share a single TFileState. Null means the file could not be examined; callers then pass
    // the operation on without bookkeeping.
    struct stat st {};
    if (base_.FileStat(fd, st) != 0)
        return nullptr;
    int fl = ::fcntl(fd, F_GETFL);
    TDescriptor d;
    d.Key = {st.st_dev, st.st_ino};
    d.DataSync = fl >= 0 && (fl & O_DSYNC) == O_DSYNC;
    d.Writable = fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
    bool othersOpen = HasDescriptors(d.Key);
    auto [it, added] = files_.try_emplace(d.Key);
    TFileState &s = it->second;
    if (!path.empty())
        s.Path = path;
    // A file first seen, or one with nothing pending and nobody holding it,
    // is durable as it stands (a test may have changed it past the seam).
    if (added || (!othersOpen && s.PreImages.empty() && !s.LengthChanged))
        s.SyncedLength = int64_t(st.st_size);
    return &(descriptors_[fd] = d);
}

TFaultFileSystem::TDescriptor *TFaultFileSystem::Lookup(int fd)
{
    auto it = descriptors_.find(fd);
    if (it != descriptors_.end())
        return &it->second;
    // Opened before this file system was installed.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return Track(fd, n > 0 ? std::string(target, size_t(n)) : std::string());
}

bool TFaultFileSystem::HasDescriptors(const TFileKey &key) const
{
    return std::any_of(descriptors_.begin(), descriptors_.end(), [&](const auto &d) { return d.second.Key == key; });
}

void TFaultFileSystem::SavePreImages(int fd, TFileState &s, int64_t from, int64_t to)
{
    if (to <= from)
        return;
    // The range ends before "to", hence to - 1: a write that ends exactly on a sector boundary
    // does not touch the next sector.
    for (int64_t sector = from / kSectorSize; sector <= (to - 1) / kSectorSize; ++sector) {
        // A sector saved earlier is skipped, since the file may hold unsynced bytes there by now
        // and the first copy is the durable one.
        if (s.PreImages.count(sector))
            continue;
        // Untouched since the last sync, so what the file holds is what is
        // durable.
        std::vector<uint8_t> bytes(size_t(kSectorSize), 0);
        int64_t start = sector * kSectorSize;
        // Bytes past the synced length stay zero, as nothing durable was there. A sector that the
        // synced end falls into is read up to that end.
        if (start < s.SyncedLength) {
            size_t got = 0;
            base_.ReadAt(fd, bytes.data(), size_t(std::min(kSectorSize, s.SyncedLength - start)), start, got);
        }
        s.PreImages.emplace(sector, std::move(bytes));
    }
}

void TFaultFileSystem::MarkWriteSynced(TFileState &s, const void *buffer, int64_t offset, int64_t length)
{
    // After a write through an O_DSYNC descriptor its bytes are durable, but older unsynced bytes
    // in the same sector are not. So the bytes are copied into the pre-image instead of dropping
    // it: if 0-99 were written without a sync and 100-199 with one, a cut that restores the sector
    // brings back the old 0-99 and keeps the new 100-199.
    auto *p = static_cast<const uint8_t *>(buffer);
    for (int64_t pos = offset; pos < offset + length;) {
        int64_t sector = pos / kSectorSize;
        int64_t end = std::min(offset + length, (sector + 1) * kSectorSize);
        auto it = s.PreImages.find(sector);
        if (it != s.PreImages.end())
            std::memcpy(it->second.data() + (pos - sector * kSectorSize), p + (pos - offset), size_t(end - pos));
        pos = end;
    }
    s.SyncedLength = std::max(s.SyncedLength, offset + length);
}

int TFaultFileSystem::DescriptorFor(const TFileKey &key, const std::string &path, bool &owned)
{
    owned = false;
    // An open writable descriptor is preferred: it still reaches a file whose name is gone. It is
    // not the caller's to close, which owned = false says.
    for (const auto &[fd, d] : descriptors_)
        if (d.Key == key && d.Writable)
            return fd;
    int fd = -1;
    if (path.empty() || base_.Open(path, O_RDWR | O_CLOEXEC, 0, fd) != 0)
        return -1;
    // The name may lead to another file by now, so the inode is compared before anything is
    // written through it.
    struct stat st {};
    if (base_.FileStat(fd, st) != 0 || TFileKey{st.st_dev, st.st_ino} != key) {
        base_.Close(fd);
        return -1;
    }
    owned = true;
    return fd;
}

int64_t TFaultFileSystem::CurrentLength(const TFileKey &key, const std::string &path)
{
    // A descriptor is asked first since it reaches the file even without a name. The result is -1
    // when the file cannot be reached, which Settle() and ForgetStale() take as gone.
    for (const auto &[fd, d] : descriptors_) {
        struct stat st {};
        if (d.Key == key && base_.FileStat(fd, st) == 0)
            return int64_t(st.st_size);
    }
    struct stat st {};
    if (path.empty() || base_.PathStat(path, false, st) != 0 || TFileKey{st.st_dev, st.st_ino} != key)
        return -1;
    return int64_t(st.st_size);
}

void TFaultFileSystem::ForgetStale()
{
    for (auto it = files_.begin(); it != files_.end();) {
        if (!HasDescriptors(it->first) && CurrentLength(it->first, it->second.Path) < 0)
            it = files_.erase(it);
        else
            ++it;
    }
}

// ---- the power cut

void TFaultFileSystem::CutLocked(TCutMode mode, uint32_t seed)
{
    // The system comes back as a new boot: what was only in its page cache is
    // not there any more, and the engine must not believe otherwise.
    tabula::os::SimulateRestart();
    for (auto &[key, s] : files_)
        RestoreFile(key, s, mode, seed);
    if (dropUnsyncedCreates_) {
        for (const auto &[path, c] : unsyncedCreates_) {
            struct stat st {};
            // A path is removed only if it still names the file created there; another file may
            // have taken the name since.
            if (base_.PathStat(path, false, st) == 0 && TFileKey{st.st_dev, st.st_ino} == c.File) {
                base_.Unlink(path);
                files_.erase(c.File);
            }
        }
    }
    unsyncedCreates_.clear();
    powerCut_ = true;
}

void TFaultFileSystem::RestoreFile(const TFileKey &key, TFileState &s, TCutMode mode, uint32_t seed)
{
    if (s.PreImages.empty() && !s.LengthChanged)
        return;
    bool owned = false;
    int fd = DescriptorFor(key, s.Path, owned);
    struct stat st {};
    if (fd < 0 || base_.FileStat(fd, st) != 0) {
        // Gone with its name: nothing left that a cut could leave behind.
        s.PreImages.clear();
        s.LengthChanged = false;
        if (owned)
            base_.Close(fd);
        return;
    }
    const int64_t current = int64_t(st.st_size), synced = s.SyncedLength;
    int64_t length = synced;
    std::mt19937 random(seed * 2654435761u ^ NameHash(BaseName(s.Path)));
    if (mode == TCutMode::Tear && current < synced && (random() & 1))
        length = current; // the shrink reached the disk
    // The sectors to put back are only listed in this loop, because a later kept sector can still
    // lengthen the file. With sector size S, 2S synced and 3.5S written, keeping sector 3 and
    // dropping sector 2 makes the length 3.5S, and sector 2 becomes zeros in between. Keeping 2
    // and dropping 3 gives 3S.
    std::vector<int64_t> dropped;
    for (const auto &[sector, bytes] : s.PreImages) {
        int64_t start = sector * kSectorSize;
        // Only a sector the file still holds can survive as written.
        bool keep = mode == TCutMode::Tear && start < current && (random() & 1);
        if (!keep)
            dropped.push_back(sector);
        else if (start + kSectorSize > synced)
            length = std::max(length, std::min(current, start + kSectorSize));
    }
    for (int64_t sector : dropped) {
        int64_t start = sector * kSectorSize, end = std::min(start + kSectorSize, length);
        size_t done = 0;
        // Past the synced length the pre-image is zeros: a hole.
        if (start < end)
            base_.WriteAt(fd, s.PreImages[sector].data(), size_t(end - start), start, done);
    }
    // Cuts off growth that did not survive, and also brings back the length of a shrunk file where
    // no sector write did.
    base_.Truncate(fd, length);
    if (owned)
        base_.Close(fd);
    s.PreImages.clear();
    s.LengthChanged = false;
    s.SyncedLength = length;
}

// ---- the seam

int TFaultFileSystem::Open(const std::string &path, int flags, mode_t mode, int &fd)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    struct stat before {};
    bool existed = base_.PathStat(path, true, before) == 0;
    // Truncation on open is done as a tracked length change, so it can be undone.
    bool truncate = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (int e = base_.Open(path, flags & ~O_TRUNC, mode, fd); e != 0)
        return e;
    TDescriptor *d = Track(fd, path);
    if (d && (flags & O_CREAT) && !existed) {
        TFileState &s = files_[d->Key];
        // An inode number can be reused, so state left over from a deleted file must not be taken
        // for this one's.
        s = TFileState{};
        s.Path = path;
        struct stat dir {};
        if (base_.PathStat(DirectoryOf(path), true, dir) == 0)
            unsyncedCreates_[path] = TCreated{{dir.st_dev, dir.st_ino}, d->Key};
    }
    if (d && truncate && existed) {
        TFileState &s = files_[d->Key];
        // All synced content is saved before it is cut away. This truncation does not go through
        // Count(), so no rule sees it and it is not counted as a write.
        SavePreImages(fd, s, 0, s.SyncedLength);
        if (int e = base_.Truncate(fd, 0); e != 0) {
            descriptors_.erase(fd);
            base_.Close(fd);
            return e;
        }
        s.LengthChanged = true;
    }
    if (++opens_ % 64 == 0)
        ForgetStale();
    return 0;
}

int TFaultFileSystem::Close(int fd)
{
    std::lock_guard guard(mutex_);
    // Only the descriptor is forgotten. The pre-images stay, because closing a file makes nothing
    // durable.
    descriptors_.erase(fd);
    // The descriptor goes even after a cut, so its locks go with it.
    int e = base_.Close(fd);
    return powerCut_ ? 0 : e;
}

int TFaultFileSystem::ReadAt(int fd, void *buffer, size_t count, int64_t offset, size_t &done)
{
    std::lock_guard guard(mutex_);
    done = 0;
    if (powerCut_)
        return EIO;
    return base_.ReadAt(fd, buffer, count, offset, done);
}

int TFaultFileSystem::WriteAt(int fd, const void *buffer, size_t count, int64_t offset, size_t &done)
{
    std::lock_guard guard(mutex_);
    done = 0;
    if (powerCut_)
        return EIO;
    TDescriptor *d = Lookup(fd);
    TFileState *s = d ? &files_[d->Key] : nullptr;
    TFileEvent e;
    e.Op = TFaultOp::Write;
    e.Path = s ? s->Path : std::string();
    e.Offset = offset;
    e.Length = int64_t(count);
    TVerdict v = Count(e);
    size_t toWrite = count;
    int fault = 0;
    // A ShortWrite puts half the bytes in the file and reports ENOSPC: of 4096 bytes 2048 are
    // passed on, and done tells the caller how many arrived. The other faults write nothing.
    if (v.Fail) {
        fault = v.Fail->WriteFault == TWriteFault::Eio ? EIO : ENOSPC;
        toWrite = v.Fail->WriteFault == TWriteFault::ShortWrite ? count / 2 : 0;
    }
    int rc = 0;
    if (toWrite > 0 || !v.Fail) {
        // Must come before the write, while the file still holds the old bytes.
        if (s && d->Writable && offset >= 0)
            SavePreImages(fd, *s, offset, offset + int64_t(toWrite));
        rc = base_.WriteAt(fd, buffer, toWrite, offset, done);
        if (s && d->DataSync && done > 0)
            MarkWriteSynced(*s, buffer, offset, int64_t(done));
    }
    if (rc == 0)
        rc = fault;
    // The write was done first, so the caller still gets its result and learns of the cut from a
    // later call. s is not to be used after this, since the cut may erase the file's entry.
    if (v.CutAfter)
        CutLocked(v.CutAfter->Mode, v.CutAfter->Seed);
    return rc;
}

int TFaultFileSystem::WriteAtv(int fd, const struct iovec *pieces, int count, int64_t offset, size_t &done)
{
    done = 0;
    if (count < 0)
        return EINVAL;
    // The pieces are joined so that they count as one write, and a short write halves the whole
    // and not a piece. The lock is left to WriteAt().
    std::vector<uint8_t> joined;
    for (int i = 0; i < count; ++i) {
        const auto *p = static_cast<const uint8_t *>(pieces[i].iov_base);
        joined.insert(joined.end(), p, p + pieces[i].iov_len);
    }
    return WriteAt(fd, joined.data(), joined.size(), offset, done);
}

int TFaultFileSystem::Truncate(int fd, int64_t length)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    TDescriptor *d = Lookup(fd);
    TFileState *s = d ? &files_[d->Key] : nullptr;
    TFileEvent e;
    e.Op = TFaultOp::Write;
    e.Path = s ? s->Path : std::string();
    e.Offset = length;
    e.LengthChange = true;
    TVerdict v = Count(e);
    int rc = 0;
    if (v.Fail) {
        rc = v.Fail->WriteFault == TWriteFault::Eio ? EIO : ENOSPC;
    } else {
        // Only a shrink loses durable bytes. With 8192 synced, cutting to 4096 saves the sectors
        // from 4096 up to 8192; growth needs just the LengthChanged mark, and a cut takes it back
        // by length.
        struct stat st {};
        if (s && length >= 0 && base_.FileStat(fd, st) == 0 && length < int64_t(st.st_size))
            SavePreImages(fd, *s, length, std::min(int64_t(st.st_size), s->SyncedLength));
        rc = base_.Truncate(fd, length);
        if (s && rc == 0)
            s->LengthChanged = true;
    }
    if (v.CutAfter)
        CutLocked(v.CutAfter->Mode, v.CutAfter->Seed);
    return rc;
}

int TFaultFileSystem::FileStat(int fd, struct stat &st)
{
    std::lock_guard guard(mutex_);
    return powerCut_ ? EIO : base_.FileStat(fd, st);
}

int TFaultFileSystem::SyncData(int fd)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    TDescriptor *d = Lookup(fd);
    TFileState *s = d ? &files_[d->Key] : nullptr;
    TFileEvent e;
    e.Op = TFaultOp::Sync;
    e.Path = s ? s->Path : std::string();
    TVerdict v = Count(e);
    // A planned failure does not reach the base and leaves the pre-images in place, so the data
    // still counts as unsynced and a later cut can lose it.
    int rc = v.Fail ? v.Fail->SyncError : base_.SyncData(fd);
    struct stat st {};
    if (!v.Fail && s && rc == 0 && base_.FileStat(fd, st) == 0) {
        s->PreImages.clear();
        s->LengthChanged = false;
        s->SyncedLength = int64_t(st.st_size);
    }
    if (v.CutAfter)
        CutLocked(v.CutAfter->Mode, v.CutAfter->Seed);
    return rc;
}

int TFaultFileSystem::Advise(int fd, bool sequential)
{
    std::lock_guard guard(mutex_);
    return powerCut_ ? EIO : base_.Advise(fd, sequential);
}

int TFaultFileSystem::Lock(int fd, int cmd, struct flock &lock)
{
    // Locks go on working after a cut: they put nothing on the disk, and
    // refusing them would only keep the engine in its lock retries where a
    // read or write would end the operation at once.
    std::lock_guard guard(mutex_);
    return base_.Lock(fd, cmd, lock);
}

int TFaultFileSystem::PathStat(const std::string &path, bool followLinks, struct stat &st)
{
    std::lock_guard guard(mutex_);
    return powerCut_ ? EIO : base_.PathStat(path, followLinks, st);
}

int TFaultFileSystem::ListDirectory(const std::string &dir, std::vector<std::string> &names)
{
    std::lock_guard guard(mutex_);
    return powerCut_ ? EIO : base_.ListDirectory(dir, names);
}

int TFaultFileSystem::RenameNoReplace(const std::string &from, const std::string &to)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    int rc = base_.RenameNoReplace(from, to);
    if (rc != 0)
        return rc;
    // The path is what a cut uses to reopen a file that has no writable descriptor, so it has to
    // follow the rename.
    for (auto &[key, s] : files_)
        if (s.Path == from)
            s.Path = to;
    if (auto it = unsyncedCreates_.find(from); it != unsyncedCreates_.end()) {
        // A name not yet synced stays unsynced under its new path, and now waits for a sync of the
        // directory it was moved to.
        TCreated c = it->second;
        unsyncedCreates_.erase(it);
        struct stat dir {};
        if (base_.PathStat(DirectoryOf(to), true, dir) == 0)
            c.Directory = {dir.st_dev, dir.st_ino};
        unsyncedCreates_[to] = c;
    }
    return 0;
}

int TFaultFileSystem::Unlink(const std::string &path)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    // Taken before the unlink, while the name can still be turned into an inode.
    struct stat st {};
    bool known = base_.PathStat(path, false, st) == 0;
    int rc = base_.Unlink(path);
    if (rc != 0)
        return rc;
    unsyncedCreates_.erase(path);
    TFileKey key{st.st_dev, st.st_ino};
    // While a descriptor is open the file lives on without a name and can still be written, so its
    // record stays.
    if (known && !HasDescriptors(key))
        files_.erase(key);
    return 0;
}

int TFaultFileSystem::SyncDirectory(const std::string &dir)
{
    std::lock_guard guard(mutex_);
    if (powerCut_)
        return EIO;
    TFileEvent e;
    e.Op = TFaultOp::Sync;
    e.Path = dir;
    e.Directory = true;
    TVerdict v = Count(e);
    int rc = v.Fail ? v.Fail->SyncError : base_.SyncDirectory(dir);
    struct stat st {};
    if (!v.Fail && rc == 0 && base_.PathStat(dir.empty() ? "." : dir, true, st) == 0) {
        TFileKey key{st.st_dev, st.st_ino};
        // Comparing inodes makes different spellings of one directory equal. The names in it are
        // durable now; the files' contents still need their own sync.
        std::erase_if(unsyncedCreates_, [&](const auto &c) { return c.second.Directory == key; });
    }
    if (v.CutAfter)
        CutLocked(v.CutAfter->Mode, v.CutAfter->Seed);
    return rc;
}

} // namespace faultfs
