#include "os/OsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tabula::os {

namespace {

int OpenFlags(const TOsOpenFlags &flags, bool create)
{
    int f = O_CLOEXEC | (create ? O_RDWR | O_CREAT : flags.ReadOnly ? O_RDONLY : O_RDWR);
    if (flags.WriteThrough)
        f |= O_DSYNC;
    return f;
}

// OFD locks need l_pid 0; the range is refused when it does not fit off_t.
int SetLock(int fd, short type, int64_t offset, int64_t length)
{
    if (offset < 0 || length < 0)
        return EINVAL;
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
        return errno == EACCES ? EAGAIN : errno;
    return 0;
}

} // namespace

TOsFile::~TOsFile() { Close(); }

TOsFile::TOsFile(TOsFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readOnly_(other.readOnly_)
{
}

TOsFile &TOsFile::operator=(TOsFile &&other) noexcept
{
    if (this != &other) {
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
    int rc = ::close(fd_);
    fd_ = -1;
    // close() may report EINTR after the descriptor is gone already: nothing to retry.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

int TOsFile::OpenExisting(const std::string &path, const TOsOpenFlags &flags)
{
    Close();
    int fd = ::open(path.c_str(), OpenFlags(flags, false));
    // A directory is refused the way the platform refuses to open one as a file.
    if (fd < 0)
        return errno == EISDIR ? EACCES : errno;
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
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
    int fd = ::open(path.c_str(), OpenFlags(flags, true), 0666);
    if (fd < 0)
        return errno == EISDIR ? EACCES : errno;
    fd_ = fd;
    readOnly_ = false;
    Advise(flags.Sequential);
    return 0;
}

int TOsFile::ReadAt(void *buffer, size_t count, int64_t offset, size_t &done) const
{
    done = 0;
    if (offset < 0)
        return EINVAL;
    auto *p = static_cast<char *>(buffer);
    while (done < count) {
        ssize_t n = ::pread(fd_, p + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return 0;
}

int TOsFile::WriteAt(const void *buffer, size_t count, int64_t offset, size_t &done) const
{
    done = 0;
    if (offset < 0)
        return EINVAL;
    auto *p = static_cast<const char *>(buffer);
    while (done < count) {
        ssize_t n = ::pwrite(fd_, p + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

int TOsFile::Truncate(int64_t length) const
{
    if (length < 0)
        return EINVAL;
    while (::ftruncate(fd_, off_t(length)) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int TOsFile::Length(int64_t &length) const
{
    struct stat st{};
    if (fstat(fd_, &st) != 0)
        return errno;
    length = int64_t(st.st_size);
    return 0;
}

int TOsFile::SyncData() const { return ::fdatasync(fd_) == 0 ? 0 : errno; }

int TOsFile::Advise(bool sequential) const
{
    return ::posix_fadvise(fd_, 0, 0, sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
}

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
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (fcntl(fd_, F_OFD_GETLK, &fl) != 0)
        return errno;
    locked = fl.l_type != F_UNLCK;
    return 0;
}

int TOsFile::TakeShareLock(bool exclusive) const
{
    return SetLock(fd_, exclusive && !readOnly_ ? F_WRLCK : F_RDLCK, kShareLockOffset, 1);
}

} // namespace tabula::os
