// Cursors of several processes on one shared table, record locks of two
// cursors of one process, read batches, and a table whose index file is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "DataTableFixture.h"
#include "TempDir.h"

using namespace cursortest;

namespace {

void SetWord(TDataCursor &c, std::vector<uint8_t> &record, const std::string &word)
{
    std::string value = word;
    value.resize(c.FieldDef(1).PhysicalLength, '\0');
    StoreFieldValue(record.data(), record.size(), c.FieldDef(1), reinterpret_cast<const uint8_t *>(value.data()));
}

// The cursor on `word`, its record in the returned buffer.
std::vector<uint8_t> OnWord(TDataCursor &c, const std::string &word)
{
    std::vector<uint8_t> key = NewRecord(c, word);
    std::vector<uint8_t> buf(c.RecordSize());
    if (!c.FindKey(key.data(), false, 0, false, 0, nullptr) || c.GetCurrent(buf.data()) != 0)
        ADD_FAILURE() << "no record " << word;
    return buf;
}

// A few busy tries, quickly, counted.
void FastRecordLockRetries(TTableEnv &env, TDataCursor &c, int &pauses)
{
    env.Session().SetLockRetryCount(2);
    env.Session().SetLockWaitTime(1);
    c.Table()->SetLockPause([&](uint32_t) { ++pauses; });
}

enum class TEditEnd { Cancelled, Refused, PostFailed };

// The slots a step leaves are kept for a moment for the next step, then
// given back by themselves; a second is far more than that moment.
bool EngineLockGoesSoon(const std::string &path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (tabletest::HasEngineLock(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// However an edit ends without its post going through, the reader slot the
// record lock took along is given back after that step: another process's
// writer gets in within milliseconds instead of failing after its retries.
TEST(CursorShared, AnEditThatEndsWithoutAPostLeavesNoReaderSlot)
{
    const struct {
        TEditEnd End;
        bool RecordLockStays;
    } cases[] = {{TEditEnd::Cancelled, false}, {TEditEnd::Refused, false}, {TEditEnd::PostFailed, true}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(int(tc.End));
        TempDir dir;
        {
            TTableEnv env(dir.Path());
            CreateKept(env, DictParams());
            TDataCursor &c = env.Open("Dict");
            for (const char *w : {"alpha", "beta"})
                Insert(c, w);
        }
        TChildProcess child([&](const TChildPipe &pipe) {
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict", false);
            std::vector<uint8_t> buf = OnWord(c, "beta");
            switch (tc.End) {
            case TEditEnd::Cancelled:
                if (c.GetCurrent(buf.data(), true) != 0)
                    return 2;
                c.UnlockCurrent();
                break;
            case TEditEnd::Refused: {
                std::vector<uint8_t> stale = buf;
                SetWord(c, stale, "bet");
                if (CodeOf([&] { c.GetCurrent(stale.data(), true); }) != 8708)
                    return 3;
                break;
            }
            case TEditEnd::PostFailed:
                if (c.GetCurrent(buf.data(), true) != 0)
                    return 4;
                SetWord(c, buf, "alpha");
                if (CodeOf([&] { c.ModifyRecord(buf.data(), true, true); }) != 9729)
                    return 5;
                break;
            }
            pipe.Send('e');
            pipe.Receive();
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'e') << "child exit " << child.Wait();
        ASSERT_TRUE(EngineLockGoesSoon(dir.File("Dict.IDX")));
        ASSERT_TRUE(EngineLockGoesSoon(dir.File("Dict.BLB")));
        EXPECT_EQ(tabletest::ProbeLock(dir.File("Dict.DAT"), 0, 0x7FFFFFFF).Found, tc.RecordLockStays);
        {
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict", false);
            Insert(c, "gamma");
            EXPECT_EQ(Walk(c), (std::vector<std::string>{"alpha", "beta", "gamma"}));
        }
        child.Send('q');
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST(CursorShared, RecordLocksBelongToTheCursorThatTookThem)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &first = env.Open("Dict", false);
    for (const char *w : {"alpha", "beta", "gamma"})
        Insert(first, w);
    TDataCursor &second = env.Open("Dict", false);
    ASSERT_EQ(first.Table(), second.Table());
    int pauses = 0;
    FastRecordLockRetries(env, first, pauses);

    std::vector<uint8_t> mine = OnWord(first, "beta");
    std::vector<uint8_t> theirs = OnWord(second, "beta");
    ASSERT_EQ(first.GetCurrent(mine.data(), true), 0);
    // The same cursor entering edit again takes nothing more.
    ASSERT_EQ(first.GetCurrent(mine.data(), true), 0);
    EXPECT_EQ(CodeOf([&] { second.GetCurrent(theirs.data(), true); }), 10258);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(CodeOf([&] { second.UnlockCurrent(); }), 10242);
    EXPECT_EQ(CodeOf([&] { second.DeleteRecord(theirs.data(), true); }), 10258);
    EXPECT_FALSE(first.Table()->ReadLockHeld());

    // The lock is still the first cursor's: its post goes through.
    SetWord(first, mine, "beta2");
    first.ModifyRecord(mine.data(), true, true);
    EXPECT_FALSE(first.Table()->HoldsRecordLock(first.PhysicalRecordNumber()));

    // Different records: both edits post.
    std::vector<uint8_t> a = OnWord(first, "alpha");
    std::vector<uint8_t> g = OnWord(second, "gamma");
    ASSERT_EQ(first.GetCurrent(a.data(), true), 0);
    ASSERT_EQ(second.GetCurrent(g.data(), true), 0);
    SetWord(first, a, "alpha2");
    SetWord(second, g, "gamma2");
    second.ModifyRecord(g.data(), true, true);
    first.ModifyRecord(a.data(), true, true);
    EXPECT_EQ(Walk(first), (std::vector<std::string>{"alpha2", "beta2", "gamma2"}));

    // A cursor that closes gives its record locks back.
    std::vector<uint8_t> held = OnWord(second, "beta2");
    ASSERT_EQ(second.GetCurrent(held.data(), true), 0);
    second.Close();
    std::vector<uint8_t> again = OnWord(first, "beta2");
    EXPECT_EQ(first.GetCurrent(again.data(), true), 0);
    first.UnlockCurrent();
}

TEST(CursorShared, AnotherProcessSeesAnInsertAfterACacheMissOrALock)
{
    TempDir dir;
    TChildProcess child([&](const TChildPipe &pipe) {
        if (pipe.Receive() != 'o')
            return 2;
        TTableEnv env(dir.Path());
        TDataCursor &c = env.Open("Dict", false);
        if (Walk(c).size() != 3)
            return 3;
        c.MoveToOrdinal(1);
        pipe.Send('r');
        if (pipe.Receive() != 'i')
            return 4;
        // Everything it needs is cached: the insert is not visible yet.
        if (c.RecordCount() != 3)
            return 5;
        // A record read that misses the cache makes the cursor look; it
        // stays on its word, which has moved one place down.
        c.Table()->DataFile().DropCachedRecords();
        std::vector<uint8_t> buf(c.RecordSize());
        if (c.GetCurrent(buf.data()) != 0 || WordOf(c, buf.data()) != "beta" || c.RecordNumber() != 2)
            return 6;
        if (c.RecordCount() != 4 || Walk(c) != std::vector<std::string>{"alpha", "beta", "delta", "gamma"})
            return 7;
        pipe.Send('s');
        if (pipe.Receive() != 'i')
            return 8;
        // A lock re-reads the headers as well.
        c.Refresh();
        if (c.RecordCount() != 5)
            return 9;
        return 0;
    });
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict", false);
    for (const char *w : {"beta", "delta", "gamma"})
        Insert(c, w);
    child.Send('o');
    ASSERT_EQ(child.Receive(), 'r');
    Insert(c, "alpha");
    child.Send('i');
    ASSERT_EQ(child.Receive(), 's') << "child exit " << child.Wait();
    Insert(c, "epsilon");
    child.Send('i');
    EXPECT_EQ(child.Wait(), 0);
}

TEST(CursorShared, TwoProcessesInsertingIntoOneTable)
{
    TempDir dir;
    constexpr int kEach = 5000;
    auto writer = [&](char prefix) {
        return [&, prefix](const TChildPipe &pipe) {
            if (pipe.Receive() != 'g')
                return 2;
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict", false);
            char word[16];
            for (int i = 0; i < kEach; ++i) {
                std::snprintf(word, sizeof word, "%c%05d", prefix, i);
                Insert(c, word);
            }
            return 0;
        };
    };
    TChildProcess a(writer('a')), b(writer('b'));
    {
        TTableEnv env(dir.Path());
        env.Create("Dict", DictParams());
    }
    a.Send('g');
    b.Send('g');
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);

    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    EXPECT_EQ(c.RecordCount(), 2 * kEach);
    const std::vector<std::string> all = Walk(c);
    ASSERT_EQ(all.size(), size_t(2 * kEach));
    std::set<std::string> expected;
    char word[16];
    for (char prefix : {'a', 'b'})
        for (int i = 0; i < kEach; ++i) {
            std::snprintf(word, sizeof word, "%c%05d", prefix, i);
            expected.insert(word);
        }
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST(CursorShared, MissingIndexFileIsRebuiltAndTheTableReadsInRecordOrder)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        env.Create("Dict", DictParams());
        TDataCursor &c = env.Open("Dict");
        for (const char *w : {"pear", "apple", "fig", "kiwi", "date"})
            Insert(c, w);
        std::vector<uint8_t> key = NewRecord(c, "fig");
        ASSERT_TRUE(c.FindKey(key.data(), false, 0, false, 0, nullptr));
        std::vector<uint8_t> buf(c.RecordSize());
        c.GetCurrent(buf.data());
        c.DeleteRecord(buf.data(), true);
    }
    std::filesystem::remove(dir.File("Dict.IDX"));

    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    EXPECT_TRUE(c.Table()->IndexRebuilt());
    EXPECT_TRUE(c.RecordNumberOrder());
    EXPECT_TRUE(c.Table()->IndexFile().Header().NoPrimaryIndex());
    EXPECT_EQ(c.Table()->IndexFile().SecondaryCount(), 0);
    EXPECT_EQ(c.RecordCount(), 4);
    EXPECT_EQ(c.BookmarkSize(), 4);
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"pear", "apple", "kiwi", "date"}));
    c.MoveToOrdinal(3);
    EXPECT_EQ(CurrentWord(c), "kiwi");
    EXPECT_EQ(c.RecordNumber(), 3);
    std::vector<uint8_t> mark(c.BookmarkSize());
    c.GetBookmark(mark.data());
    EXPECT_EQ(GetI32(mark.data()), 4); // kiwi's physical record
    c.Last();
    EXPECT_TRUE(c.GotoBookmark(mark.data(), false));
    EXPECT_EQ(CurrentWord(c), "kiwi");
    c.Close();

    // The rebuilt index was written: the next open needs no rebuild.
    TDataCursor &again = env.Open("Dict");
    EXPECT_FALSE(again.Table()->IndexRebuilt());
    EXPECT_EQ(again.RecordCount(), 4);
    // Without a primary key a new record is appended at the end.
    Insert(again, "banana");
    EXPECT_EQ(Walk(again), (std::vector<std::string>{"pear", "apple", "kiwi", "date", "banana"}));
}

TEST(CursorShared, StrictChangeDetectionLooksAtEveryStep)
{
    TempDir dir;
    TTableEnv writerEnv(dir.Path());
    writerEnv.Create("Dict", DictParams());
    TDataCursor &writer = writerEnv.Open("Dict", false);
    Insert(writer, "one");
    // A second session has a table object of its own over the same files.
    TTableEnv lazyEnv(dir.Path()), strictEnv(dir.Path());
    strictEnv.Session().SetStrictChangeDetection(true);
    TDataCursor &lazy = lazyEnv.Open("Dict", false);
    TDataCursor &strict = strictEnv.Open("Dict", false);
    ASSERT_NE(lazy.Table(), writer.Table());
    EXPECT_EQ(Walk(lazy).size(), 1u);
    EXPECT_EQ(Walk(strict).size(), 1u);

    Insert(writer, "two");
    EXPECT_EQ(lazy.RecordCount(), 1); // nothing missed its caches yet
    EXPECT_EQ(strict.RecordCount(), 2);
    EXPECT_EQ(Walk(strict), (std::vector<std::string>{"one", "two"}));
    lazy.Refresh();
    EXPECT_EQ(lazy.RecordCount(), 2);
}

// A batch keeps one reader slot across its steps and gives it back after its
// end (or when the cursor closes); a write of another cursor of the process
// in between is seen at the next step.
TEST(CursorShared, AReadBatchHoldsOneReaderSlotUntilItEnds)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &reader = env.Open("Dict", false);
    TDataCursor &writer = env.Open("Dict", false);
    for (const char *w : {"a", "c"})
        Insert(writer, w);
    const std::string idx = dir.File("Dict.IDX");
    std::vector<uint8_t> buf(reader.RecordSize());
    {
        TCursorReadBatch batch(reader);
        reader.First();
        ASSERT_EQ(reader.GetNext(buf.data()), 0);
        EXPECT_TRUE(tabletest::HasEngineLock(idx));
        Insert(writer, "b");
        ASSERT_EQ(reader.GetNext(buf.data()), 0);
        EXPECT_EQ(WordOf(reader, buf.data()), "b");
        EXPECT_EQ(reader.RecordCount(), 3);
        EXPECT_TRUE(tabletest::HasEngineLock(idx));
    }
    EXPECT_TRUE(EngineLockGoesSoon(idx));

