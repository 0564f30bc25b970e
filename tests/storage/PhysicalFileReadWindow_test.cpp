// The reads of a file on disk, from its map or (on a file system that cannot
// be mapped, such as the fault file system these suites also run on) through
// the read window: neighbouring small reads cost at most one system read, and
// neither ever serves bytes the file does not hold - not after a write
// through it, a refused write, a cut by us or by another process, or a change
// by another process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>

#include "TempDir.h"
#include "os/ChildProcess.h"
#include "os/LittleEndian.h"
#include "os/FileMap.h"
#include "storage/DataFile.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldValidation.h"
#include "storage/FileHandler.h"
#include "storage/PhysicalFile.h"
#include "storage/Record.h"
#include "storage/WriteBackCacheFileCap.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;
using testing::TCursorDouble;
using testing::TTableDouble;

constexpr int64_t kFileBytes = 256 * 1024;

uint8_t PatternAt(int64_t offset) { return uint8_t(offset * 7 + offset / 251); }

class ReadWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        file.SetFileName(dir.File("W.DAT"));
        file.CreateFile();
        std::vector<uint8_t> bytes(static_cast<size_t>(kFileBytes));
        for (int64_t i = 0; i < kFileBytes; ++i)
            bytes[size_t(i)] = PatternAt(i);
        Write(0, bytes);
        physical = dynamic_cast<TPhysicalFile *>(file.FileObject());
        ASSERT_NE(physical, nullptr);
        // Read as often as a table reads its files, so that on the system's
        // file system the reads below come from the map.
        for (int i = 0; i < TPhysicalFile::kReadsBeforeMap; ++i)
            Read(0, 16);
    }
    void TearDown() override { file.Close(); }

    std::vector<uint8_t> Read(int64_t offset, int64_t count)
    {
        std::vector<uint8_t> out(static_cast<size_t>(count));
        TFileLockGuard guard(file);
        file.Seek(offset, soFromBeginning);
        out.resize(size_t(file.Read(out.data(), count, true)));
        return out;
    }
    void Write(int64_t offset, const std::vector<uint8_t> &bytes)
    {
        TFileLockGuard guard(file);
        file.Seek(offset, soFromBeginning);
        file.Write(bytes.data(), int64_t(bytes.size()));
    }
    static std::vector<uint8_t> Expected(int64_t offset, int64_t count)
    {
        std::vector<uint8_t> v(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            v[size_t(i)] = PatternAt(offset + i);
        return v;
    }
    // A short walk, so that the window holds [4096, 69632).
    void FillWindow()
    {
        Read(5000, 100);
        Read(5100, 100);
        Read(5200, 100);
    }

    TempDir dir;
    TFileHandler file;
    TPhysicalFile *physical = nullptr;
};

// A table opened to look at one record reads each file a few times; the
// file is mapped only once it is read more often than that.
TEST_F(ReadWindow, AFileIsMappedOnlyOnceItIsReadOften)
{
    file.Close();
    file.Open();
    physical = dynamic_cast<TPhysicalFile *>(file.FileObject());
    ASSERT_NE(physical, nullptr);
    for (int i = 1; i < TPhysicalFile::kReadsBeforeMap; ++i) {
        ASSERT_EQ(Read(i * 4096, 8), Expected(i * 4096, 8));
        ASSERT_FALSE(physical->ReadsFromMap()) << i;
    }
    EXPECT_EQ(Read(100000, 8), Expected(100000, 8));
    EXPECT_EQ(physical->ReadsFromMap(), os::TFileMap::Usable());
}

TEST_F(ReadWindow, NeighbouringReadsComeFromOneSystemRead)
{
    FillWindow();
    const uint64_t before = physical->SystemReads();
    for (int64_t at = 5400; at < 60000; at += 700)
        ASSERT_EQ(Read(at, 70), Expected(at, 70)) << at;
    EXPECT_EQ(physical->SystemReads(), before);
    // Far away: straight from the file (or the map), bytes as they are.
    EXPECT_EQ(Read(200000, 512), Expected(200000, 512));
    EXPECT_EQ(physical->SystemReads(), before + (physical->ReadsFromMap() ? 0 : 1));
}

TEST_F(ReadWindow, AWriteThroughTheFileIsSeenAtOnce)
{
    FillWindow();
    const std::vector<uint8_t> fresh(300, 0xAB);
    Write(6000, fresh);
    const uint64_t before = physical->SystemReads();
    EXPECT_EQ(Read(6000, 300), fresh);
    EXPECT_EQ(Read(5990, 10), Expected(5990, 10));
    EXPECT_EQ(physical->SystemReads(), before);
}

