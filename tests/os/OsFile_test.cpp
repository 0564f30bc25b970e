/*
 * Checks TOsFile: opening, reads and writes at given offsets, range locks and the share lock.
 * Calls return 0 or an errno value and hand their results back through reference parameters. Most
 * lock cases use two objects in one process; a child process is used where the lock has to end
 * with its holder.
 */
#include <cerrno>
#include <fcntl.h>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/ChildProcess.h"
#include "os/OsFile.h"

namespace {

using namespace tabula::os;

TEST(OsFileTest, CreateDoesNotTruncateUntilAsked)
{
    // Truncation waits for the share lock, so the creator must do it itself.
    TempDir dir;
    std::string path = dir.File("t.DAT");
    TOsFile f;
    ASSERT_EQ(f.Create(path, {}), 0);
    size_t done = 0;
    ASSERT_EQ(f.WriteAt("abcdef", 6, 0, done), 0);
    ASSERT_EQ(f.Close(), 0);
    ASSERT_EQ(f.Create(path, {}), 0);
    // Starts at a value no file length can have, so a call that leaves it unset is noticed.
    int64_t len = -1;
    ASSERT_EQ(f.Length(len), 0);
    EXPECT_EQ(len, 6);
    ASSERT_EQ(f.Truncate(2), 0);
    char buf[8] = {};
    // Asks for 8 bytes of a 2-byte file: the short read succeeds, and done tells how much of buf
    // is valid.
    ASSERT_EQ(f.ReadAt(buf, sizeof buf, 0, done), 0);
    EXPECT_EQ(std::string(buf, done), "ab");
}

TEST(OsFileTest, OpenFlagsReachTheDescriptor)
{
    TempDir dir;
    std::string path = dir.File("f.DAT");
    TOsFile f;
    EXPECT_EQ(f.OpenExisting(path, {}), ENOENT);
    // The second option asks for synchronous writes (O_DSYNC); the first, used below, opens for
    // reading only.
    ASSERT_EQ(f.Create(path, {false, true, false}), 0);
    EXPECT_TRUE(fcntl(f.Fd(), F_GETFL) & O_DSYNC);
    EXPECT_EQ(fcntl(f.Fd(), F_GETFL) & O_ACCMODE, O_RDWR);
    f.Close();
    ASSERT_EQ(f.OpenExisting(path, {true, false, true}), 0);
    EXPECT_EQ(fcntl(f.Fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_FALSE(fcntl(f.Fd(), F_GETFL) & O_DSYNC);
    EXPECT_TRUE(fcntl(f.Fd(), F_GETFD) & FD_CLOEXEC);
    // The system itself reports EISDIR when a directory is opened for writing; callers of
    // OpenExisting get EACCES.
    EXPECT_EQ(f.OpenExisting(dir.Path(), {}), EACCES) << "a directory is not a table file";
}

TEST(OsFileTest, ReadsAtEndOfFileComeBackShort)
{
    TempDir dir;
    TOsFile f;
    ASSERT_EQ(f.Create(dir.File("r"), {}), 0);
    size_t done = 0;
    ASSERT_EQ(f.WriteAt("12345", 5, 0, done), 0);
    char buf[10];
    // Only the bytes at offsets 3 and 4 are left, so done is 2. Reaching the end is not an error,
    // nor is starting beyond it.
    ASSERT_EQ(f.ReadAt(buf, 10, 3, done), 0);
    EXPECT_EQ(done, 2u);
    ASSERT_EQ(f.ReadAt(buf, 10, 50, done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.ReadAt(buf, 1, -1, done), EINVAL);
}

// Locks of two descriptors of one process behave like locks of two processes
// (open file description locks), which lets these cases run without a fork.
TEST(OsFileTest, LocksBelongToTheOpenFileDescription)
{
    TempDir dir;
    std::string path = dir.File("l.DAT");
    TOsFile a, b;
    ASSERT_EQ(a.Create(path, {}), 0);
    ASSERT_EQ(b.OpenExisting(path, {}), 0);
    ASSERT_EQ(a.LockRange(0x7FFFFFFE, 1), 0) << "locks far beyond the end of the file are fine";
    EXPECT_EQ(b.LockRange(0x7FFFFFFE, 1), EAGAIN);
    EXPECT_EQ(a.LockRange(0x7FFFFFFE, 1), 0) << "the same description never conflicts with itself";
    bool locked = false;
    // The range starts at 0x7FFF0000 and is 0xFFFF long, so its last byte is 0x7FFFFFFE, the one a
    // holds.
    ASSERT_EQ(b.RangeLockedByOther(0x7FFF0000, 0xFFFF, locked), 0);
    EXPECT_TRUE(locked);
    ASSERT_EQ(a.UnlockRange(0x7FFFFFFE, 1), 0);
    EXPECT_EQ(b.LockRange(0x7FFFFFFE, 1), 0);
    EXPECT_EQ(a.LockRange(-1, 1), EINVAL);
}

TEST(OsFileTest, ShareLockKeepsExclusiveAndSharedApart)
{
    TempDir dir;
    std::string path = dir.File("s.DAT");
    {
        TOsFile c;
        ASSERT_EQ(c.Create(path, {}), 0);
    }
    struct Case {
        bool firstExclusive, secondExclusive, secondReadOnly;
        int expected;
    };
    const Case cases[] = {
        {false, false, false, 0},
        {false, true, false, EAGAIN},
        {true, false, false, EAGAIN},
        {true, true, false, EAGAIN},
        {false, false, true, 0},
        {true, false, true, EAGAIN},
        {true, true, true, EAGAIN},
        // Read-only descriptors can only take read locks, so an exclusive
        // read-only open shares with other readers: none of them can write.
        {false, true, true, 0},
    };
    for (const Case &c : cases) {
        // Both are made anew for each case, so their locks end with the round. A lock left over
        // from an exclusive case would make the next shared one fail.
        TOsFile first, second;
        ASSERT_EQ(first.OpenExisting(path, {}), 0);
        ASSERT_EQ(first.TakeShareLock(c.firstExclusive), 0);
        ASSERT_EQ(second.OpenExisting(path, {c.secondReadOnly, false, false}), 0);
        EXPECT_EQ(second.TakeShareLock(c.secondExclusive), c.expected)
            << c.firstExclusive << c.secondExclusive << c.secondReadOnly;
    }
}

TEST(OsFileTest, ReadOnlyDescriptorLocksStillKeepWritersOut)
{
    // A descriptor opened for reading cannot hold write locks; its locks are
    // read locks, which still refuse a writer's lock.
    TempDir dir;
    std::string path = dir.File("ro.IDX");
    TOsFile w, r;
    ASSERT_EQ(w.Create(path, {}), 0);
    ASSERT_EQ(r.OpenExisting(path, {true, false, false}), 0);
    ASSERT_EQ(r.LockRange(0x7FFFFFF0, 1), 0);
    // The range covers 0x7FFFFFF0, where r holds its read lock, so one locked byte is enough to
    // refuse the whole range.
    EXPECT_EQ(w.LockRange(0x7FFF0000, 0xFFFF), EAGAIN);
    ASSERT_EQ(r.UnlockRange(0x7FFFFFF0, 1), 0);
    EXPECT_EQ(w.LockRange(0x7FFF0000, 0xFFFF), 0);
    // Now the roles are reversed: w holds a write lock over the range, which keeps out even a read
    // lock.
    EXPECT_EQ(r.LockRange(0x7FFFFFF0, 1), EAGAIN);
}

TEST(OsFileTest, ShareLockHeldByAnotherProcessAndReleasedByItsDeath)
{
    TempDir dir;
    std::string path = dir.File("p.DAT");
    {
        TOsFile c;
        ASSERT_EQ(c.Create(path, {}), 0);
    }
    // The function's return value becomes the exit status that Wait reports. If opening or locking
    // fails, the child returns 1 without sending its byte, so the parent does not go on as if the
    // lock were held.
    TChildProcess child([&](const TChildPipe &pipe) {
        TOsFile f;
        if (f.OpenExisting(path, {}) != 0 || f.TakeShareLock(true) != 0)
            return 1;
        // Sent only once the lock is held, so the parent's attempt cannot come too early.
        pipe.Send('L');
        pipe.Receive(); // dies holding the lock
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'L');
    TOsFile mine;
    ASSERT_EQ(mine.OpenExisting(path, {}), 0);
    // Even a shared request is refused, because the child's lock is exclusive.
    EXPECT_EQ(mine.TakeShareLock(false), EAGAIN);
    child.Send('D');
    // The wait has to come before the next attempt: until the child has ended, its lock may still
    // be in place.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(mine.TakeShareLock(false), 0);
}

} // namespace
