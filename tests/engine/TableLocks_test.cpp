// The lock protocol between processes and between sessions of one process:
// where each lock sits, exclusive and read-only tables taking none, share-mode
// conflicts, record lock retries, and readers against writers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "engine/DataTableFixture.h"
#include "os/ChildProcess.h"

using namespace tabula;
using tabletest::CodeOf;
using tabletest::DictionaryDefinition;
using tabletest::HasEngineLock;
using tabletest::ProbeLock;
using tabletest::TProbedLock;

namespace {

// The 0xFFFF bytes from here end at 0x7FFFFFFE. A reader slot n is the single byte 0x7FFFFFFF - n,
// so slot 1 is the last byte of the range and slot 65534 is 0x7FFF0001. A writer that locks the
// whole range therefore collides with a reader on whichever slot it took.
constexpr int64_t kWriterRange = 0x7FFF0000;
constexpr int64_t kWriterLength = 0xFFFF;

TTableOpenOptions Options(bool exclusive)
{
    TTableOpenOptions o;
    o.Exclusive = exclusive;
    return o;
}

// One session with the table open, as a cursor would have it.
struct TOpenTable {
    // A refused open throws out of the constructor, so a test that expects a refusal calls
    // OpenTable itself instead of using this type. There is no explicit close: the table goes when
    // the session is destroyed at the end of the scope, and the share-mode test depends on that.
    TOpenTable(const std::string &dirPath, bool exclusive)
    {
        dir = session.OpenDirectory("Dict", dirPath);
        dir->OpenTable("Dict", Options(exclusive), table);
    }
    TDataSession session;
    TDataDirectory *dir = nullptr;
    TDataTable *table = nullptr;
};

class TableLocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made and closed before any child is forked: a child must not
        // inherit an open descriptor, and with it the parent's locks.
        TDataSession s;
        TDataDirectory *d = s.OpenDirectory("Dict", temp_.Path());
        TDataTable *t = nullptr;
        ASSERT_EQ(d->CreateTable("Dict", DictionaryDefinition(), false, false, t), 0);
        ASSERT_EQ(d->CloseTable(t, false), 0);
    }

    std::vector<std::string> Files() const
    {
        return {temp_.File("Dict.DAT"), temp_.File("Dict.IDX"), temp_.File("Dict.BLB")};
    }

    TempDir temp_;
};

} // namespace

TEST_F(TableLocksTest, LocksSitOnTheBytesOfTheLockTable)
{
    TOpenTable t(temp_.Path(), false);
    TDataTable &table = *t.table;
    const std::string dat = temp_.File("Dict.DAT"), idx = temp_.File("Dict.IDX"), blb = temp_.File("Dict.BLB");

    // A successful LockRecord is paired with EndRead throughout these tests. Here that leaves the
    // record lock as the only one, so the index file must probe as free.
    table.LockRecord(7);
    table.EndRead();
    TProbedLock record = ProbeLock(dat, 0, 0x80000000LL);
    EXPECT_TRUE(record.Found);
    // Record n is locked at byte 0x7FFFFFFE - n, counting down, so record 7 sits at 0x7FFFFFF7.
    // The probe runs from 0 through 0x7FFFFFFF and would also report a lock placed elsewhere.
    EXPECT_EQ(record.Start, 0x7FFFFFFE - 7);
    EXPECT_EQ(record.Length, 1);
    EXPECT_FALSE(HasEngineLock(idx));

    table.BeginWrite();
    // Record 7 is still locked in this file, so a probe of the whole range could report that lock
    // instead. Only the one byte above the record locks is asked for.
    EXPECT_TRUE(ProbeLock(dat, 0x7FFFFFFF, 1).Found);
    for (const std::string &f : {idx, blb}) {
        TProbedLock writer = ProbeLock(f, 0, 0x80000000LL);
        EXPECT_EQ(writer.Start, kWriterRange) << f;
        EXPECT_EQ(writer.Length, kWriterLength) << f;
    }
    table.EndWrite();
    EXPECT_FALSE(ProbeLock(dat, 0x7FFFFFFF, 1).Found);
    EXPECT_FALSE(HasEngineLock(idx));
    EXPECT_FALSE(HasEngineLock(blb));

    table.BeginRead();
    // One slot number per file: the first belongs to the index file, the second to the BLOB file.
    // The slots are read back rather than assumed, and only their bounds are fixed.
    const auto slots = table.ReadSlots();
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(slots[i], 1);
        EXPECT_LE(slots[i], 65534);
        TProbedLock reader = ProbeLock(i == 0 ? idx : blb, 0, 0x80000000LL);
        EXPECT_EQ(reader.Start, 0x7FFFFFFF - slots[i]);
        EXPECT_EQ(reader.Length, 1);
    }
    table.EndRead();
    EXPECT_FALSE(HasEngineLock(idx));

    table.UnlockRecord(7);
    EXPECT_FALSE(HasEngineLock(dat));
    // Releasing a record that is not locked is an error, not a no-op. Record 0 cannot be locked at
    // all, and the refusal carries the same code, 10258, as a record that is busy.
    EXPECT_EQ(CodeOf([&] { table.UnlockRecord(7); }), 10242);
    EXPECT_EQ(CodeOf([&] { table.LockRecord(0); }), 10258);
    EXPECT_EQ(CodeOf([&] { table.UnlockRecord(0); }), 10242);
}