    reader.BeginReadBatch();
    reader.First();
    EXPECT_EQ(reader.GetNext(buf.data()), 0);
    reader.Close();
    EXPECT_TRUE(EngineLockGoesSoon(idx));
}

// A BLOB read between the steps of a batch is a read of the table as it is:
// after another cursor of the process replaced the value, the record read
// before the change gives no bytes of the old value, and the next step's
// record gives the new one.
TEST(CursorShared, ABlobReadInAReadBatchSeesAnotherCursorsChange)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &reader = env.Open("Dict", false);
    TDataCursor &writer = env.Open("Dict", false);
    std::vector<uint8_t> wbuf = NewRecord(writer, "a");
    SetDescription(writer, wbuf, std::string(300, 'o'));
    writer.InsertRecord(wbuf.data(), true);
    Insert(writer, "b");

    std::vector<uint8_t> buf(reader.RecordSize());
    TCursorReadBatch batch(reader);
    reader.First();
    ASSERT_EQ(reader.GetNext(buf.data()), 0);
    std::string text;
    ASSERT_TRUE(reader.ReadClosedBlob(2, buf.data(), text));
    EXPECT_EQ(text, std::string(300, 'o'));

    ASSERT_TRUE(writer.FindKey(NewRecord(writer, "a").data(), false, 0, false, 0, nullptr));
    ASSERT_EQ(writer.GetCurrent(wbuf.data(), true), 0);
    SetDescription(writer, wbuf, std::string(900, 'n'));
    writer.ModifyRecord(wbuf.data(), true, true);

    text.clear();
    const uint16_t code = CodeOf([&] { reader.ReadClosedBlob(2, buf.data(), text); });
    EXPECT_NE(text, std::string(300, 'o'));
    EXPECT_EQ(code, err::RecordChanged);
    ASSERT_EQ(reader.GetCurrent(buf.data()), 0);
    ASSERT_TRUE(reader.ReadClosedBlob(2, buf.data(), text));
    EXPECT_EQ(text, std::string(900, 'n'));
}