TEST_F(ReadWindow, ARefusedWriteIsNotServedFromTheWindow)
{
    FillWindow();
    {
        cachetest::TFileSizeCap cap(8000);
        const std::vector<uint8_t> refused(4000, 0xCD);
        TFileLockGuard guard(file);
        file.Seek(7000, soFromBeginning);
        EXPECT_THROW(file.Write(refused.data(), int64_t(refused.size())), std::exception);
    }
    // What reached the file (up to the cap) and what did not are both read
    // as the file holds them.
    std::vector<uint8_t> head(1000, 0xCD);
    EXPECT_EQ(Read(7000, 1000), head);
    EXPECT_EQ(Read(8000, 3000), Expected(8000, 3000));
}

TEST_F(ReadWindow, ACutFileIsNotReadPastItsEnd)
{
    FillWindow();
    {
        TFileLockGuard guard(file);
        file.Seek(8192, soFromBeginning);
        file.Write(nullptr, 0);
    }
    EXPECT_TRUE(Read(9000, 100).empty());
    EXPECT_EQ(Read(8100, 200), Expected(8100, 92));
}

// Through another descriptor, as another process would, and before the
// table noticed anything: a mapped read of a page past the new end must not
// bring the process down, and reads the file's truth instead.
TEST_F(ReadWindow, AFileCutByAnotherProcessIsNotReadPastItsEnd)
{
    FillWindow();
    Read(200000, 512);
    ASSERT_EQ(::truncate(dir.File("W.DAT").c_str(), 8192), 0);
    if (!physical->ReadsFromMap())
        DropReadWindow(file); // the window waits for the table to notice
    EXPECT_TRUE(Read(200000, 512).empty());
    EXPECT_EQ(Read(8100, 200), Expected(8100, 92));
    // Unaligned, once noticed: nothing of the last page past the end.
    ASSERT_EQ(::truncate(dir.File("W.DAT").c_str(), 5000), 0);
    DropReadWindow(file);
    EXPECT_EQ(Read(4900, 300), Expected(4900, 100));
}

// The hints a walk uses: a peek gives the file's bytes or nothing, never
// bytes past the end, and neither it nor a prefetch falls over a file cut
// behind our back.
TEST_F(ReadWindow, APeekGivesTheFilesBytesOrNothing)
{
    uint8_t four[4] = {};
    if (!physical->ReadsFromMap()) {
        EXPECT_FALSE(physical->Peek(100, four, 4));
        return;
    }
    ASSERT_TRUE(physical->Peek(100, four, 4));
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), Expected(100, 4));
    EXPECT_FALSE(physical->Peek(kFileBytes - 2, four, 4));
    ASSERT_EQ(::truncate(dir.File("W.DAT").c_str(), 8192), 0);
    physical->Prefetch(200000, 512);
    EXPECT_FALSE(physical->Peek(200000, four, 4));
    EXPECT_TRUE(Read(200000, 512).empty());
}

