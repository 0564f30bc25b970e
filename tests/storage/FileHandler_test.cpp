// The file handler on both kinds of file: transfers, cuts, copies, the
// read-only attribute, and what other processes see of its locks.

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/ChildProcess.h"
#include "os/FileSystem.h"
#include "storage/FileHandler.h"
#include "storage/FileList.h"
#include "storage/FileTestUtil.h"
#include "support/FaultFileSystem.h"

namespace {

using namespace tabula;
using filetest::CodeOf;
using filetest::Pattern;
using filetest::ReadAll;

// Runs each TEST_P twice, with the parameter true for memory files and false for disk files, so
// both kinds must give the same results and error codes.
class FileHandlerTest : public ::testing::TestWithParam<bool> {
protected:
    bool InMemory() const { return GetParam(); }
    std::string Name(const std::string &base) const
    {
        if (InMemory()) {
            // Memory files have no directory to keep them apart, so the test's name goes in front.
            // A parameterized test's name holds a slash, as in "Test/Memory", which is replaced so
            // that the file name has no path part.
            const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string n = std::string(info->name()) + "_" + base;
            for (char &c : n)
                c = c == '/' ? '_' : c;
            return n;
        }
        return dir_.File(base);
    }
    TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileHandlerTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Memory" : "Disk"; });

TEST_P(FileHandlerTest, ZeroLengthWriteLeavesExactlyThePosition)
{
    struct Case {
        int64_t size, cut;
    };
    // A zero-length write sets the file's length to the current position, whether that shrinks or
    // extends it. {100, 150} keeps 100 bytes and adds 50 zeros; {0, 70000} grows an empty file.
    const Case cases[] = {{100, 40}, {100, 0}, {100, 100}, {100, 150}, {0, 70000}};
    for (const Case &c : cases) {
        TFileHandler h(Name("Cut.DAT"), InMemory());
        h.CreateFile();
        auto data = Pattern(size_t(c.size));
        h.Write(data.data(), c.size);
        // Declared after h, so the lock is released before the handler is destroyed at the end of
        // each pass.
        TFileLockGuard guard(h);
        EXPECT_EQ(h.Seek(c.cut, soFromBeginning), c.cut);
        EXPECT_EQ(h.Write(nullptr, 0), 0);
        EXPECT_EQ(h.FileSize(), c.cut) << c.size << " cut at " << c.cut;
        auto all = ReadAll(h);
        for (int64_t i = 0; i < c.cut; ++i)
            ASSERT_EQ(all[size_t(i)], i < c.size ? data[size_t(i)] : 0) << "byte " << i;
    }
}

TEST_P(FileHandlerTest, BytesPastACutReadAsZeroWhenTheFileGrowsAgain)
{
    TFileHandler h(Name("Regrow.DAT"), InMemory());
    h.CreateFile();
    // The old content is 0xFF rather than zero, so bytes left over from before the cut cannot pass
    // for a cleared gap. After the cut to 10, the write at 50 makes the length 51 and leaves 10 to
    // 49 as the gap.
    std::vector<uint8_t> ones(100, 0xFF);
    h.Write(ones.data(), 100);
    h.Seek(10, soFromBeginning);
    h.Write(nullptr, 0);
    h.Seek(50, soFromBeginning);
    h.Write("z", 1);
    auto all = ReadAll(h);
    ASSERT_EQ(all.size(), 51u);
    for (size_t i = 10; i < 50; ++i)
        ASSERT_EQ(all[i], 0) << "byte " << i;
    EXPECT_EQ(all[50], 'z');
}

TEST_P(FileHandlerTest, ShortReadsFailUnlessAllowed)
{
    TFileHandler h(Name("Short.DAT"), InMemory());
    h.CreateFile();
    h.Write("0123456789", 10);
    char buf[16] = {};
    h.Seek(6, soFromBeginning);
    // Only 4 of the 8 bytes asked for remain after position 6, which is an error unless the caller
    // allows short reads.
    EXPECT_EQ(CodeOf([&] { h.Read(buf, 8); }), 9217);
    // The seek is repeated so that the next read does not depend on where the failed one left the
    // position.
    h.Seek(6, soFromBeginning);
    EXPECT_EQ(h.Read(buf, 8, true), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    // At the end of the file an allowed short read returns 0 and does not throw.
    EXPECT_EQ(h.Read(buf, 8, true), 0);
    h.Seek(-3, soFromEnd);
    EXPECT_EQ(h.Read(buf, 3), 3) << "a negative offset from the end lands before the end";
    EXPECT_EQ(std::string(buf, 3), "789");
    try {
        h.Seek(0, soFromBeginning);
        h.Read(buf, 11);
        FAIL() << "no error";
    } catch (const ETabulaEngineError &e) {
        EXPECT_EQ(e.ErrorEntry(0).Code, 9217);
        EXPECT_NE(std::string(e.what()).find("Short.DAT"), std::string::npos) << "the file names the table";
    }
}

TEST_P(FileHandlerTest, ClosedHandlerHasNothingToReadOrWrite)
{
    TFileHandler h(Name("Closed.DAT"), InMemory());
    char buf[4];
    // Allowing short reads does not help here: a closed handler is an error of its own, not an
    // empty read.
    EXPECT_EQ(CodeOf([&] { h.Read(buf, 4, true); }), 9217);
    EXPECT_EQ(CodeOf([&] { h.Write(buf, 4); }), 9218);
    // Seek, FileSize and the lock calls report a closed handler by 0 or false and do not throw, so
    // a caller has to look at the result.
    EXPECT_EQ(h.Seek(10, soFromBeginning), 0);
    EXPECT_EQ(h.FileSize(), 0);
    EXPECT_FALSE(h.LockRegion(0, 1));
    EXPECT_FALSE(h.UnlockRegion(0, 1));
    h.CopyToFile(Name("Nowhere.DAT"));
    EXPECT_FALSE(TFileHandler::FileExists(Name("Nowhere.DAT"), InMemory())) << "copy out needs an open file";
}

TEST_P(FileHandlerTest, CopiesMoveWholeContentsInChunks)
{
    // 200,000 bytes: three full 65,535-byte chunks and a short one.
    auto data = Pattern(200000, 3);
    TFileHandler src(Name("Src.IDX"), InMemory());
    src.CreateFile();
    src.Write(data.data(), int64_t(data.size()));
    // Copying out must start at the beginning wherever the position stands; the backup is compared
    // with the whole pattern, including the first 1234 bytes.
    src.Seek(1234, soFromBeginning);
    src.CopyToFile(Name("Src.IBK"));

    TFileHandler backup(Name("Src.IBK"), InMemory());
    backup.Open();
    EXPECT_EQ(ReadAll(backup), data);
    // The copy in below needs its source closed, since a source that is still open is refused with
    // 11013, as the end of this test shows.
    backup.Close();

    // Copy in lands at the target's current position.
    TFileHandler dst(Name("Dst.IDX"), InMemory());
    dst.CreateFile();
    dst.Write("head", 4);
    dst.CopyFromFile(Name("Src.IBK"));
    auto all = ReadAll(dst);
    // The position stood at 4 after "head", so the result is 200,004 bytes with the copy starting
    // at byte 4.
    ASSERT_EQ(all.size(), data.size() + 4);
    EXPECT_EQ(std::memcmp(all.data(), "head", 4), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + 4));
    EXPECT_EQ(TFileList::Instance().Find(Name("Src.IBK"), InMemory())->OpenCount(), 0) << "copy in closes its source";

    // A chunk-sized file ends with an empty read; a source in use is refused.
    TFileHandler exact(Name("Exact.DAT"), InMemory());
    exact.CreateFile();
    exact.Write(data.data(), 65535);
    exact.CopyToFile(Name("Exact.BAK"));
    TFileHandler copy(Name("Exact.BAK"), InMemory());
    copy.Open();
    EXPECT_EQ(copy.FileSize(), 65535);
    // The handler named copy still has Exact.BAK open, which is what makes this source count as in
    // use.
    EXPECT_EQ(CodeOf([&] { dst.CopyFromFile(Name("Exact.BAK")); }), 11013);
    EXPECT_EQ(CodeOf([&] { dst.CopyFromFile(Name("NoSuch.BAK")); }), 11010);
}

TEST_P(FileHandlerTest, FileSizeLeavesThePositionAlone)
{
    TFileHandler h(Name("Size.DAT"), InMemory());
    h.CreateFile();
    h.Write("abcdefgh", 8);
    h.Seek(3, soFromBeginning);
    EXPECT_EQ(h.FileSize(), 8);
    char c;
    // A FileSize that moved to the end to measure would make this read fail or return another byte
    // than number 3.
    h.Read(&c, 1);
    EXPECT_EQ(c, 'd');
}

// Disk only from here.

TEST(FileHandlerDiskTest, AnExclusiveFileKnowsItsLengthThroughWritesCutsAndAShortWrite)
{
    // The length of a file opened exclusively is kept, not asked for: after
    // each change it must be what the file system says, a write that failed
    // halfway included.
    TempDir dir;
    const std::string name = dir.File("Length.DAT");
    {
        // The file is made and closed beforehand, so that the handler under test gets its length
        // from an exclusive open and not from creating the file.
        TFileHandler create(name);
        create.CreateFile();
        create.Close();
    }
    faultfs::TFaultFileSystem fs;
    // The order of declarations matters on the way out: h is destroyed first, then this object,
    // and last the fs it refers to.
    os::TScopedFileSystem installed(fs);
    TFileHandler h(name);
    h.SetExclusive(true);
    h.Open();
    // Asks the system by path, apart from the handler, so a wrong kept length cannot agree with
    // itself.
    auto onDisk = [&name] {
        struct stat st {};
        EXPECT_EQ(::stat(name.c_str(), &st), 0);
        return int64_t(st.st_size);
    };
    const std::string bytes(5000, 'x');
    struct TStep {
        const char *what;
        int64_t offset;
        int64_t count; // 0: a cut at offset
        bool shortWrite;
    };
    // Each step starts from the length the one before left: 4000, then 6000 + 100 = 6100, still
    // 6100 after the write inside, then 3000 after the cut. How far the short write gets is not
    // assumed, which is why lengths are compared with the disk and not with fixed numbers.
    for (const TStep &step : {TStep{"first write", 0, 4000, false}, TStep{"past the end", 6000, 100, false},
                              TStep{"inside", 10, 500, false}, TStep{"cut", 3000, 0, false},
                              TStep{"short write past the end", 2000, 4000, true}, TStep{"cut to 0", 0, 0, false},
                              TStep{"after the cut", 0, 700, false}}) {
        EXPECT_EQ(h.FileSize(), onDisk()) << "before: " << step.what;
        if (step.shortWrite)
            fs.FailWrite(1, faultfs::TWriteFault::ShortWrite);
        // Held over the seek and the write, because the write, or the cut, happens at the position
        // the seek has set.
        TFileLockGuard guard(h);
        h.Seek(step.offset, soFromBeginning);
        if (step.shortWrite)
            EXPECT_EQ(CodeOf([&] { h.Write(bytes.data(), step.count); }), 9218) << step.what;
        else
            h.Write(bytes.data(), step.count);
        // Ends the fault before the checks, so that it cannot reach a later step.
        fs.Disarm();
        EXPECT_EQ(h.FileSize(), onDisk()) << step.what;
        // Seeking from the end relies on the same length, so it is checked as well. After the cut
        // to 0 the expected result is -1, and the next step sets its own position first.
        EXPECT_EQ(h.Seek(-1, soFromEnd), onDisk() - 1) << step.what;
    }
}

TEST(FileHandlerDiskTest, ReadOnlyAttributeForcesReadOnlyOpen)
{
    TempDir dir;
    std::string path = dir.File("Ro.DAT");
    {
        TFileHandler h(path);
        h.CreateFile();
        h.Write("content", 7);
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    for (bool exclusive : {false, true}) {
        TFileHandler h(path);
        h.SetExclusive(exclusive);
        // Open returns true when the file could be opened for reading only. Root may write to a
        // 0444 file, so trying to open it for writing would not reveal the attribute.
        EXPECT_TRUE(h.Open()) << "even under root the attribute is honoured";
        EXPECT_TRUE(h.ForcedReadOnly());
        // Looks at the descriptor's real access mode, as the handler's own flag could be set while
        // the file is open for writing.
        EXPECT_EQ(fcntl(filetest::DescriptorOf(h), F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(ReadAll(h).size(), 7u);
        EXPECT_EQ(CodeOf([&] { h.Write("x", 1); }), 9218);
        // The refused write must leave the 7 bytes as they were.
        EXPECT_EQ(ReadAll(h).size(), 7u);
        EXPECT_TRUE(h.LockRegion(0x7FFFFFF0, 1)) << "readers still lock on a read-only descriptor";
    }
    TFileHandler over(path);
    EXPECT_EQ(CodeOf([&] { over.CreateFile(); }), 11013) << "a read-only file is not overwritten";
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    TFileHandler again(path);
    EXPECT_FALSE(again.Open()) << "the attribute is read afresh at the next first open";
    EXPECT_EQ(fcntl(filetest::DescriptorOf(again), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST(FileHandlerDiskTest, LockGuardKeepsSeekAndTransferTogether)
{
    // Two handlers of one disk file share its one position; two threads each
    // read their own block many times. Without the lock one thread's seek
    // lands between the other's seek and read.
    TempDir dir;
    std::string name = dir.File("Threads.DAT");
    TFileHandler a(name);
    a.CreateFile();
    auto block0 = Pattern(4096, 10), block1 = Pattern(4096, 99);
    a.Write(block0.data(), 4096);
    a.Write(block1.data(), 4096);
    // A created file is held exclusively, so it has to be closed before two shared handlers can
    // open it.
    a.Close();
    TFileHandler h0(name), h1(name);
    h0.Open();
    h1.Open();
    std::atomic<int> wrong{0};
    auto reader = [&](TFileHandler &h, int64_t offset, const std::vector<uint8_t> &expect) {
        std::vector<uint8_t> buf(4096);
        for (int i = 0; i < 500; ++i) {
            // Taken anew on each pass, which lets the threads alternate and gives a missing lock
            // 500 chances per thread to show.
            TFileLockGuard guard(h);
            h.Seek(offset, soFromBeginning);
            // Adds 1 for a short read or for bytes of the other thread's block. The count is
            // atomic because both threads add to it, and it is read after both have been joined.
            wrong += h.Read(buf.data(), 4096, true) != 4096 || buf != expect;
        }
    };
    std::thread t0(reader, std::ref(h0), 0, std::cref(block0));
    std::thread t1(reader, std::ref(h1), 4096, std::cref(block1));
    t0.join();
    t1.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FileHandlerDiskTest, WriteThroughOpensWithSynchronousWrites)
{
    TempDir dir;
    TFileHandler h(dir.File("Wt.DAT"));
    h.SetWriteThrough(true);
    h.CreateFile();
    EXPECT_TRUE(fcntl(filetest::DescriptorOf(h), F_GETFL) & O_DSYNC);
    h.Write("abc", 3);
    h.FlushToDisk();
    h.Close();
    TFileHandler plain(dir.File("Wt.DAT"));
    plain.Open();
    // Write-through belongs to the opening handler and not to the file: the same file opened
    // without it gets a descriptor without O_DSYNC.
    EXPECT_FALSE(fcntl(filetest::DescriptorOf(plain), F_GETFL) & O_DSYNC);
}

TEST(FileHandlerDiskTest, ShareModesHoldBetweenProcesses)
{
    struct Case {
        bool child, parent;
        uint16_t expected;
    };
    // Only two shared opens can stand side by side; one exclusive side is enough to refuse the
    // second open, whichever side it is.
    const Case cases[] = {{false, false, 0}, {false, true, 11013}, {true, false, 11013}, {true, true, 11013}};
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.File("Proc.DAT");
        {
            TFileHandler make(path);
            make.CreateFile();
            make.Write("keep", 4);
        }
        // The child opens first: the parent's registry then has no open
        // entry, so only the system's locks can refuse the parent.
        TChildProcess child([&](const TChildPipe &pipe) {
            TFileHandler h(path);
            h.SetExclusive(c.child);
            h.Open();
            // Reports that the file is open, then waits for the parent's 'Q', so the file stays
            // open during all of the parent's attempts.
            pipe.Send('O');
            pipe.Receive();
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'O');
        TFileHandler h(path);
        h.SetExclusive(c.parent);
        EXPECT_EQ(CodeOf([&] { h.Open(); }), c.expected) << "child " << c.child << " parent " << c.parent;
        // Creating needs the file exclusively, so it is refused in all four cases, even when the
        // child has only a shared open.
        EXPECT_EQ(CodeOf([&] { TFileHandler(path).CreateFile(); }), 11013);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 4) << "a refused create must not cut the file";
        child.Send('Q');
        EXPECT_EQ(child.Wait(), 0);
        // The handler is open here only in the case where both sides share; closing first lets one
        // path serve all four cases.
        h.Close();
        h.Open();
        EXPECT_TRUE(h.IsOpen()) << "free once the child is gone";
    }
}

TEST(FileHandlerDiskTest, ByteRangeLocksHoldBetweenProcesses)
{
    struct Case {
        int64_t held, heldLength, probe, probeLength;
        bool refused;
    };
    // The child holds the first region and the parent tries the second. The region at 0x7FFF0000
    // with length 0xFFFF ends with byte 0x7FFFFFFE, so that byte collides, while 0x7FFFFFFF lies
    // just past the end and stays free.
    const Case cases[] = {
        {0x7FFFFFFE, 1, 0x7FFFFFFE, 1, true},      // record 0 byte / reader slot 1
        {0x7FFFFFFE, 1, 0x7FFF0000, 0xFFFF, true}, // a reader keeps the writer out
        {0x7FFF0000, 0xFFFF, 0x7FFFFFFE, 1, true}, // the writer keeps readers out
        {0x7FFF0000, 0xFFFF, 0x7FFF0000, 1, true},
        {0x7FFF0000, 0xFFFF, 0x7FFFFFFF, 1, false}, // the .DAT write byte lies outside
        {0x7FFFFFFE, 1, 0x7FFFFFFD, 1, false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.File("Locks.IDX");
        {
            TFileHandler make(path);
            make.CreateFile();
        }
        // The child locks, unlocks and locks again, each time on a letter from the parent, and
        // answers only when the step is done, so neither side depends on timing. Its exit code
        // tells which step failed; the parent expects 0.
        TChildProcess child([&](const TChildPipe &pipe) {
            TFileHandler h(path);
            h.Open();
            if (!h.LockRegion(c.held, c.heldLength))
                return 1;
            pipe.Send('L');
            if (pipe.Receive() != 'U' || !h.UnlockRegion(c.held, c.heldLength))
                return 2;
            pipe.Send('u');
            if (pipe.Receive() != 'R' || !h.LockRegion(c.held, c.heldLength))
                return 3;
            pipe.Send('L');
            pipe.Receive(); // dies holding the lock
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'L');
        TFileHandler h(path);
        h.Open();
        EXPECT_EQ(h.LockRegion(c.probe, c.probeLength), !c.refused) << std::hex << c.held << " " << c.probe;
        if (!c.refused) {
            // A lock the parent did get must be given back, because a second lock on the same
            // bytes is refused even within one process.
            ASSERT_TRUE(h.UnlockRegion(c.probe, c.probeLength));
        }
        child.Send('U');
        ASSERT_EQ(child.Receive(), 'u');
        EXPECT_TRUE(h.LockRegion(c.probe, c.probeLength)) << "free after the unlock";
        // Must come before 'R', or the parent's own lock could keep the child from taking its
        // region again.
        ASSERT_TRUE(h.UnlockRegion(c.probe, c.probeLength));
        child.Send('R');
        ASSERT_EQ(child.Receive(), 'L');
        EXPECT_EQ(h.LockRegion(c.probe, c.probeLength), !c.refused);
        if (!c.refused) {
            ASSERT_TRUE(h.UnlockRegion(c.probe, c.probeLength));
        }
        child.Send('D');
        // Waiting for the child's end comes before the last probe, so the lock is known to have
        // been left to the system to release.
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_TRUE(h.LockRegion(c.probe, c.probeLength)) << "free after the holder died";
    }
}

TEST(FileHandlerDiskTest, LocksOfOneProcessFollowThePlatformsRules)
{
    // All handles of the process share one descriptor, yet an overlapping
    // lock is still refused and an unlock must match the lock exactly.
    TempDir dir;
    std::string path = dir.File("Own.DAT");
    TFileHandler a(path), b(path);
    a.CreateFile();
    // A created file is exclusive, so it is closed and opened again as shared to let b in.
    a.Close();
    a.Open();
    b.Open();
    ASSERT_TRUE(a.LockRegion(0x7FFF0000, 0xFFFF));
    EXPECT_FALSE(b.LockRegion(0x7FFFFFF0, 1));
    // The same handler asking for the same region is refused too: locks do not nest.
    EXPECT_FALSE(a.LockRegion(0x7FFF0000, 0xFFFF));
    // The start matches but the length is 1 and not 0xFFFF, so nothing is unlocked and the region
    // can still be released whole below.
    EXPECT_FALSE(a.UnlockRegion(0x7FFF0000, 1));
    // Regions with a negative start or no length are refused, whatever else is locked.
    EXPECT_FALSE(a.LockRegion(-1, 2));
    EXPECT_FALSE(a.LockRegion(5, 0));
    EXPECT_TRUE(b.UnlockRegion(0x7FFF0000, 0xFFFF)) << "locks belong to the shared file, not the handle";
    EXPECT_TRUE(b.LockRegion(0x7FFFFFF0, 1));
    // The lock b took on 0x7FFFFFF0 is left in place on purpose, so that closing both handlers is
    // what has to release it.
    a.Close();
    b.Close();
    // The last close released the lock on the system too.
    TChildProcess child([&](const TChildPipe &pipe) {
        TFileHandler h(path);
        h.Open();
        pipe.Send(h.LockRegion(0x7FFFFFF0, 1) ? 'y' : 'n');
        return 0;
    });
    EXPECT_EQ(child.Receive(), 'y');
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
