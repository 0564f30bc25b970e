/*
 * Owns one file descriptor and forwards its operations to the installed file system. OpenExisting
 * and Create first close what the object held, then keep the new descriptor and give the
 * access-pattern advice, whose result is dropped. Taking and releasing locks goes through SetLock,
 * while RangeLockedByOther fills a lock record of its own to ask about conflicts. The read-only
 * state remembered at opening decides which lock type is requested.
 */
#include "os/OsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "os/FileSystem.h"

namespace tabula::os {

namespace {

int OpenFlags(const TOsOpenFlags &flags, bool create)
{
    // With create set, flags.ReadOnly is ignored. O_TRUNC is left out, so an existing file keeps
    // its content.
    int f = O_CLOEXEC | (create ? O_RDWR | O_CREAT : flags.ReadOnly ? O_RDONLY : O_RDWR);
    if (flags.WriteThrough)
        f |= O_DSYNC;
    return f;
}

// OFD locks need l_pid 0; the range is refused when it does not fit off_t.
int SetLock(int fd, short type, int64_t offset, int64_t length)
{
    // A length of 0 passes and means, to fcntl, everything from offset on.
    if (offset < 0 || length < 0)
        return EINVAL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    int e = FileSystem().Lock(fd, F_OFD_SETLK, fl);
    // A conflict may be reported as either errno; callers need to test for EAGAIN alone.
    return e == EACCES ? EAGAIN : e;
}

} // namespace

TOsFile::~TOsFile() { Close(); }

TOsFile::TOsFile(TOsFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)), readOnly_(other.readOnly_) {}

TOsFile &TOsFile::operator=(TOsFile &&other) noexcept
{
    if (this != &other) {
        // The old descriptor must be closed before it is overwritten, or it would leak.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        readOnly_ = other.readOnly_;
    }
    return *this;
}

int TOsFile::Close()
{
    if (fd_ < 0)
        return 0;
    // fd_ becomes -1 before the call, so the destructor does not repeat a close that failed.
    return FileSystem().Close(std::exchange(fd_, -1));
}

int TOsFile::OpenExisting(const std::string &path, const TOsOpenFlags &flags)
{
    Close();
    TOsFileSystem &fs = FileSystem();
    int fd = -1;
    // A directory is refused the way the platform refuses to open one as a file.
    if (int e = fs.Open(path, OpenFlags(flags, false), 0, fd); e != 0)
        return e == EISDIR ? EACCES : e;
    struct stat st {};
    // A read-only open of a directory succeeds, so the type is checked on the open descriptor.
    if (fs.FileStat(fd, st) == 0 && S_ISDIR(st.st_mode)) {
        fs.Close(fd);
        return EACCES;
    }
    fd_ = fd;
    readOnly_ = flags.ReadOnly;
    Advise(flags.Sequential);
    return 0;
}

int TOsFile::Create(const std::string &path, const TOsOpenFlags &flags)
{
    Close();
    int fd = -1;
    if (int e = FileSystem().Open(path, OpenFlags(flags, true), 0666, fd); e != 0)
        return e == EISDIR ? EACCES : e;
    fd_ = fd;
    readOnly_ = false;
    Advise(flags.Sequential);
    return 0;
}

int TOsFile::ReadAt(void *buffer, size_t count, int64_t offset, size_t &done) const
{
    return FileSystem().ReadAt(fd_, buffer, count, offset, done);
}

int TOsFile::WriteAt(const void *buffer, size_t count, int64_t offset, size_t &done) const
{
    return FileSystem().WriteAt(fd_, buffer, count, offset, done);
}

int TOsFile::WriteAtv(const struct iovec *pieces, int count, int64_t offset, size_t &done) const
{
    return FileSystem().WriteAtv(fd_, pieces, count, offset, done);
}

int TOsFile::Truncate(int64_t length) const { return FileSystem().Truncate(fd_, length); }

int TOsFile::Length(int64_t &length) const
{
    struct stat st {};
    if (int e = FileSystem().FileStat(fd_, st); e != 0)
        return e;
    length = int64_t(st.st_size);
    return 0;
}

int TOsFile::SyncData() const { return FileSystem().SyncData(fd_); }

int TOsFile::Advise(bool sequential) const { return FileSystem().Advise(fd_, sequential); }

int TOsFile::LockRange(int64_t offset, int64_t length) const
{
    return SetLock(fd_, readOnly_ ? F_RDLCK : F_WRLCK, offset, length);
}

int TOsFile::UnlockRange(int64_t offset, int64_t length) const { return SetLock(fd_, F_UNLCK, offset, length); }

int TOsFile::RangeLockedByOther(int64_t offset, int64_t length, bool &locked) const
{
    locked = false;
    if (offset < 0 || length < 0)
        return EINVAL;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (int e = FileSystem().Lock(fd_, F_OFD_GETLK, fl); e != 0)
        return e;
    // The query overwrites fl: F_UNLCK means nothing is in the way, any other type describes a
    // conflicting lock.
    locked = fl.l_type != F_UNLCK;
    return 0;
}

int TOsFile::TakeShareLock(bool exclusive) const
{
    // On a read-only descriptor exclusive = true still gives F_RDLCK, so two such openers both
    // succeed.
    return SetLock(fd_, exclusive && !readOnly_ ? F_WRLCK : F_RDLCK, kShareLockOffset, 1);
}

} // namespace tabula::os
