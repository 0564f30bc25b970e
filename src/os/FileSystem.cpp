/*
 * Carries out file operations through Linux system calls and keeps the process-wide pointer to the
 * file system in use. Results come back through reference parameters, while the return value is 0
 * or an errno number, so callers need not look at errno. The POSIX implementation is one static
 * object that is installed from the start. A scope object can swap another implementation in and
 * put the earlier one back when it ends. An implementation without its own gathered write inherits
 * one built on its WriteAt.
 */
#include "os/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tabula::os {

namespace {

// statx(2) asked for everything of fstat's but the times, filled into a
// struct stat whose times stay zero.
int StatWithoutTimes(int dirfd, const char *path, int flags, struct stat &st)
{
    struct statx x {};
    constexpr unsigned kMask =
        STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE | STATX_BLOCKS;
    if (::statx(dirfd, path, flags, kMask, &x) != 0) {
        if (errno != ENOSYS)
            return errno;
        // Reached when the kernel has no statx. An empty path means that dirfd is itself the file
        // to examine.
        const int rc = *path ? ::fstatat(dirfd, path, &st, flags) : ::fstat(dirfd, &st);
        return rc == 0 ? 0 : errno;
    }
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = ino_t(x.stx_ino);
    st.st_mode = mode_t(x.stx_mode);
    st.st_nlink = nlink_t(x.stx_nlink);
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = off_t(x.stx_size);
    st.st_blksize = blksize_t(x.stx_blksize);
    st.st_blocks = blkcnt_t(x.stx_blocks);
    return 0;
}

// Holds no data members, so the one static instance can serve every caller.
class TPosixFileSystem final : public TOsFileSystem {
public:
    int Open(const std::string &path, int flags, mode_t mode, int &fd) override
    {
        int f;
        do {
            f = ::open(path.c_str(), flags, mode);
        } while (f < 0 && errno == EINTR);
        if (f < 0)
            return errno;
        // Set on success alone; after a failure the caller's fd keeps its old value.
        fd = f;
        return 0;
    }

