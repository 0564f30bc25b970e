/*
 * Exercises the record cache of a data file: allocation and the chain of deleted records,
 * replacement, read-ahead, write-back in runs, and the limits on table size. A record is obtained
 * pinned from Get or AllocateRecord, changed through its image, marked modified and released;
 * changes reach the file when WriteModifiedRecords runs or a full cache needs room. The table
 * double supplies the write lock and table settings, and the cursor double supplies estimates and
 * the check that can force a restart. The files live in memory, so tests can close handles, reopen
 * the same content and damage the header by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "os/LittleEndian.h"
#include "storage/DataFile.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldValidation.h"
#include "storage/FileList.h"
#include "storage/Record.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;
using testing::TCursorDouble;
using testing::TTableDouble;

// Record length 20: 9 + (1 + 4) + (1 + 5).
std::vector<TFieldDef> Narrow() { return {Field(1, "N", ft::Integer), Field(2, "Raw", ft::Bytes, 5)}; }

// 9 + 120 x 252 = 30,249 bytes: a cache of only 131,070 / 30,249 = 4 records.
std::vector<TFieldDef> Wide()
{
    std::vector<TFieldDef> defs;
    // Each string field takes 1 + 251 = 252 bytes in the record, one more than its length of 250
    // besides the byte in front. The long records let a test fill the cache with four of them.
    for (int i = 1; i <= 120; ++i)
        defs.push_back(Field(uint16_t(i), "S" + std::to_string(i), ft::String, 250));
    return defs;
}

class RecordCacheTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Handles go first, then the file: closing them does not remove a memory file, and the
        // next run of the same name must not find it.
        files.clear();
        TFileList::Instance().DeleteFile(Name(), true);
    }

    std::string Name() const
    {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".DAT";
    }

    // The reference stays valid when more handles are added, since the vector owns pointers and
    // moving those does not move the TDataFile. It ends with files.clear().
    TDataFile &Create(std::vector<TFieldDef> defs)
    {
        ValidateFieldDefs(Name(), defs);
        auto f = std::make_unique<TDataFile>(&table);
        f->SetInMemory(true);
        // An exclusive handle keeps others out, so a test that wants a second one must clear files
        // before calling OpenAnother.
        f->SetExclusive(true);
        f->SetFileName(Name());
        f->CreateDataHeader(0, 0, 1, 0, false, "", "", 512, defs);
        files.push_back(std::move(f));
        return *files.back();
    }
    // Another handle on the same file; shared unless asked.
    TDataFile &OpenAnother(bool exclusive = false)
    {
        auto f = std::make_unique<TDataFile>(&table);
        f->SetInMemory(true);
        f->SetExclusive(exclusive);
        f->SetFileName(Name());
        f->OpenDataFile();
        files.push_back(std::move(f));
        return *files.back();
    }
    // Brings records, header and field definitions into the file. Tests call it before they drop
    // the cache, patch the header or reopen, as each of these goes on from what the file holds.
    static void Flush(TDataFile &f)
    {
        f.WriteModifiedRecords();
        f.WriteHeader(false);
        f.WriteFieldDefs();
    }
    // Appends records whose bytes 9..12 hold their number (the N field).
    static void Append(TDataFile &f, int count)
    {
        for (int i = 0; i < count; ++i) {
            // Comes back pinned, and the release below ends that pin; without it, a full cache
            // could not replace the record.
            TRecord *r = f.AllocateRecord(nullptr);
            ASSERT_NE(r, nullptr);
            r->ClearImage(true);
            r->Image()[kRecordHeaderSize] = kFieldHasValue;
            PutI32(r->Image() + kRecordHeaderSize + 1, r->RecordNumber());
            r->SetModified(true);
            f.ReleaseRecord(r);
        }
    }
    // The value of record n's N field as the file holds it.
    static int32_t OnDisk(TDataFile &f, int32_t n)
    {
        uint8_t v[4];
        // Seek and Read go straight to the file, past the record cache, so a change that is still
        // unwritten shows as the old value. The offset skips the record header and the byte that
        // says the field has a value.
        TFileLockGuard guard(f);
        f.Seek(RecordFileOffset(f.FieldCount(), f.RecordLength(), n) + kRecordHeaderSize + 1, soFromBeginning);
        f.Read(v, 4);
        return GetI32(v);
    }
    // Overwrites four header bytes in the file and makes the handle read them back. Flush first,
    // or the header read back lacks the latest counts. Offset 9 holds the first deleted record and
    // 13 the number the next append will get, one above the last record.
    static void PatchHeader(TDataFile &f, int64_t offset, int32_t value)
    {
        uint8_t v[4];
        PutI32(v, value);
        {
            TFileLockGuard guard(f);
            f.Seek(offset, soFromBeginning);
            f.Write(v, 4);
        }
        f.ReadHeader();
    }
    // A result other than null is pinned and must be released by the caller; null means the
    // cursor's check asked for a restart. By default a miss loads the one record, without
    // read-ahead.
    static TRecord *Get(TDataFile &f, int32_t n, TCursorLink *cursor = nullptr,
                        TReadDirection dir = TReadDirection::Forward, bool readAhead = false, bool estimate = false)
    {
        return f.GetRecord(cursor, n, dir, readAhead, estimate);
    }

    TTableDouble table;
    std::vector<std::unique_ptr<TDataFile>> files;
};

TEST_F(RecordCacheTest, AppendGrowsTheFileOnlyWhenWritten)
{
    TDataFile &f = Create(Narrow());
    Flush(f);
    const int64_t empty = f.FileSize();
    TRecord *r = f.AllocateRecord(nullptr);
    EXPECT_EQ(r->RecordNumber(), 1);
    EXPECT_EQ(RecordLink(r->Image()), 1);
    EXPECT_EQ(r->PinCount(), 1);
    // The count and the header change with the allocation, before a byte of the record is written;
    // the file itself grows by 20 only at the write below.
    EXPECT_EQ(f.PhysicalRecordCount(), 1);
    EXPECT_TRUE(f.HeaderModified());
    r->SetModified(true);
    f.ReleaseRecord(r);
    EXPECT_EQ(f.FileSize(), empty);
    EXPECT_TRUE(f.WriteModifiedRecords());
    EXPECT_EQ(f.FileSize(), empty + 20);
    EXPECT_FALSE(f.WriteModifiedRecords()); // nothing left to write
}

TEST_F(RecordCacheTest, DeletedRecordsAreReusedLastFreedFirst)
{
    TDataFile &f = Create(Narrow());
    Append(f, 6);
    // Each freed record becomes the head and links to the head before it: after 3 and then 5 the
    // chain runs 5, 3, 0, where 0 ends it.
    for (int32_t n : {3, 5}) {
        TRecord *r = Get(f, n);
        f.FreeRecord(r);
        f.ReleaseRecord(r);
    }
    EXPECT_EQ(f.FirstFreeRecord(), 5);
    EXPECT_TRUE(RecordIsDeleted(f.FindCachedRecord(5)->Image()));
    EXPECT_EQ(f.FindCachedRecord(5)->FreeLink(), 3);
    EXPECT_EQ(f.FindCachedRecord(3)->FreeLink(), 0);
    EXPECT_EQ(f.FindCachedRecord(3)->RecordID(), 3); // a deleted record keeps its ID

    // Written out and read back, the chain is the same.
    Flush(f);
    // Without the drop, the next Get would be a hit and would say nothing about the links in the
    // file.
    f.DropCachedRecords();
    EXPECT_EQ(Get(f, 5)->FreeLink(), 3);
    f.ReleaseRecord(f.FindCachedRecord(5));

    std::vector<int32_t> reused;
    for (int i = 0; i < 3; ++i) {
        TRecord *r = f.AllocateRecord(nullptr);
        reused.push_back(r->RecordNumber());
        r->ClearImage(true);
        r->SetModified(true);
        f.ReleaseRecord(r);
    }
    // The chain yields 5 and then 3; once it is empty the third allocation appends 7 behind the
    // six records.
    EXPECT_EQ(reused, (std::vector<int32_t>{5, 3, 7}));
    EXPECT_EQ(f.Header().FirstFreeRecord(), 0);
}

TEST_F(RecordCacheTest, TableWithoutPrimaryKeyAlwaysAppends)
{
    // In this mode a freed record is not linked for reuse, so its link stays 0 and FirstFreeRecord
    // gives the next number to append, 5 after four records.
    table.InsertionOrder = true;
    TDataFile &f = Create(Narrow());
    Append(f, 4);
    TRecord *r = Get(f, 2);
    f.FreeRecord(r);
    f.ReleaseRecord(r);
    EXPECT_EQ(f.FindCachedRecord(2)->FreeLink(), 0);
    EXPECT_EQ(f.FirstFreeRecord(), 5);
    r = f.AllocateRecord(nullptr);
    EXPECT_EQ(r->RecordNumber(), 5);
    f.ReleaseRecord(r);
}

TEST_F(RecordCacheTest, DamagedFreeChainIsRefused)
{
    TDataFile &f = Create(Narrow());
    Append(f, 3);
    Flush(f);
    PatchHeader(f, 9, 2); // record 2 is live
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::RecordsCorrupt);
    // The refused allocation had loaded record 2 to look at it; its pin must be gone again, or the
    // record could not leave the cache.
    EXPECT_EQ(f.FindCachedRecord(2)->PinCount(), 0);
    PatchHeader(f, 9, 9); // past the end
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::RecordsCorrupt);
    PatchHeader(f, 9, -4);
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::RecordsCorrupt);
    // None of the three refusals fell back to appending, so the count is unchanged.
    EXPECT_EQ(f.PhysicalRecordCount(), 3);
}

TEST_F(RecordCacheTest, RecordNumbersOutsideTheFileAreRefused)
{
    TDataFile &f = Create(Narrow());
    Append(f, 2);
    EXPECT_EQ(CodeOf([&] { Get(f, 0); }), err::RecordsCorrupt);
    EXPECT_EQ(CodeOf([&] { Get(f, -1); }), err::RecordsCorrupt);
    // With two records, 3 would be the number of the next append; 4 lies beyond even that.
    EXPECT_EQ(CodeOf([&] { Get(f, 4); }), err::RecordsCorrupt);
}

TEST_F(RecordCacheTest, CapacityFollowsTheRecordLength)
{
    std::vector<TFieldDef> longest;
    for (int i = 1; i <= 260; ++i)
        longest.push_back(Field(uint16_t(i), "S" + std::to_string(i), ft::String, 250));
    // Brings the length to the largest a uint16_t can hold: 9 + 260 x 252 = 65,529, and this field
    // adds 1 + 5 to make 65,535.
    longest.push_back(Field(261, "Tail", ft::Bytes, 5));
    struct Case {
        std::vector<TFieldDef> defs;
        uint16_t length;
        // Capacity is 131,070 / length up to a ceiling of 8,191, and read-ahead is 65,535 /
        // length: for 20 bytes 6,553 and 3,276. Even the longest record leaves room for two in the
        // cache and one per read.
        uint32_t capacity, readAhead;
    } cases[] = {
        {Narrow(), 20, 6553, 3276},
        {{}, 9, 8191, 7281}, // 131,070 / 9 is above the ceiling
        {Wide(), 30249, 4, 2},
        {longest, 65535, 2, 1},
    };
    for (Case &c : cases) {
        TDataFile &f = Create(c.defs);
        EXPECT_EQ(f.RecordLength(), c.length);
        EXPECT_EQ(f.RecordCacheCapacity(), c.capacity) << c.length;
        EXPECT_EQ(f.ReadAheadCount(), c.readAhead) << c.length;
        // All cases use the same name, so the file must go before the next Create; f is dangling
        // from here on.
        files.clear();
        TFileList::Instance().DeleteFile(Name(), true);
    }
}

TEST_F(RecordCacheTest, FullCacheOfPinnedChangesGrowsUnderTheWriteLock)
{
    TDataFile &f = Create(Wide());
    std::vector<TRecord *> pinned;
    for (int i = 0; i < 4; ++i) {
        // Pinned and modified, these four can be neither replaced nor written back, which leaves
        // growing as the one way to make room.
        pinned.push_back(f.AllocateRecord(nullptr));
        pinned.back()->SetModified(true);
    }
    ASSERT_EQ(f.CachedRecordCount(), 4u);

    // Without the write lock there is nothing it may do.
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::RecordsCorrupt);

    table.WriteLock = true;
    TRecord *fifth = f.AllocateRecord(nullptr);
    ASSERT_NE(fifth, nullptr);
    // The cache grows by 255 places in one go, not by one, and writes nothing.
    EXPECT_EQ(f.RecordCacheCapacity(), 4u + 255u);
    EXPECT_EQ(f.CacheStats().WritesDone, 0u);
    // Callers hold plain pointers to pinned records, so growing must keep the objects where they
    // are.
    for (TRecord *r : pinned)
        EXPECT_EQ(f.FindCachedRecord(r->RecordNumber()), r);

    // After a flush, trimming gives back the room but keeps what is pinned.
    table.WriteLock = false;
    // Released so that the write below takes it; the four still pinned are passed over. Clean and
    // unpinned, it is the one record the trim can remove.
    f.ReleaseRecord(fifth);
    fifth->SetModified(true);
    f.WriteModifiedRecords();
    f.TrimRecordCache();
    EXPECT_EQ(f.RecordCacheCapacity(), 4u);
    EXPECT_EQ(f.CachedRecordCount(), 4u);
    EXPECT_EQ(f.FindCachedRecord(5), nullptr);
    for (TRecord *r : pinned)
        f.ReleaseRecord(r);
}

TEST_F(RecordCacheTest, FullCacheWritesBackBeforeReplacing)
{
    TDataFile &f = Create(Wide());
    Append(f, 4); // modified, unpinned
    EXPECT_EQ(f.CacheStats().WritesDone, 0u);
    // The cache is full with four changed records, but none is pinned, so they can be written out
    // and the oldest replaced without growing or a write lock.
    TRecord *r = f.AllocateRecord(nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(f.CacheStats().WritesDone, 1u); // records 1..4 in one run
    EXPECT_EQ(f.RecordCacheCapacity(), 4u);
    EXPECT_EQ(f.CachedRecordCount(), 4u);
    EXPECT_EQ(f.FindCachedRecord(1), nullptr); // the least recently used went
    EXPECT_EQ(OnDisk(f, 1), 1);
    f.ReleaseRecord(r);
}

TEST_F(RecordCacheTest, LeastRecentlyUsedIsReplaced)
{
    TDataFile &f = Create(Wide());
    Append(f, 6);
    Flush(f);
    f.DropCachedRecords();
    // The counters run on from the handle's creation, so the test compares differences.
    const TRecordCacheStats before = f.CacheStats();
    for (int32_t n : {1, 2, 3, 4, 1}) // 1 is used again: 2 is now the oldest
        f.ReleaseRecord(Get(f, n));
    f.ReleaseRecord(Get(f, 5));
    EXPECT_EQ(f.FindCachedRecord(2), nullptr);
    for (int32_t n : {1, 3, 4, 5})
        EXPECT_NE(f.FindCachedRecord(n), nullptr) << n;
    EXPECT_EQ(f.CacheStats().CacheHits - before.CacheHits, 1u);
    // The misses are 1, 2, 3, 4 and 5, one read each; the second use of 1 is the single hit.
    EXPECT_EQ(f.CacheStats().ReadsDone - before.ReadsDone, 5u);
}

TEST_F(RecordCacheTest, ReadAheadFollowsTheCursor)
{
    TDataFile &f = Create(Narrow());
    Append(f, 20);
    Flush(f);
    f.DropCachedRecords();
    TCursorDouble cursor;

    // Backwards from 5: records 1..5, never before the first.
    f.ReleaseRecord(Get(f, 5, &cursor, TReadDirection::Backward, true));
    EXPECT_EQ(f.CachedRecordCount(), 5u);
    EXPECT_NE(f.FindCachedRecord(1), nullptr);

    // Forwards with the cursor's estimate of three.
    cursor.Estimate = 3;
    // The estimate counts the record itself: three from 10 means 10, 11 and 12.
    f.ReleaseRecord(Get(f, 10, &cursor, TReadDirection::Forward, true, true));
    EXPECT_EQ(cursor.LastDirection, TReadDirection::Forward);
    EXPECT_NE(f.FindCachedRecord(12), nullptr);
    EXPECT_EQ(f.FindCachedRecord(13), nullptr);
    EXPECT_EQ(f.FindCachedRecord(9), nullptr);

    // Without read-ahead, one record; an estimate beyond the end stops there.
    f.ReleaseRecord(Get(f, 15, &cursor));
    EXPECT_EQ(f.FindCachedRecord(16), nullptr);
    cursor.Estimate = 1000;
    f.ReleaseRecord(Get(f, 18, &cursor, TReadDirection::Forward, true, true));
    EXPECT_NE(f.FindCachedRecord(20), nullptr);
    // One read and one cursor check for each of the four misses at 5, 10, 15 and 18; the records
    // read along cost neither.
    EXPECT_EQ(f.CacheStats().ReadsDone, 4u);
    EXPECT_EQ(cursor.Checks, 4);

    TRecord *r = Get(f, 11, &cursor);
    EXPECT_EQ(GetI32(r->Image() + kRecordHeaderSize + 1), 11);
    EXPECT_EQ(cursor.Checks, 4); // a hit asks nobody
    f.ReleaseRecord(r);

    // Backwards near the end the window reaches back as far as forwards it
    // would reach ahead: records 1..18 in one read, not only the two behind
    // the end.
    f.DropCachedRecords();
    const uint32_t reads = f.CacheStats().ReadsDone;
    f.ReleaseRecord(Get(f, 18, nullptr, TReadDirection::Backward, true));
    // All 18 fit in one read, since the read-ahead for 20-byte records is 3,276.
    EXPECT_EQ(f.CacheStats().ReadsDone - reads, 1u);
    EXPECT_EQ(f.CachedRecordCount(), 18u);
    EXPECT_NE(f.FindCachedRecord(1), nullptr);
    EXPECT_EQ(f.FindCachedRecord(19), nullptr);
}

TEST_F(RecordCacheTest, ReadAheadAtTheEndReadsOnlyWholeRecords)
{
    TDataFile &f = Create(Narrow());
    Append(f, 10);
    Flush(f);
    // The header promises 11 records, but the file holds ten and a half.
    {
        uint8_t half[10] = {};
        TFileLockGuard guard(f);
        f.Seek(0, soFromEnd);
        f.Write(half, 10);
    }
    // The field holds the next number to append, so 12 stands for 11 records.
    PatchHeader(f, 13, 12);
    f.DropCachedRecords();

    // This handle is exclusive, so a short read is accepted and cut to whole records: of the 50
    // bytes from record 8 to the end, 2 x 20 + 10 would leave 8 and 9 if record 10 were missing,
    // but with it there are 70 bytes, hence three records.
    f.ReleaseRecord(Get(f, 8, nullptr, TReadDirection::Forward, true));
    EXPECT_EQ(f.CachedRecordCount(), 3u); // 8, 9, 10
    EXPECT_EQ(f.FindCachedRecord(11), nullptr);
    EXPECT_EQ(CodeOf([&] { Get(f, 11, nullptr, TReadDirection::Forward, true); }), err::RecordsCorrupt);

    // A shared handle without the write lock takes a short read as damage.
    files.clear();
    TDataFile &shared = OpenAnother();
    // Refused although record 9 itself is whole, because the read-ahead behind it comes up short.
    // With the write lock the same call succeeds and keeps 9 and 10.
    EXPECT_EQ(CodeOf([&] { Get(shared, 9, nullptr, TReadDirection::Forward, true); }), err::ReadError);
    table.WriteLock = true;
    shared.ReleaseRecord(Get(shared, 9, nullptr, TReadDirection::Forward, true));
    EXPECT_EQ(shared.CachedRecordCount(), 2u);
}

TEST_F(RecordCacheTest, ModifiedRecordsAreWrittenInRuns)
{
    TDataFile &f = Create(Narrow());
    Append(f, 40);
    Flush(f);
    const uint32_t before = f.CacheStats().WritesDone;
    EXPECT_EQ(before, 1u); // the 40 appended records: one run

    auto change = [&](int32_t n, int32_t value) {
        TRecord *r = Get(f, n);
        PutI32(r->Image() + kRecordHeaderSize + 1, value);
        r->SetModified(true);
        return r;
    };
    for (int32_t n = 10; n <= 20; ++n)
        f.ReleaseRecord(change(n, 1000 + n));
    f.ReleaseRecord(change(30, 1030));
    // Still pinned when the write runs, so its change stays in the cache, and the record stays
    // marked modified until the release further down.
    TRecord *held = change(35, 1035); // pinned: stays for later

    EXPECT_TRUE(f.WriteModifiedRecords());
    // Neighbouring numbers share a write: 10 to 20 is one run and 30 the other.
    EXPECT_EQ(f.CacheStats().WritesDone - before, 2u);
    for (int32_t n : {10, 15, 20, 30})
        EXPECT_EQ(OnDisk(f, n), 1000 + n) << n;
    // The records on either side of the run are checked too, since a run written at a wrong offset
    // or length would spill into them.
    EXPECT_EQ(OnDisk(f, 9), 9);
    EXPECT_EQ(OnDisk(f, 21), 21);
    EXPECT_EQ(OnDisk(f, 35), 35);
    EXPECT_FALSE(f.FindCachedRecord(10)->Modified());
    EXPECT_TRUE(held->Modified());

    f.ReleaseRecord(held);
    EXPECT_TRUE(f.WriteModifiedRecords());
    EXPECT_EQ(OnDisk(f, 35), 1035);
}

TEST_F(RecordCacheTest, ChangeByAnotherHandleMakesTheCursorRestart)
{
    {
        TDataFile &f = Create(Narrow());
        Append(f, 5);
        Flush(f);
    }
    // The creating handle was exclusive and must be gone before two shared ones can open; the
    // content stays behind in memory.
    files.clear();
    TDataFile &mine = OpenAnother();
    TDataFile &other = OpenAnother();
    TCursorDouble cursor;
    // Returning true tells GetRecord to give up with null so the caller starts its step again. The
    // cache is dropped first, because the retry would otherwise find stale records.
    cursor.OnCheck = [&] {
        if (!mine.HeaderChanged())
            return false;
        mine.DropCachedRecords();
        return true;
    };
    mine.ReleaseRecord(Get(mine, 1, &cursor));
    EXPECT_EQ(cursor.Checks, 1);

    // The other handle changes record 2 and writes its header.
    TRecord *r = Get(other, 2);
    PutI32(r->Image() + kRecordHeaderSize + 1, 222);
    r->SetModified(true);
    other.ReleaseRecord(r);
    other.WriteModifiedRecords();
    // The check looks at the header, so this write is what lets the other handle notice the
    // change.
    other.WriteHeader(true);

    // A hit is served as cached; the next miss restarts instead of reading.
    EXPECT_NE(Get(mine, 1, &cursor), nullptr);
    // Ends the pin of the Get above, before the next miss drops the cache.
    mine.ReleaseRecord(mine.FindCachedRecord(1));
    EXPECT_EQ(Get(mine, 2, &cursor), nullptr);
    EXPECT_EQ(cursor.Checks, 2);
    EXPECT_EQ(mine.CachedRecordCount(), 0u);
    EXPECT_EQ(mine.Header().ChangeCounter(), other.Header().ChangeCounter());

    // The retry goes through, as the handle now has the new header and the check finds no further
    // change. It is a miss as well and raises the checks to 3.
    r = Get(mine, 2, &cursor);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetI32(r->Image() + kRecordHeaderSize + 1), 222);
    mine.ReleaseRecord(r);

    // With strict change detection the session checks by itself.
    table.Strict = true;
    mine.ReleaseRecord(Get(mine, 3, &cursor));
    // Still 3 after another miss: under strict detection the cursor is not asked.
    EXPECT_EQ(cursor.Checks, 3);
}

TEST_F(RecordCacheTest, TableIsFullAt99999999Records)
{
    TDataFile &f = Create(Narrow()); // 20 x 99,999,999 stays below 2,000,000,000
    Flush(f);
    // Only the header claims these records. Allocation does not write, and the records released
    // here are unmodified, so the file stays tiny.
    PatchHeader(f, 13, 100'000'000);
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::TableFull);
    PatchHeader(f, 13, 99'999'999);
    TRecord *r = f.AllocateRecord(nullptr);
    EXPECT_EQ(r->RecordNumber(), 99'999'999);
    f.ReleaseRecord(r);
    // The allocation just made moved the next number to 100,000,000, the value refused above.
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::TableFull);
}

TEST_F(RecordCacheTest, TableIsFullAt2GBOfRecords)
{
    TDataFile &f = Create({Field(1, "N", ft::Integer), Field(2, "Raw", ft::Bytes, 6)}); // length 21
    Flush(f);
    PatchHeader(f, 13, 95'238'096); // 21 x 95,238,096 = 2,000,000,016
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(nullptr); }), err::TableFull);
    // 21 x 95,238,095 = 1,999,999,995 still fits. With 21 bytes the size limit is met well before
    // the limit of 99,999,999 records that binds at 20.
    PatchHeader(f, 13, 95'238'095);
    f.ReleaseRecord(f.AllocateRecord(nullptr));
}

TEST_F(RecordCacheTest, RecordOperations)
{
    TDataFile &f = Create(Narrow());
    TRecord *a = f.AllocateRecord(nullptr);
    a->ClearImage(true);
    EXPECT_EQ(a->RecordID(), 1);
    // ClearImage gives the record its own number as ID and does not mark it modified, unlike
    // SetRecordID, so callers must call SetModified themselves.
    EXPECT_FALSE(a->Modified());
    a->SetRecordID(77);
    EXPECT_TRUE(a->Modified());

    std::vector<uint8_t> buffer(20, 0x41);
    buffer[0] = kRecordActive;
    a->CopyFields(buffer.data());
    EXPECT_EQ(a->Image()[kRecordHeaderSize], 0x41);
    EXPECT_EQ(a->RecordID(), 77); // the header bytes stay
    EXPECT_FALSE(a->SameImage(buffer.data()));
    std::memcpy(buffer.data(), a->Image(), 20);
    EXPECT_TRUE(a->SameImage(buffer.data()));

    // Stands outside the cache and borrows only the file it belongs to. CopyFrom takes over the
    // number and the modified mark along with the image.
    TRecord copy(&f);
    copy.CopyFrom(*a);
    EXPECT_EQ(copy.RecordNumber(), 1);
    EXPECT_TRUE(copy.Modified());
    EXPECT_TRUE(copy.SameImage(buffer.data()));

    // Loading an active image takes the record's own number; a deleted one
    // keeps its chain link.
    PutI32(buffer.data() + kRecordLinkOffset, 9);
    copy.SetRecordNumber(4);
    copy.LoadImage(buffer.data());
    EXPECT_EQ(RecordLink(copy.Image()), 4);
    EXPECT_FALSE(copy.Modified());
    buffer[0] = kRecordDeleted;
    copy.LoadImage(buffer.data());
    EXPECT_EQ(copy.FreeLink(), 9);
    // Renumbering a deleted record must not touch the link either, because those bytes then hold
    // the next record of the chain and overwriting them would break it.
    copy.SetRecordNumber(6);
    EXPECT_EQ(copy.FreeLink(), 9);

    a->Unpin();
    EXPECT_EQ(a->PinCount(), 0);
    {
        // Get finds the cached object behind a and pins it; the TRecordPin releases that pin at
        // the end of the block.
        TRecordPin pin(Get(f, 1));
        EXPECT_EQ(a->PinCount(), 1);
    }
    EXPECT_EQ(a->PinCount(), 0);
}

} // namespace
} // namespace tabula