TEST_F(TableLocksTest, AnExclusiveTablePlacesNoLockInAnyFile)
{
    const std::vector<std::string> files = Files();
    // Forked before the table is opened, so the child shares none of its descriptors, and held at
    // Receive until the parent has made all its lock calls. Its exit code is the number of files
    // in which it found a lock.
    TChildProcess child([&](const TChildPipe &pipe) {
        pipe.Receive();
        int found = 0;
        for (const std::string &f : files)
            found += HasEngineLock(f) ? 1 : 0;
        return found;
    });
    TOpenTable t(temp_.Path(), true);
    TDataTable &table = *t.table;
    // False here means that no lock was placed, not that the call failed. The matching release
    // calls at the end must also pass without an error, unlike UnlockRecord of an unheld record in
    // a shared table.
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_FALSE(table.BeginRead());
    EXPECT_FALSE(table.BeginWrite());
    table.StartTransaction();
    EXPECT_FALSE(table.ReadLockHeld() || table.WriteLockHeld() || table.TransactionLockHeld());
    EXPECT_FALSE(table.HoldsRecordLock(1));
    child.Send('p');
    EXPECT_EQ(child.Wait(), 0);
    table.CommitTransaction();
    table.UnlockRecord(1);
    table.EndWrite();
    table.EndRead();
}

