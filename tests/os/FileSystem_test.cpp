/*
 * Checks that file and path operations reach the system through one replaceable file system
 * object. A recording implementation forwards its calls to the POSIX one and counts them by name,
 * while TScopedFileSystem installs it for a scope and then restores the previous one. Other tests
 * compare the POSIX stat results with the system's own, check which paths a directory sync
 * accepts, and run vectored writes through both implementations.
 */
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/FileSystem.h"
#include "os/OsFile.h"
#include "os/OsPath.h"

namespace {

using namespace tabula::os;

// Passes everything to POSIX and notes which operations came through it.
class TRecordingFileSystem final : public TOsFileSystem {
public:
    // Keyed by the names passed to Note. Reading an absent key with operator[] inserts a zero, so
    // an operation that never came through shows up as a count of 0.
    std::map<std::string, int> Calls;

    int Open(const std::string &p, int f, mode_t m, int &fd) override { return Note("open", Base().Open(p, f, m, fd)); }
    int Close(int fd) override { return Note("close", Base().Close(fd)); }
    int ReadAt(int fd, void *b, size_t n, int64_t o, size_t &d) override
    {
        return Note("read", Base().ReadAt(fd, b, n, o, d));
    }
    int WriteAt(int fd, const void *b, size_t n, int64_t o, size_t &d) override
    {
        return Note("write", Base().WriteAt(fd, b, n, o, d));
    }
    int Truncate(int fd, int64_t l) override { return Note("truncate", Base().Truncate(fd, l)); }
    int FileStat(int fd, struct stat &st) override { return Note("fstat", Base().FileStat(fd, st)); }
    int SyncData(int fd) override { return Note("sync", Base().SyncData(fd)); }
    int Advise(int fd, bool s) override { return Note("advise", Base().Advise(fd, s)); }
    int Lock(int fd, int cmd, struct flock &l) override { return Note("lock", Base().Lock(fd, cmd, l)); }
    int PathStat(const std::string &p, bool f, struct stat &st) override
    {
        return Note("stat", Base().PathStat(p, f, st));
    }
    int ListDirectory(const std::string &d, std::vector<std::string> &n) override
    {
        return Note("list", Base().ListDirectory(d, n));
    }
    int RenameNoReplace(const std::string &a, const std::string &b) override
    {
        return Note("rename", Base().RenameNoReplace(a, b));
    }
    int Unlink(const std::string &p) override { return Note("unlink", Base().Unlink(p)); }
    int SyncDirectory(const std::string &d) override { return Note("syncdir", Base().SyncDirectory(d)); }

private:
    // Names the POSIX implementation directly. Asking FileSystem() would return this recorder
    // while it is installed, and each call would recurse without end.
    static TOsFileSystem &Base() { return PosixFileSystem(); }
    // The forwarded call has already run when its result arrives here, so failures are counted
    // too. The result goes back unchanged, and callers see the same error number as without the
    // recorder.
    int Note(const char *op, int rc)
    {
        ++Calls[op];
        return rc;
    }
};

TEST(FileSystemTest, EveryFileOperationGoesThroughTheInstalledFileSystem)
{
    TempDir dir;
    // Declared outside the inner scope because it must outlive its installation, and because its
    // counts are read after that scope ends.
    TRecordingFileSystem recorder;
    {
        TScopedFileSystem installed(recorder);
        EXPECT_EQ(&FileSystem(), &recorder);
        TOsFile f;
        ASSERT_EQ(f.Create(dir.File("a.DAT"), {}), 0);
        ASSERT_EQ(f.TakeShareLock(true), 0);
        size_t done = 0;
        ASSERT_EQ(f.WriteAt("abc", 3, 0, done), 0);
        char buf[3];
        ASSERT_EQ(f.ReadAt(buf, 3, 0, done), 0);
        ASSERT_EQ(f.Truncate(2), 0);
        int64_t length = 0;
        ASSERT_EQ(f.Length(length), 0);
        ASSERT_EQ(f.SyncData(), 0);
        bool locked = true;
        ASSERT_EQ(f.RangeLockedByOther(10, 1, locked), 0);
        ASSERT_EQ(f.Close(), 0);
        EXPECT_TRUE(PathExists(dir.File("a.DAT")));
        bool readOnly = true;
        ASSERT_EQ(IsReadOnlyFile(dir.File("a.DAT"), readOnly), 0);
        // The spelling differs from the name on disk, so an exact look-up is not enough and the
        // directory has to be listed.
        EXPECT_EQ(FindFileNoCase(dir.File("A.dat")), dir.File("a.DAT"));
        ASSERT_EQ(RenamePath(dir.File("a.DAT"), dir.File("b.DAT")), 0);
        ASSERT_EQ(SyncDirectory(dir.Path()), 0);
        ASSERT_EQ(DeletePath(dir.File("b.DAT")), 0);
    }
    EXPECT_EQ(&FileSystem(), &PosixFileSystem()) << "the previous file system is back";
    for (const char *op : {"open", "close", "read", "write", "truncate", "fstat", "sync", "advise", "lock", "stat",
                           "list", "rename", "unlink", "syncdir"})
        EXPECT_GT(recorder.Calls[op], 0) << op << " bypassed the seam";
}

TEST(FileSystemTest, InstallersNestAndRestoreInOrder)
{
    TRecordingFileSystem outer, inner;
    TScopedFileSystem a(outer);
    {
        TScopedFileSystem b(inner);
        EXPECT_EQ(&FileSystem(), &inner);
    }
    // The inner installer restores what it found, which is outer and not the POSIX file system.
    EXPECT_EQ(&FileSystem(), &outer);
}

TEST(FileSystemTest, StatsTellWhatTheSystemsStatTells)
{
    // The system's file system asks statx for less than fstat does; what it
    // fills in but the times must be what fstat, stat and lstat give.
    TempDir dir;
    TOsFile f;
    ASSERT_EQ(f.Create(dir.File("plain"), {}), 0);
    size_t done = 0;
    ASSERT_EQ(f.WriteAt("twelve bytes", 12, 0, done), 0);
    // The link tells the two modes apart: followed, it describes the 12-byte file; not followed,
    // the link itself.
    ASSERT_EQ(::symlink(dir.File("plain").c_str(), dir.File("link").c_str()), 0);
    auto same = [](const struct stat &a, const struct stat &b, const std::string &what) {
        EXPECT_EQ(a.st_dev, b.st_dev) << what;
        EXPECT_EQ(a.st_ino, b.st_ino) << what;
        EXPECT_EQ(a.st_mode, b.st_mode) << what;
        EXPECT_EQ(a.st_nlink, b.st_nlink) << what;
        EXPECT_EQ(a.st_uid, b.st_uid) << what;
        EXPECT_EQ(a.st_size, b.st_size) << what;
        EXPECT_EQ(a.st_blocks, b.st_blocks) << what;
    };
    struct stat ours {
    }, theirs{};
    ASSERT_EQ(PosixFileSystem().FileStat(f.Fd(), ours), 0);
    ASSERT_EQ(::fstat(f.Fd(), &theirs), 0);
    // A fixed value taken from the write above, so two structures that were both left zeroed could
    // not pass as equal.
    EXPECT_EQ(ours.st_size, 12);
    same(ours, theirs, "fstat");
    // The empty name adds nothing to the directory's path, so a directory is compared as well.
    for (const char *name : {"plain", "link", ""}) {
        for (bool follow : {true, false}) {
            const std::string path = dir.File(name);
            const std::string what = path + (follow ? " followed" : " not followed");
            ASSERT_EQ(PosixFileSystem().PathStat(path, follow, ours), 0) << what;
            ASSERT_EQ(follow ? ::stat(path.c_str(), &theirs) : ::lstat(path.c_str(), &theirs), 0) << what;
            same(ours, theirs, what);
        }
    }
    // Errors come back as the return value, so the test does not look at errno.
    EXPECT_EQ(PosixFileSystem().PathStat(dir.File("missing"), true, ours), ENOENT);
    EXPECT_EQ(PosixFileSystem().FileStat(-1, ours), EBADF);
}

TEST(FileSystemTest, DirectorySyncNeedsADirectory)
{
    TempDir dir;
    EXPECT_EQ(SyncDirectory(dir.Path()), 0);
    EXPECT_EQ(SyncDirectory(dir.File("missing")), ENOENT);
    TOsFile f;
    ASSERT_EQ(f.Create(dir.File("plain"), {}), 0);
    EXPECT_EQ(SyncDirectory(dir.File("plain")), ENOTDIR);
}

// A vectored write: the pieces one after another, empty ones and more
// pieces than one system call takes included, from an offset past the end
// (a hole of zeros before it); by the system's call and by the default of a
// file system that has only WriteAt.
TEST(FileSystemTest, AVectoredWritePutsItsPiecesOneAfterAnother)
{
    TempDir dir;
    std::vector<std::string> texts;
    // Every seventh piece, from index 3 on, is empty; the others hold 1 to 5 equal letters. Index
    // 3 gives "", index 4 gives "eeeee" and index 5 gives "f". Linux takes at most 1024 pieces in
    // one call, so 1500 need more than one.
    for (int i = 0; i < 1500; ++i)
        texts.push_back(i % 7 == 3 ? std::string() : std::string(size_t(1 + i % 5), char('a' + i % 26)));
    std::vector<iovec> pieces;
    // The 100 zeros are the hole that reading must show before the first piece.
    std::string want(100, '\0');
    for (std::string &t : texts) {
        // The pieces point into the strings, so texts must be complete before this loop: growing
        // it later could move them and leave the pointers dangling.
        pieces.push_back({t.data(), t.size()});
        want += t;
    }
    TRecordingFileSystem recorder;
    // The cast gives both list elements the same pointer type, which the braced list needs. The
    // recorder overrides no vectored write, so it runs the base class's default.
    for (TOsFileSystem *fs : {&PosixFileSystem(), static_cast<TOsFileSystem *>(&recorder)}) {
        TScopedFileSystem installed(*fs);
        TOsFile f;
        ASSERT_EQ(f.Create(dir.File("v.DAT"), {}), 0);
        // Create keeps existing content, so without this the second round would start with the
        // first round's file and could pass on its bytes.
        ASSERT_EQ(f.Truncate(0), 0);
        size_t done = 0;
        ASSERT_EQ(f.WriteAtv(pieces.data(), int(pieces.size()), 100, done), 0);
        // done counts the bytes of the pieces only, not the hole before them.
        EXPECT_EQ(done, want.size() - 100);
        // Ten bytes more than expected, so a file that came out too long gives a longer read and
        // fails the comparison.
        std::string got(want.size() + 10, '?');
        ASSERT_EQ(f.ReadAt(got.data(), got.size(), 0, done), 0);
        got.resize(done);
        EXPECT_TRUE(got == want) << (fs == &recorder ? "default" : "system");
    }
    // 214 of the 1500 pieces are empty, which leaves 1286 writes even if a default skips the empty
    // ones.
    EXPECT_GT(recorder.Calls["write"], 1000) << "the default writes piece by piece";
}

} // namespace
