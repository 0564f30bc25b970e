// Cursors of several processes on one shared table, and a table whose index
// file is gone.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"

using namespace cursortest;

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
