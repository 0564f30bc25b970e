#pragma once
// The thin seam between the file layer and POSIX. Every system call the
// storage layer makes on a file goes through here, so the Windows-shaped
// semantics the table formats expect (share modes, LockFile-style byte-range
// locks, the read-only attribute) are mapped in one place. The calls
// themselves reach the installed file system (FileSystem.h), which tests can
// replace by one that breaks.
//
// All functions return 0 or an errno value; nothing here raises.
//
// Share modes: an exclusive open must keep every other opener out and a
// shared open must keep exclusive openers out, also between processes. This is
// an open-file-description lock on one byte past every engine lock region:
//
//   0x7A0A1EFF ........ 0x7FFFFFFF | 0x80000000 | 0x80000001 |
//   engine locks: records, readers,  |  (unused)  | share byte |
//   writer range, table write byte   |            |            |
//
// exclusive = write lock on the share byte, shared = read lock.
// A descriptor opened read-only cannot take write locks, so on such a
// descriptor every lock (share byte and engine ranges alike) is taken as a read
// lock: it still conflicts with any writer, and two read-only users of a file
// nobody can write have nothing to protect from each other.

#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

namespace tabula::os {

inline constexpr int64_t kShareLockOffset = 0x80000001LL;

struct TOsOpenFlags {
    bool ReadOnly = false;     // O_RDONLY instead of O_RDWR
    bool WriteThrough = false; // O_DSYNC
    bool Sequential = false;   // fadvise sequential, else random
};

// An owned file descriptor. Closing drops every OFD lock taken through it.
class TOsFile {
public:
    TOsFile() = default;
    ~TOsFile();
    TOsFile(TOsFile &&other) noexcept;
    TOsFile &operator=(TOsFile &&other) noexcept;
    TOsFile(const TOsFile &) = delete;
    TOsFile &operator=(const TOsFile &) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    bool ReadOnly() const { return readOnly_; }
    // Closes now; returns 0 or errno of close().
    int Close();

    // Opens an existing file. The path is taken as given (see FindFileNoCase).
    int OpenExisting(const std::string &path, const TOsOpenFlags &flags);
    // Opens the file for reading and writing, creating it when missing. It is
    // NOT truncated here: the caller takes the share lock first and then
    // truncates, so a file another process holds open is never cut.
    int Create(const std::string &path, const TOsOpenFlags &flags);

    // Positioned transfers; they loop over partial transfers, so done < count
    // only at end of file (read) or on error (the error is returned).
    int ReadAt(void *buffer, size_t count, int64_t offset, size_t &done) const;
    int WriteAt(const void *buffer, size_t count, int64_t offset, size_t &done) const;
    // The pieces one after another from offset on, in one call where the
    // system allows it (see TOsFileSystem::WriteAtv).
    int WriteAtv(const struct iovec *pieces, int count, int64_t offset, size_t &done) const;
    int Truncate(int64_t length) const;
    int Length(int64_t &length) const;
    int SyncData() const;
    int Advise(bool sequential) const;

    // Non-blocking byte-range locks (F_OFD_SETLK). A conflict is EAGAIN.
    // Offsets beyond the end of the file are fine.
    int LockRange(int64_t offset, int64_t length) const;
    int UnlockRange(int64_t offset, int64_t length) const;
    // True when another open file description holds a lock that would
    // conflict with a write lock on the range (F_OFD_GETLK).
    int RangeLockedByOther(int64_t offset, int64_t length, bool &locked) const;

    // The share-mode lock described above. A conflict is EAGAIN.
    int TakeShareLock(bool exclusive) const;

private:
    int fd_ = -1;
    bool readOnly_ = false;
};

} // namespace tabula::os