// A process walking the table lets the other process's writer in within a
// few milliseconds, and sees what it wrote: in one long batch, and in single
// steps back to back, each of which takes the read lock and finds the last
// one's slots still kept.
TEST(CursorShared, AWriterGetsInWhileAnotherProcessWalks)
{
    const struct {
        bool Batch;
        int PauseMs;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.Batch);
        TempDir dir;
        constexpr int kBase = 200, kAdded = 20;
        {
            TTableEnv env(dir.Path());
            CreateKept(env, DictParams());
            TDataCursor &c = env.Open("Dict");
            char word[16];
            for (int i = 0; i < kBase; ++i) {
                std::snprintf(word, sizeof word, "b%04d", i);
                Insert(c, word);
            }
        }
        TChildProcess walker([&](const TChildPipe &pipe) {
            TTableEnv env(dir.Path());
            env.Session().SetStrictChangeDetection(!tc.Batch);
            TDataCursor &c = env.Open("Dict", false);
            std::vector<uint8_t> buf(c.RecordSize());
            std::optional<TCursorReadBatch> batch;
            if (tc.Batch)
                batch.emplace(c);
            c.First();
            pipe.Send('w');
            // Round and round until every added record has been seen or 20 s
            // have gone by.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end) {
                if (c.GetNext(buf.data()) != 0) {
                    if (c.RecordCount() == kBase + kAdded)
                        return Walk(c).size() == size_t(kBase + kAdded) ? 0 : 3;
                    c.First();
                }
                if (tc.PauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(tc.PauseMs));
            }
            return 2;
        });
        ASSERT_EQ(walker.Receive(), 'w');
        TTableEnv env(dir.Path());
        TDataCursor &c = env.Open("Dict", false);
        char word[16];
        for (int i = 0; i < kAdded; ++i) {
            std::snprintf(word, sizeof word, "a%04d", i);
            Insert(c, word);
        }
        EXPECT_EQ(walker.Wait(), 0);
    }
}