TEST_F(ReadWindow, BytesAnotherProcessAppendedAreRead)
{
    FillWindow();
    const int fd = ::open(dir.File("W.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> more(5000, 0x6B);
    ASSERT_EQ(::pwrite(fd, more.data(), more.size(), kFileBytes + 3000), ssize_t(more.size()));
    ::close(fd);
    EXPECT_EQ(Read(kFileBytes + 3000, 5000), more);
    EXPECT_EQ(Read(kFileBytes + 7000, 2000), std::vector<uint8_t>(1000, 0x6B));
}

TEST_F(ReadWindow, BytesAnotherProcessWroteAreReadOnceTheWindowIsDropped)
{
    FillWindow();
    const int fd = ::open(dir.File("W.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> other(100, 0x5A);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 9000), ssize_t(other.size()));
    ::close(fd);
    DropReadWindow(file);
    EXPECT_EQ(Read(9000, 100), other);
}

// A table on disk of `count` records whose N field holds their number,
// flushed and closed.
void MakeNumberedTable(const std::string &path, int count)
{
    std::vector<TFieldDef> defs = {Field(1, "N", ft::Integer), Field(2, "Raw", ft::Bytes, 5)};
    ValidateFieldDefs("T.DAT", defs);
    TTableDouble table;
    TDataFile f(&table);
    f.SetFileName(path);
    f.CreateDataHeader(0, 0, 1, 0, false, "", "", 512, defs);
    for (int i = 0; i < count; ++i) {
        TRecord *r = f.AllocateRecord(nullptr);
        r->ClearImage(true);
        r->Image()[kRecordHeaderSize] = kFieldHasValue;
        PutI32(r->Image() + kRecordHeaderSize + 1, r->RecordNumber());
        r->SetModified(true);
        f.ReleaseRecord(r);
    }
    f.WriteModifiedRecords();
    f.WriteHeader(true);
    f.WriteFieldDefs();
}

// Opens the table and reads it often enough that on the system's file
// system the reads below come from the map.
void OpenMapped(TDataFile &f, const std::string &path)
{
    f.SetFileName(path);
    f.OpenDataFile();
    for (int i = 0; i < TPhysicalFile::kReadsBeforeMap; ++i)
        f.ReadHeader();
}

// What another process does once the pipe says 'w': record 2's N becomes
// 2222, written and the header moved; it answers 'd'.
int ChangeRecordTwo(const TChildPipe &pipe, const std::string &path)
{
    if (pipe.Receive() != 'w')
        return 1;
    TTableDouble other;
    TDataFile f(&other);
    f.SetFileName(path);
    f.OpenDataFile();
    TRecord *r = f.GetRecord(nullptr, 2, TReadDirection::None, false, false);
    PutI32(r->Image() + kRecordHeaderSize + 1, 2222);
    r->SetModified(true);
    f.ReleaseRecord(r);
    f.WriteModifiedRecords();
    f.WriteHeader(true);
    f.CloseDataFile();
    pipe.Send('d');
    return 0;
}

// The cursor's check as the engine makes it: a header another process moved
// drops the cached records and restarts the step.
void DropRecordsWhenTheHeaderMoves(TCursorDouble &cursor, TDataFile &f)
{
    cursor.OnCheck = [&f] {
        if (!f.HeaderChanged())
            return false;
        f.DropCachedRecords();
        return true;
    };
}

// A cursor's step reads a record the cache does not hold straight from the
// map, without a cache object for it, once the cursor had its say; one the
// cache holds (changed and not yet written, here) comes from the cache.
TEST(ReadWindowTable, ACursorsRecordComesFromTheCacheOrStraightFromTheMap)
{
    TempDir dir;
    const std::string path = dir.File("T.DAT");
    MakeNumberedTable(path, 40);
    TTableDouble table;
    TDataFile f(&table);
    OpenMapped(f, path);
    TCursorDouble cursor;
    std::vector<uint8_t> image(f.RecordLength());
    auto valueOf = [&] { return GetI32(image.data() + kRecordHeaderSize + 1); };
    if (!os::TFileMap::Usable()) {
        EXPECT_EQ(f.ReadRecordImage(&cursor, 5, image.data()), TDirectRead::Unavailable);
        return;
    }
    ASSERT_EQ(f.ReadRecordImage(&cursor, 5, image.data()), TDirectRead::Done);
    EXPECT_EQ(valueOf(), 5);
    EXPECT_EQ(RecordLink(image.data()), 5);
    EXPECT_EQ(cursor.Checks, 1);
    EXPECT_EQ(f.CachedRecordCount(), 0u);

    TRecord *r = f.GetRecord(nullptr, 7, TReadDirection::None, false, false);
    PutI32(r->Image() + kRecordHeaderSize + 1, 777);
    r->SetModified(true);
    f.ReleaseRecord(r);
    ASSERT_EQ(f.ReadRecordImage(&cursor, 7, image.data()), TDirectRead::Done);
    EXPECT_EQ(valueOf(), 777);
    EXPECT_EQ(cursor.Checks, 1);

    cursor.OnCheck = [] { return true; };
    EXPECT_EQ(f.ReadRecordImage(&cursor, 8, image.data()), TDirectRead::Restart);
    // No record 0, and 41 would be an append: never read this way.
    EXPECT_EQ(f.ReadRecordImage(&cursor, 0, image.data()), TDirectRead::Unavailable);
    EXPECT_EQ(f.ReadRecordImage(&cursor, 41, image.data()), TDirectRead::Unavailable);
}

// Cut shorter behind the table's back (by another process, or by a repair
// through the table's own handle): a record past the new end is never read
// from the map; the cursor's read goes the ordinary way, which finds it
// missing.
TEST(ReadWindowTable, ACursorsRecordIsNotReadPastTheEndOfACutFile)
{
    TempDir dir;
    const std::string path = dir.File("T.DAT");
    MakeNumberedTable(path, 200);
    TTableDouble table;
    TDataFile f(&table);
    OpenMapped(f, path);
    TCursorDouble cursor;
    std::vector<uint8_t> image(f.RecordLength());
    const TDirectRead whenMapped = os::TFileMap::Usable() ? TDirectRead::Done : TDirectRead::Unavailable;
    ASSERT_EQ(f.ReadRecordImage(&cursor, 190, image.data()), whenMapped);

    const int64_t at100 = RecordFileOffset(f.FieldCount(), f.RecordLength(), 101);
    ASSERT_EQ(::truncate(path.c_str(), at100), 0);
    EXPECT_EQ(f.ReadRecordImage(&cursor, 190, image.data()), TDirectRead::Unavailable);
    EXPECT_EQ(CodeOf([&] { f.GetRecord(&cursor, 190, TReadDirection::None, false, false); }), err::ReadError);
    ASSERT_EQ(f.ReadRecordImage(&cursor, 100, image.data()), whenMapped);

    {
        TFileLockGuard guard(f);
        f.Seek(RecordFileOffset(f.FieldCount(), f.RecordLength(), 51), soFromBeginning);
        f.Write(nullptr, 0);
    }
    EXPECT_EQ(f.ReadRecordImage(&cursor, 60, image.data()), TDirectRead::Unavailable);
    ASSERT_EQ(f.ReadRecordImage(&cursor, 50, image.data()), whenMapped);
    if (whenMapped == TDirectRead::Done) {
        EXPECT_EQ(GetI32(image.data() + kRecordHeaderSize + 1), 50);
    }
}

// The table's side of it: another process changes a record that sits in the
// window but not in the cache; the next read that misses the cache asks the
// cursor, which finds the changed header, and the record read afterwards is
// the new one.
TEST(ReadWindowTable, AnotherProcesssChangeIsSeenByTheNextStep)
{
    TempDir dir;
    const std::string path = dir.File("T.DAT");
    auto valueOf = [](TRecord *r) { return GetI32(r->Image() + kRecordHeaderSize + 1); };
    MakeNumberedTable(path, 100);
    TChildProcess child([&](const TChildPipe &pipe) { return ChangeRecordTwo(pipe, path); });

    TTableDouble table;
    TDataFile mine(&table);
    mine.SetFileName(path);
    mine.OpenDataFile();
    TCursorDouble cursor;
    DropRecordsWhenTheHeaderMoves(cursor, mine);
    // Record 1 alone into the cache; its neighbours only into the window.
    TRecordPin first(mine.GetRecord(&cursor, 1, TReadDirection::None, false, false));
    ASSERT_EQ(valueOf(first.Get()), 1);
    first.Release();
    ASSERT_EQ(mine.FindCachedRecord(2), nullptr);

    child.Send('w');
    ASSERT_EQ(child.Receive(), 'd');
    ASSERT_EQ(child.Wait(), 0);

    EXPECT_EQ(mine.GetRecord(&cursor, 2, TReadDirection::None, false, false), nullptr); // restart
    TRecordPin second(mine.GetRecord(&cursor, 2, TReadDirection::None, false, false));
    ASSERT_TRUE(second);
    EXPECT_EQ(valueOf(second.Get()), 2222);
}

// The same for a step that reads past the cache, straight from the map.
TEST(ReadWindowTable, AnotherProcesssChangeIsSeenByACursorsNextRead)
{
    TempDir dir;
    const std::string path = dir.File("T.DAT");
    MakeNumberedTable(path, 100);
    // Started before this process opens the table, as another process would.
    TChildProcess child([&](const TChildPipe &pipe) { return ChangeRecordTwo(pipe, path); });
    TTableDouble table;
    TDataFile mine(&table);
    OpenMapped(mine, path);
    TCursorDouble cursor;
    DropRecordsWhenTheHeaderMoves(cursor, mine);
    std::vector<uint8_t> image(mine.RecordLength());
    auto read = [&](int32_t n) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const TDirectRead how = mine.ReadRecordImage(&cursor, n, image.data());
            if (how == TDirectRead::Done)
                return GetI32(image.data() + kRecordHeaderSize + 1);
            if (how == TDirectRead::Unavailable) {
                TRecordPin pin(mine.GetRecord(&cursor, n, TReadDirection::None, false, false));
                if (pin)
                    return GetI32(pin->Image() + kRecordHeaderSize + 1);
            }
        }
        return -1;
    };
    ASSERT_EQ(read(3), 3);
    child.Send('w');
    ASSERT_EQ(child.Receive(), 'd');
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(read(2), 2222);
}

} // namespace
} // namespace tabula
