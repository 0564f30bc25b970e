#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/FileSystem.h"
#include "os/OsFile.h"
#include "os/OsPath.h"
#include "support/FaultMatrix.h"

namespace {

using namespace faultfs;
using tabula::os::TOsFile;

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Check(int e, const char *what)
{
    if (e != 0)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(e));
}

// A two-record log that acknowledges a record only after its sync returned,
// beside a scratch file it never syncs (outside the suffix the matrix breaks).
const std::string kRecords[2] = {"record-1", "record-2"};

struct TLogRun {
    int Acknowledged = 0;
    void Operation(const std::string &dir)
    {
        Acknowledged = 0;
        TOsFile log, scratch;
        Check(log.Create(dir + "/Words.LOG", {}), "create");
        Check(scratch.Create(dir + "/Scratch.DAT", {}), "create");
        Check(tabula::os::SyncDirectory(dir), "directory sync");
        for (int i = 0; i < 2; ++i) {
            size_t done = 0;
            Check(scratch.WriteAt("s", 1, i, done), "scratch write");
            Check(log.WriteAt(kRecords[i].data(), kRecords[i].size(), int64_t(8 * i), done), "write");
            Check(log.SyncData(), "sync");
            ++Acknowledged;
        }
    }
};

// What the log must hold after each case, fault by fault.
std::vector<std::string> Expected(const TFaultCase &c)
{
    const std::string none, one = kRecords[0], both = kRecords[0] + kRecords[1];
    switch (c.Kind) {
    case TFaultCase::TKind::None:
        return {both};
    case TFaultCase::TKind::FailWrite: {
        std::string before = c.Nth == 1 ? none : one;
        if (c.WriteFault == TWriteFault::ShortWrite)
            return {before + kRecords[c.Nth - 1].substr(0, 4)};
        return {before};
    }
    case TFaultCase::TKind::FailSync: // the directory's is outside the suffix
        return {c.Nth == 1 ? one : both};
    case TFaultCase::TKind::PowerCut:
        if (c.Nth == 0) // after the operation: everything was synced
            return {both};
        // Both records share a sector: a tear keeps it with the second or not.
        if (c.Cut == TCutMode::Tear && c.Nth == 2)
            return {one, both};
        return {c.Nth == 1 ? none : one};
    }
    return {};
}

TEST(FaultMatrixTest, EveryFaultOfTheOperationIsTriedOnFreshFiles)
{
    TLogRun log;
    std::vector<std::string> seen;
    TFaultMatrixOptions options;
    options.Suffix = ".LOG";
    TFaultMatrixRun run = RunFaultMatrix(
        nullptr, [&](const std::string &dir) { log.Operation(dir); },
        [&](const std::string &dir, const TFaultCase &c) {
            seen.push_back(Describe(c));
            EXPECT_EQ(&tabula::os::FileSystem(), &tabula::os::PosixFileSystem()) << "checks run on the real files";
            EXPECT_TRUE(c.Kind == TFaultCase::TKind::None || c.Fired);
            EXPECT_EQ(c.OperationFailed, log.Acknowledged < 2);
            std::string content = Slurp(dir + "/Words.LOG");
            std::vector<std::string> expected = Expected(c);
            EXPECT_NE(std::find(expected.begin(), expected.end(), content), expected.end()) << content;
            // The promise the matrix exists to check: what was acknowledged is there.
            for (int i = 0; i < log.Acknowledged; ++i)
                EXPECT_EQ(content.substr(size_t(8 * i), 8), kRecords[i]);
        },
        options);
    EXPECT_EQ(run.Writes, 2) << "the scratch file is outside the suffix";
    EXPECT_EQ(run.Syncs, 2);
    // No fault; three write faults and a failed sync for each; dropped and
    // torn cuts after each write and after the end.
    EXPECT_EQ(run.Cases, 1 + 3 * 2 + 2 + 2 * 3);
    ASSERT_EQ(seen.size(), size_t(run.Cases));
    EXPECT_EQ(seen.front(), "no fault; the operation returned");
    EXPECT_EQ(seen[1], "EIO on write 1 (write to Words.LOG at 0, 8 bytes); the operation threw: write failed: 5");
    EXPECT_EQ(seen[seen.size() - 2], "torn power cut (seed 1) after write 2 (write to Words.LOG at 8, 8 bytes); the "
                                     "operation threw: sync failed: 5");
    EXPECT_EQ(seen.back(), "torn power cut (seed 1) after the operation ended; the operation returned");
}

TEST(FaultMatrixTest, SetupIsDurableAndAFaultNeverReachedIsReported)
{
    // The setup's unsynced file counts as durable. The operation writes twice
    // in the counting run and once later, so its second write is never there
    // to break.
    TFaultMatrixOptions options;
    options.WriteFaults = {TWriteFault::Eio};
    options.CutModes = {TCutMode::Drop};
    options.FailSyncs = false;
    int runs = 0;
    std::vector<std::string> seen;
    RunFaultMatrix(
        [](const std::string &dir) {
            TOsFile f;
            size_t done = 0;
            Check(f.Create(dir + "/Base.DAT", {}), "create");
            Check(f.WriteAt("base", 4, 0, done), "write");
        },
        [&](const std::string &dir) {
            TOsFile f;
            size_t done = 0;
            Check(f.OpenExisting(dir + "/Base.DAT", {}), "open");
            Check(f.WriteAt("BASE", 4, 0, done), "write");
            if (runs++ == 0)
                Check(f.WriteAt("MORE", 4, 4, done), "write");
        },
        [&](const std::string &dir, const TFaultCase &c) {
            seen.push_back(Describe(c));
            bool reached = c.Kind == TFaultCase::TKind::None || c.Nth <= 1;
            EXPECT_EQ(c.Fired, c.Kind != TFaultCase::TKind::None && reached);
            std::string content = Slurp(dir + "/Base.DAT");
            // Never synced: a cut at the end takes the operation's write back as well.
            EXPECT_EQ(content, c.Kind == TFaultCase::TKind::None ? "BASEMORE" : reached ? "base" : "BASE");
        },
        options);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "no fault; the operation returned",
                        "EIO on write 1 (write to Base.DAT at 0, 4 bytes); the operation threw: write failed: 5",
                        "EIO on write 2 (never reached); the operation returned",
                        "power cut after write 1 (write to Base.DAT at 0, 4 bytes); the operation returned",
                        "power cut after write 2 (never reached); the operation returned",
                        "power cut after the operation ended; the operation returned",
                    }));
}

} // namespace