    int Close(int fd) override
    {
        // close() may report EINTR after the descriptor is gone already:
        // nothing to retry.
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

    // Reaching the end of the file is not an error: reading 64 bytes at offset 80 of a 100-byte
    // file returns 0 with done at 20. Callers must therefore compare done with count. After an
    // error, done still counts the bytes that arrived before it.
    int ReadAt(int fd, void *buffer, size_t count, int64_t offset, size_t &done) override
    {
        done = 0;
        if (offset < 0)
            return EINVAL;
        auto *p = static_cast<char *>(buffer);
        while (done < count) {
            ssize_t n = ::pread(fd, p + done, count - done, off_t(offset + int64_t(done)));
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

    int WriteAt(int fd, const void *buffer, size_t count, int64_t offset, size_t &done) override
    {
        done = 0;
        if (offset < 0)
            return EINVAL;
        auto *p = static_cast<const char *>(buffer);
        while (done < count) {
            ssize_t n = ::pwrite(fd, p + done, count - done, off_t(offset + int64_t(done)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            // No progress and no error would repeat this loop forever, so it ends as an I/O error.
            if (n == 0)
                return EIO;
            done += size_t(n);
        }
        return 0;
    }

    // Returns 0 once every piece is written. With pieces of 10, 0 and 20 bytes and a first call
    // that writes 15, the first two are passed with 5 left over; WriteAt then puts the last 15
    // bytes of the third at offset + 15, and done ends at 30.
    int WriteAtv(int fd, const struct iovec *pieces, int count, int64_t offset, size_t &done) override
    {
        done = 0;
        if (offset < 0 || count < 0)
            return EINVAL;
        int at = 0;
        while (true) {
            // Empty pieces are passed over first, so that a zero result from pwritev below means a
            // stalled write and not that there was nothing to write.
            while (at < count && pieces[at].iov_len == 0)
                ++at;
            if (at == count)
                return 0;
            // The system refuses more than IOV_MAX pieces in one call; further ones wait for the
            // next round.
            ssize_t n = ::pwritev(fd, pieces + at, std::min(count - at, IOV_MAX), off_t(offset + int64_t(done)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return EIO;
            done += size_t(n);
            size_t left = size_t(n);
            while (at < count && left >= pieces[at].iov_len)
                left -= pieces[at++].iov_len;
            if (left > 0) {
                // A piece written in part: its rest alone, then on.
                size_t more = 0;
                const int e = WriteAt(fd, static_cast<const char *>(pieces[at].iov_base) + left,
                                      pieces[at].iov_len - left, offset + int64_t(done), more);
                // Added before the error check, so done also counts what a failed WriteAt managed
                // to write.
                done += more;
                if (e != 0)
                    return e;
                ++at;
            }
        }
    }

    int Truncate(int fd, int64_t length) override
    {
        if (length < 0)
            return EINVAL;
        while (::ftruncate(fd, off_t(length)) != 0) {
            if (errno != EINTR)
                return errno;
        }
        return 0;
    }

    int FileStat(int fd, struct stat &st) override { return StatWithoutTimes(fd, "", AT_EMPTY_PATH, st); }

    int SyncData(int fd) override { return ::fdatasync(fd) == 0 ? 0 : errno; }

    int Advise(int fd, bool sequential) override
    {
        // posix_fadvise returns the error number itself and leaves errno alone. Offset 0 with
        // length 0 covers the whole file.
        return ::posix_fadvise(fd, 0, 0, sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    }

    int Lock(int fd, int cmd, struct flock &lock) override { return ::fcntl(fd, cmd, &lock) == 0 ? 0 : errno; }

    int PathStat(const std::string &path, bool followLinks, struct stat &st) override
    {
        return StatWithoutTimes(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, st);
    }

    int ListDirectory(const std::string &dir, std::vector<std::string> &names) override
    {
        names.clear();
        struct TCloseDir {
            void operator()(DIR *d) const { ::closedir(d); }
        };
        std::unique_ptr<DIR, TCloseDir> d(::opendir(dir.c_str()));
        if (!d)
            return errno;
        // The names come in the directory's own order and include "." and ".." where the system
        // reports them.
        while (dirent *e = ::readdir(d.get()))
            names.emplace_back(e->d_name);
        return 0;
    }

    int RenameNoReplace(const std::string &from, const std::string &to) override
    {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without RENAME_NOREPLACE: a hard link refuses an
        // existing target just the same.
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno;
        // Until this succeeds the file has both names. If it fails, the new name is removed again,
        // and the error is saved first because that second unlink may overwrite errno.
        if (::unlink(from.c_str()) != 0) {
            int e = errno;
            ::unlink(to.c_str());
            return e;
        }
        return 0;
    }

    int Unlink(const std::string &path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

    int SyncDirectory(const std::string &dir) override
    {
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        // The result is taken before close, which could change errno.
        int rc = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        return rc;
    }
};

TPosixFileSystem posixFileSystem;

} // namespace

int TOsFileSystem::WriteAtv(int fd, const struct iovec *pieces, int count, int64_t offset, size_t &done)
{
    done = 0;
    if (count < 0)
        return EINVAL;
    for (int i = 0; i < count; ++i) {
        size_t n = 0;
        const int e = WriteAt(fd, pieces[i].iov_base, pieces[i].iov_len, offset + int64_t(done), n);
        done += n;
        if (e != 0)
            return e;
        // A short piece must stop the write: the next offset follows from done, so the next piece
        // would land too early in the file.
        if (n != pieces[i].iov_len)
            return EIO;
    }
    return 0;
}

// Constant-initialised (the address of a static object), so the seam works
// during the static initialisation of other units as well.
std::atomic<TOsFileSystem *> detail::installedFileSystem{&posixFileSystem};

TOsFileSystem *const detail::posixFileSystemAddress = &posixFileSystem;

TOsFileSystem &PosixFileSystem() { return posixFileSystem; }

TScopedFileSystem::TScopedFileSystem(TOsFileSystem &fs)
    : previous_(detail::installedFileSystem.exchange(&fs, std::memory_order_acq_rel))
{}

// Nested scopes must end in reverse order, since each puts back the pointer it found; ending the
// outer one first would let the inner one reinstall the outer's file system afterwards.
TScopedFileSystem::~TScopedFileSystem() { detail::installedFileSystem.store(previous_, std::memory_order_release); }

} // namespace tabula::os