TEST_F(TableLocksTest, ShareModesConflictWithAnotherProcess)
{
    const std::string dir = temp_.Path();
    // The two processes move in turns: 's' says the child has the table shared, 'n' lets it leave
    // the inner scope and reopen exclusively, 'x' says that is done, and 'q' ends it. Each refusal
    // is thus checked while the other side certainly has the table open.
    TChildProcess child([&](const TChildPipe &pipe) {
        {
            TOpenTable shared(dir, false);
            pipe.Send(shared.table ? 's' : '!');
            pipe.Receive();
        }
        TOpenTable exclusive(dir, true);
        pipe.Send(exclusive.table ? 'x' : '!');
        pipe.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 's');
    {
        TDataSession s;
        TDataDirectory *d = s.OpenDirectory("Dict", dir);
        TDataTable *t = nullptr;
        EXPECT_EQ(CodeOf([&] { d->OpenTable("Dict", Options(true), t); }), 11013);
        // A refused open must leave no half-opened table registered in the directory.
        EXPECT_EQ(d->TableCount(), 0u);
    }
    child.Send('n');
    ASSERT_EQ(child.Receive(), 'x');
    {
        TDataSession s;
        TDataDirectory *d = s.OpenDirectory("Dict", dir);
        TDataTable *t = nullptr;
        EXPECT_EQ(CodeOf([&] { d->OpenTable("Dict", Options(false), t); }), 11013);
    }
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, ABusyRecordIsTriedRetryCountPlusOneTimes)
{
    const std::string dir = temp_.Path();
    TChildProcess child([&](const TChildPipe &pipe) {
        TOpenTable t(dir, false);
        t.table->LockRecord(1);
        t.table->EndRead();
        pipe.Send('l');
        pipe.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'l');

    TOpenTable t(dir, false);
    TDataTable &table = *t.table;
    std::vector<uint32_t> pauses;
    // The callback notes each requested pause and returns at once, so the test can count the
    // pauses without sitting through 1.5 seconds of them.
    table.SetLockPause([&](uint32_t ms) { pauses.push_back(ms); });
    t.session.SetLockRetryCount(15);
    t.session.SetLockWaitTime(100);
    EXPECT_EQ(CodeOf([&] { table.LockRecord(1); }), 10258);
    // Pauses fall only between tries: 15 retries give 15 pauses of 100 ms and no pause after the
    // last failure. With a retry count of 0 the list stays empty.
    EXPECT_EQ(pauses, std::vector<uint32_t>(15, 100)); // 16 tries
    EXPECT_FALSE(table.HoldsRecordLock(1));
    // A failed LockRecord must not leave a read lock behind, since the caller has no reason to
    // call EndRead after an error.
    EXPECT_FALSE(table.ReadLockHeld());

    pauses.clear();
    t.session.SetLockRetryCount(0);
    EXPECT_EQ(CodeOf([&] { table.LockRecord(1); }), 10258);
    EXPECT_TRUE(pauses.empty()); // one try

    // Another record is free.
    table.LockRecord(2);
    table.EndRead();
    EXPECT_TRUE(table.HoldsRecordLock(2));
    table.UnlockRecord(2);
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, TwoSessionsOfOneProcessExcludeEachOther)
{
    TOpenTable a(temp_.Path(), false);
    TOpenTable b(temp_.Path(), false);
    ASSERT_NE(a.table, b.table);
    // With no retries, each conflict below fails on the first try, and each lock that succeeds was
    // free at that moment.
    b.session.SetLockRetryCount(0);

    a.table->LockRecord(3);
    a.table->EndRead();
    EXPECT_EQ(CodeOf([&] { b.table->LockRecord(3); }), 10258);
    // The other session's lock is not this one's to release.
    EXPECT_EQ(CodeOf([&] { b.table->UnlockRecord(3); }), 10242);
    a.table->UnlockRecord(3);
    b.table->LockRecord(3);
    b.table->EndRead();
    EXPECT_TRUE(b.table->HoldsRecordLock(3));
    b.table->UnlockRecord(3);

    // A reader of one session keeps the writer range from the other.
    a.table->BeginRead();
    // Goes straight to the file's region lock, past BeginWrite and its retries, to show that the
    // reader's single byte is enough to refuse the whole range.
    EXPECT_FALSE(b.table->IndexFile().LockRegion(kWriterRange, kWriterLength));
    a.table->EndRead();
    // BeginWrite returns false even though the lock is now held, so its result must not be read as
    // success or failure; WriteLockHeld tells.
    EXPECT_FALSE(b.table->BeginWrite());
    EXPECT_TRUE(b.table->WriteLockHeld());
    b.table->EndWrite();

    // A step's own reader slot lies inside the writer range: taking the write
    // lock ends it instead of waiting for it.
    b.table->BeginRead();
    b.table->BeginWrite();
    EXPECT_FALSE(b.table->ReadLockHeld());
    EXPECT_TRUE(b.table->WriteLockHeld());
    b.table->EndWrite();

    // Locks still held when a session's last user closes the table go with
    // it, although the other session keeps the files open.
    a.table->LockRecord(5);
    a.table->EndRead();
    ASSERT_EQ(a.dir->CloseTable(a.table, false), 0);
    b.table->LockRecord(5);
    b.table->EndRead();
    EXPECT_TRUE(b.table->HoldsRecordLock(5));
    b.table->UnlockRecord(5);
}

TEST_F(TableLocksTest, AWriterWaitsWhileAReaderHoldsASlot)
{
    const std::string dir = temp_.Path();
    // The first Receive keeps the reader slot until 'e' arrives. The second keeps the process and
    // its open table alive until 'q', so the writer gets in because of EndRead and not because the
    // child exited.
    TChildProcess child([&](const TChildPipe &pipe) {
        TOpenTable t(dir, false);
        t.table->BeginRead();
        pipe.Send('r');
        pipe.Receive();
        t.table->EndRead();
        pipe.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'r');

    TOpenTable t(dir, false);
    // Readers do not keep each other out.
    t.table->BeginRead();
    EXPECT_TRUE(t.table->ReadLockHeld());
    t.table->EndRead();

    std::atomic<bool> written{false};
    // BeginWrite blocks while the child reads, so it runs on its own thread and leaves this one
    // free to send 'e'. The message has to go out before the join, which would otherwise wait on a
    // reader that is still there.
    std::thread writer([&] {
        t.table->BeginWrite();
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written.load());
    child.Send('e');
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(t.table->WriteLockHeld());
    t.table->EndWrite();
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, AReadOnlyFileMakesTheTableReadOnlyWithoutLocks)
{
    // Only the BLOB file loses its write permission, yet the whole table must open read-only,
    // although the options did not ask for that.
    std::filesystem::permissions(temp_.File("Dict.BLB"),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    TOpenTable t(temp_.Path(), false);
    TDataTable &table = *t.table;
    ASSERT_NE(t.table, nullptr);
    EXPECT_TRUE(table.FilesReadOnly());
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_FALSE(table.BeginRead());
    EXPECT_FALSE(table.BeginWrite());
    for (const std::string &f : Files())
        EXPECT_FALSE(HasEngineLock(f)) << f;

    // Nothing is written through a read-only table.
    const auto before = std::filesystem::last_write_time(temp_.File("Dict.IDX"));
    // The index file itself is still writable on disk, so its unchanged time shows that the
    // table's read-only state held the write back. The record count is changed first to give the
    // flush and the close something to write.
    table.IndexFile().SetRecordCount(4);
    table.FlushBuffers(true, true, true);
    t.dir->CloseTable(t.table, false);
    EXPECT_EQ(std::filesystem::last_write_time(temp_.File("Dict.IDX")), before);
}
