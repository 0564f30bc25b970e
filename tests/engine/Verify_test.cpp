// A table that two processes filled at the same time through the lock
// protocol is sound as a verify sees it: every record, key, count and chain
// as one writer alone would have left them.

#include <gtest/gtest.h>

#include <cstdio>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"
#include "engine/Maintenance.h"

using namespace cursortest;

namespace {

std::vector<std::string> RunMaintenance(const std::string &dir, bool verifyOnly)
{
    TTableEnv env(dir);
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    std::vector<std::string> lines;
    c.SetLogCallback([&](const std::string &line) { lines.push_back(line); });
    c.RepairTable(verifyOnly);
    return lines;
}

} // namespace

TEST(Verify, TableFilledByTwoProcessesAtOnceVerifiesClean)
{
    TempDir dir;
    constexpr int kEach = 5000;
    {
        TTableEnv env(dir.Path());
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        c.SetExclusive(true);
        c.CreateTable(DictParams());
    }
    auto writer = [&](char prefix) {
        return [&, prefix](const TChildPipe &pipe) {
            if (pipe.Receive() != 'g')
                return 2;
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict", false);
            char word[16];
            for (int i = 0; i < kEach; ++i) {
                std::snprintf(word, sizeof word, "%c%05d", prefix, i);
                std::vector<uint8_t> buf = NewRecord(c, word);
                // Every tenth word with a description, so that both
                // writers also take BLOB blocks from one file.
                if (i % 10 == 0) {
                    const std::string text = std::string("about ") + word;
                    if (c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite) != 0 ||
                        c.WriteBlob(2, buf.data(), 0, int64_t(text.size()),
                                    reinterpret_cast<const uint8_t *>(text.data())) != 0)
                        return 3;
                }
                c.InsertRecord(buf.data(), true);
            }
            return 0;
        };
    };
    TChildProcess a(writer('a')), b(writer('b'));
    a.Send('g');
    b.Send('g');
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);

    const std::vector<std::string> verify = RunMaintenance(dir.Path(), true);
    std::string all;
    for (const std::string &line : verify)
        all += line + "\n";
    ASSERT_EQ(verify.size(), 2u) << all;
    EXPECT_EQ(verify[0].rfind("Verification of table Dict.DAT started at ", 0), 0u);
    EXPECT_EQ(verify[1].rfind("Verification of table Dict.DAT completed at ", 0), 0u);

    // A repair finds nothing to fix either, and keeps every record.
    EXPECT_EQ(RunMaintenance(dir.Path(), false).size(), 2u);
    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    EXPECT_EQ(c.RecordCount(), 2 * kEach);
    EXPECT_EQ(Walk(c).size(), size_t(2 * kEach));
}