// Change detection reads the change counters alone; for an encrypted table
// they are deciphered on their own, and a change is still seen.
TEST(CursorShared, AnotherSessionsChangeIsSeenInPlainAndEncryptedTables)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TempDir dir;
        TCreateTableParams params = DictParams();
        params.Encrypted = encrypted;
        params.Password = encrypted ? "secret" : "";
        TTableEnv writerEnv(dir.Path()), readerEnv(dir.Path());
        for (TTableEnv *e : {&writerEnv, &readerEnv})
            e->Session().AddPassword("secret");
        writerEnv.Create("Dict", params);
        TDataCursor &writer = writerEnv.Open("Dict", false);
        TDataCursor &reader = readerEnv.Open("Dict", false);
        Insert(writer, "one");
        reader.Refresh();
        EXPECT_EQ(Walk(reader), std::vector<std::string>{"one"});
        Insert(writer, "two");
        reader.Refresh();
        EXPECT_EQ(reader.RecordCount(), 2);
        EXPECT_EQ(Walk(reader), (std::vector<std::string>{"one", "two"}));
    }
}

// The inserts of a write batch share a write lock that is given back, with
// what it holds published, every slice: another process reads part of the
// batch while it runs, the other cursors of the writing process see each
// insert at once, and a cursor closed inside its batch loses nothing.
TEST(CursorShared, AWriteBatchPublishesSliceBySliceAndAtItsEnd)
{
    TempDir dir;
    constexpr int kRecords = 400;
    {
        TTableEnv env(dir.Path());
        CreateKept(env, DictParams());
    }
    TChildProcess writer([&](const TChildPipe &pipe) {
        TTableEnv env(dir.Path());
        TDataCursor &c = env.Open("Dict", false);
        TDataCursor &other = env.Open("Dict", false);
        c.BeginWriteBatch();
        char word[16];
        for (int i = 0; i < kRecords; ++i) {
            std::snprintf(word, sizeof word, "w%04d", i);
            Insert(c, word);
            if (i == 0) {
                if (other.RecordCount() != 1)
                    return 2;
                pipe.Send('b');
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        c.Close();
        return 0;
    });
    ASSERT_EQ(writer.Receive(), 'b') << "writer exit " << writer.Wait();
    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict", false);
    std::set<int32_t> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        c.Refresh();
        const int32_t n = c.RecordCount();
        seen.insert(n);
        if (n == kRecords)
            break;
    }
    EXPECT_EQ(writer.Wait(), 0);
    ASSERT_EQ(*seen.rbegin(), kRecords);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int32_t n) { return n > 0 && n < kRecords; }));
    const std::vector<std::string> all = Walk(c);
    EXPECT_EQ(all.size(), size_t(kRecords));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// A shared transaction of more records and blocks than the caches hold: the
