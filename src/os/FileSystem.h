#pragma once
// The one place where the engine's file operations meet the operating system.
// `TOsFile` and the path functions call the installed file system for every
// system call they make on a file, so a test can put a file system in place
// that fails chosen writes or syncs, or loses unsynced data as a power cut
// would, while everything above runs unchanged.
//
// Every operation returns 0 or an errno value; nothing here raises. Transfers
// loop over partial transfers themselves: done < count only at end of file
// (read) or together with an error.
//
// The process starts with the POSIX file system installed. Installing another
// one is meant for tests and is done with `TScopedFileSystem` while no other
// thread is inside the seam; the installed object must outlive every call that
// may reach it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

struct flock;

namespace tabula::os {

class TOsFileSystem {
public:
    virtual ~TOsFileSystem() = default;

    // open(2) with the given O_ flags and creation mode; fd is set on success.
    virtual int Open(const std::string &path, int flags, mode_t mode, int &fd) = 0;
    virtual int Close(int fd) = 0;

    virtual int ReadAt(int fd, void *buffer, size_t count, int64_t offset, size_t &done) = 0;
    virtual int WriteAt(int fd, const void *buffer, size_t count, int64_t offset, size_t &done) = 0;
    // The pieces one after another from offset on, as one write (pwritev):
    // the system then sees one large transfer, and its page cache keeps the
    // file in pieces as large. By default one WriteAt per piece, stopping at
    // the first that fails or falls short.
    virtual int WriteAtv(int fd, const struct iovec *pieces, int count, int64_t offset, size_t &done);
    // Sets the file's length (ftruncate).
    virtual int Truncate(int fd, int64_t length) = 0;
    // fstat(2), without the times (they stay zero in the system's one): a
    // file whose times were asked for gets a fine-grained time stamped at
    // its next write, which dirties its inode, and a table's saves, which
    // ask for their files' sizes, then had each sync of the log write a
    // block of inodes as well, a second write before the flush.
    virtual int FileStat(int fd, struct stat &st) = 0;
    virtual int SyncData(int fd) = 0;
    virtual int Advise(int fd, bool sequential) = 0;
    // fcntl(fd, cmd, &lock) for the open-file-description lock commands.
    virtual int Lock(int fd, int cmd, struct flock &lock) = 0;

    // stat(2), or lstat(2) when followLinks is false; the times left out as
    // for FileStat.
    virtual int PathStat(const std::string &path, bool followLinks, struct stat &st) = 0;
    // The names in a directory, "." and ".." included.
    virtual int ListDirectory(const std::string &dir, std::vector<std::string> &names) = 0;
    // Renames without replacing an existing target (EEXIST).
    virtual int RenameNoReplace(const std::string &from, const std::string &to) = 0;
    virtual int Unlink(const std::string &path) = 0;
    // Makes the directory's entries (files created, renamed, removed) durable.
    virtual int SyncDirectory(const std::string &dir) = 0;
};

// The real system calls; the process default.
TOsFileSystem &PosixFileSystem();

namespace detail {
extern std::atomic<TOsFileSystem *> installedFileSystem;
extern TOsFileSystem *const posixFileSystemAddress;
} // namespace detail

// Whether the real system calls are the installed file system: a test's
// file system must see every read itself. Inline, for reads that ask it
// each time.
inline bool PosixFileSystemInstalled()
{
    return detail::installedFileSystem.load(std::memory_order_acquire) == detail::posixFileSystemAddress;
}

// The file system the seam calls now. Inline so that a transfer costs one
// atomic load and one virtual call.
inline TOsFileSystem &FileSystem() { return *detail::installedFileSystem.load(std::memory_order_acquire); }

// Installs a file system for its lifetime and restores the previous one.
class TScopedFileSystem {
public:
    explicit TScopedFileSystem(TOsFileSystem &fs);
    ~TScopedFileSystem();
    TScopedFileSystem(const TScopedFileSystem &) = delete;
    TScopedFileSystem &operator=(const TScopedFileSystem &) = delete;

private:
    TOsFileSystem *previous_;
};

} // namespace tabula::os