// caches stay at their size (what they write back waits in the journal), no
// other session sees any of it before the commit, the commit shows all of
// it, and a rollback takes back what was written back as well.
TEST(CursorShared, ALongTransactionKeepsItsCachesSmallAndIsSeenWholeOrNotAtAll)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        CreateKept(env, DictParams());
    }
    TTableEnv env(dir.Path());
    TTableEnv other(dir.Path());
    TDataCursor &c = env.Open("Dict", false);
    TDataCursor &reader = other.Open("Dict", false);
    auto describe = [](int i) { return std::string(size_t(600 + i % 300), char('a' + i % 26)) + std::to_string(i); };
    auto insertRun = [&](int from, int to) {
        char word[16];
        for (int i = from; i < to; ++i) {
            std::snprintf(word, sizeof word, "w%05d", i);
            std::vector<uint8_t> buf = NewRecord(c, word);
            SetDescription(c, buf, describe(i));
            c.InsertRecord(buf.data(), false);
        }
    };
    const TDataFile &records = c.Table()->DataFile();
    const TBlobFile &blocks = c.Table()->BlobFile();
    const size_t recordRoom = records.RecordCacheCapacity();
    const size_t blockRoom = blocks.Cache().Capacity();
    const int kRecords = int(recordRoom) + 500;
    ASSERT_GT(size_t(kRecords) * 2, blockRoom);

    env.Directory().StartTransaction();
    insertRun(0, kRecords);
    EXPECT_LE(records.CachedRecordCount(), recordRoom);
    EXPECT_LE(blocks.Cache().Count(), blockRoom);
    reader.Refresh();
    EXPECT_EQ(reader.RecordCount(), 0);
    EXPECT_TRUE(Walk(reader).empty());
    env.Directory().CommitTransaction();

    reader.Refresh();
    ASSERT_EQ(reader.RecordCount(), kRecords);
    std::vector<uint8_t> buf(reader.RecordSize());
    int i = 0;
    reader.First();
    while (reader.GetNext(buf.data()) == 0) {
        char word[16];
        std::snprintf(word, sizeof word, "w%05d", i);
        ASSERT_EQ(WordOf(reader, buf.data()), word);
        ASSERT_EQ(CurrentDescription(reader, buf), describe(i));
        ++i;
    }
    EXPECT_EQ(i, kRecords);

    env.Directory().StartTransaction();
    insertRun(kRecords, 2 * kRecords);
    env.Directory().RollbackTransaction();
    EXPECT_EQ(c.RecordCount(), kRecords);
    reader.Refresh();
    EXPECT_EQ(reader.RecordCount(), kRecords);
    EXPECT_EQ(Walk(reader).size(), size_t(kRecords));
    EXPECT_EQ(Walk(c).size(), size_t(kRecords));
}
