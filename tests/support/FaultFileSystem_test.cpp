/*
 * Proves that the fault-injecting file system fails, undoes or tears exactly the operations a test
 * asks for. The fixture installs one for each test, so the engine's handlers and the bare TOsFile
 * calls both run through it. A test typically writes, plans a fault or cuts the power, then
 * compares the bytes left on disk with an expected string. Those bytes are read with plain C++
 * streams, which do not pass through the installed file system and so still work while the power
 * is cut. Disarm() has to come before any further engine or TOsFile access that should succeed.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/uio.h>
#include <vector>

#include <gtest/gtest.h>

#include "EngineErrorCode.h"
#include "TempDir.h"
#include "os/OsFile.h"
#include "os/OsPath.h"
#include "storage/FileHandler.h"
#include "support/FaultFileSystem.h"

namespace {

using namespace faultfs;
using tabula::os::TOsFile;
using tabula::os::TScopedFileSystem;

// Reads past the fault file system, so it shows the real content even during a cut. A missing file
// gives an empty string, the same as an empty one.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes behind the fault file system's back: nothing is counted, and the content is taken as
// synced once the file is first opened through it.
void Spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives back only the error code and drops the number of bytes written, so callers judge partial
// writes by the file's content.
int Write(const TOsFile &f, const std::string &bytes, int64_t offset)
{
    size_t done = 0;
    return f.WriteAt(bytes.data(), bytes.size(), offset, done);
}

// Bytes that differ from sector to sector, so a sector from the wrong write
// shows.
std::string Pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    // With seed 'a', byte 0 is 'a' and byte 512 is 'e': 3 for the second sector plus 512 % 7 = 1.
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + char(i / 512) * 3 + char(i % 7));
    return s;
}

// Member order matters: members are destroyed in reverse, so installed_ goes before the fs_ it
// refers to, and the directory goes last.
class FaultFileSystemTest : public ::testing::Test {
protected:
    TempDir dir_;
    TFaultFileSystem fs_;
    TScopedFileSystem installed_{fs_};
};

TEST_F(FaultFileSystemTest, WriteAndSyncFaultsReachTheEngineAsItsErrors)
{
    // The n-th write fails, whatever file it goes to; the engine's handler
    // must turn each fault into its own error and not report success.
    struct Case {
        TWriteFault Fault;
        const char *File;
        std::string OnDisk; // what the failed write left behind
    };
    // The second write is 6 bytes at offset 5, so the short write leaves its first half, "sec",
    // behind "first".
    const std::vector<Case> cases = {
        {TWriteFault::Eio, "Eio.DAT", "first"},
        {TWriteFault::NoSpace, "NoSpace.DAT", "first"},
        {TWriteFault::ShortWrite, "Short.DAT", "firstsec"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        std::string path = dir_.File(c.File);
        tabula::TFileHandler h(path);
        h.CreateFile();
        tabula::TFileLockGuard guard(h);
        // Leaves out whatever CreateFile() wrote, so the count of 3 below is "first", the failed
        // "second" and its retry; a failed write still counts.
        fs_.ResetCounts();
        fs_.FailWrite(2, c.Fault);
        h.Seek(0, tabula::soFromBeginning);
        h.Write("first", 5);
        EXPECT_EQ(testsupport::CodeOf([&] { h.Write("second", 6); }), 9218);
        EXPECT_EQ(fs_.FaultsFired(), 1);
        EXPECT_EQ(Slurp(path), c.OnDisk);
        // One-shot: the next write goes through.
        h.Seek(5, tabula::soFromBeginning);
        // Starts again at offset 5, so the retry overwrites the "sec" a short write left instead
        // of following it.
        h.Write("second", 6);
        EXPECT_EQ(Slurp(path), "firstsecond");
        EXPECT_EQ(fs_.Writes(), 3);
    }

    tabula::TFileHandler h(dir_.File("S.DAT"));
    h.CreateFile();
    fs_.FailSync(1, EIO);
    EXPECT_EQ(testsupport::CodeOf([&] { h.FlushToDisk(); }), 11047);
    EXPECT_EQ(testsupport::CodeOf([&] { h.FlushToDisk(); }), 0);
    // The last argument makes the fault sticky, unlike the one above, which let the second flush
    // through.
    fs_.FailSync(1, ENOSPC, {}, true);
    EXPECT_EQ(testsupport::CodeOf([&] { h.FlushToDisk(); }), 11047);
    EXPECT_EQ(testsupport::CodeOf([&] { h.FlushToDisk(); }), 11047) << "a sticky fault keeps failing";
}

TEST_F(FaultFileSystemTest, AVectoredWriteIsOneWriteThatAFaultStopsAnywhereInside)
{
    // As the system takes it: one call, refused whole, or cut short inside
    // a piece; the handler reports either as its error. The power going
    // undoes it like any unsynced write.
    struct Case {
        TWriteFault Fault;
        std::string OnDisk;
    };
    const std::vector<Case> cases = {
        {TWriteFault::Eio, "head"},
        {TWriteFault::NoSpace, "head"},
        {TWriteFault::ShortWrite, "headfirstsecon"}, // 10 of the 20 bytes, into the second piece
    };
    std::string first = "first", second = "second", third = "thirdpart";
    // iov_base is a pointer to non-const, which is why the strings above are not const.
    const iovec pieces[] = {{first.data(), first.size()}, {second.data(), second.size()}, {third.data(), third.size()}};
    for (const Case &c : cases) {
        // The name is reused each round, so finding just "head" after a refused write also relies
        // on CreateFile() emptying the 24 bytes of the round before.
        const std::string path = dir_.File("V.DAT");
        tabula::TFileHandler h(path);
        h.CreateFile();
        h.RawWrite(0, "head", 4);
        fs_.ResetCounts();
        fs_.FailWrite(1, c.Fault);
        EXPECT_EQ(testsupport::CodeOf([&] { h.RawWritev(4, pieces, 3); }), 9218);
        EXPECT_EQ(fs_.Writes(), 1);
        EXPECT_EQ(Slurp(path), c.OnDisk);
        h.RawWritev(4, pieces, 3);
        EXPECT_EQ(Slurp(path), "headfirstsecondthirdpart");
        h.Close();
    }
    tabula::TFileHandler h(dir_.File("C.DAT"));
    h.CreateFile();
    h.RawWrite(0, "head", 4);
    h.FlushToDisk();
    // The flush covers only the bytes. Without the directory sync the cut would remove the file
    // itself, and "head" with it.
    ASSERT_EQ(tabula::os::SyncDirectory(dir_.Path()), 0);
    h.RawWritev(4, pieces, 3);
    fs_.CutPower();
    fs_.Disarm();
    h.Close();
    EXPECT_EQ(Slurp(dir_.File("C.DAT")), "head");
}

TEST_F(FaultFileSystemTest, SuffixSelectsTheFilesCountedAndBroken)
{
    TOsFile dat, blb;
    ASSERT_EQ(dat.Create(dir_.File("T.DAT"), {}), 0);
    ASSERT_EQ(blb.Create(dir_.File("T.blb"), {}), 0);
    fs_.FailWrite(2, TWriteFault::Eio, ".BLB");
    EXPECT_EQ(Write(dat, "d1", 0), 0);
    EXPECT_EQ(Write(blb, "b1", 0), 0);
    EXPECT_EQ(Write(dat, "d2", 2), 0) << "only writes to .BLB files count towards the fault";
    EXPECT_EQ(Write(blb, "b2", 2), EIO);
    EXPECT_EQ(blb.SyncData(), 0);
    EXPECT_EQ(fs_.Writes(), 4);
    EXPECT_EQ(fs_.Writes(".BLB"), 2);
    EXPECT_EQ(fs_.Writes(".DAT"), 2);
    EXPECT_EQ(fs_.Syncs(".blb"), 1);
    EXPECT_EQ(fs_.Syncs(".DAT"), 0);
    EXPECT_EQ(fs_.LastFaultEvent().Path, dir_.File("T.blb"));
    EXPECT_EQ(fs_.LastFaultEvent().Offset, 2);
}

TEST_F(FaultFileSystemTest, PowerCutDropsUnsyncedChangesAndKeepsSyncedOnes)
{
    // 1500 bytes end inside the third sector (1024 to 1535), so the later write at 1400 changes
    // synced bytes and extends the file in the same sector.
    std::string synced = Pattern(1500, 'a');
    std::string path = dir_.File("P.DAT");
    {
        TOsFile f;
        ASSERT_EQ(f.Create(path, {}), 0);
        ASSERT_EQ(Write(f, synced, 0), 0);
        ASSERT_EQ(f.SyncData(), 0);
        ASSERT_EQ(tabula::os::SyncDirectory(dir_.Path()), 0);
        // Overwrite inside, extend past the end, then close without a sync:
        // closing makes nothing durable.
        ASSERT_EQ(Write(f, "XXXX", 700), 0);
        ASSERT_EQ(Write(f, Pattern(2000, 'q'), 1400), 0);
    }
    // A second descriptor on the same file: the cut must undo the closed descriptor's writes
    // together with this one's.
    TOsFile g;
    ASSERT_EQ(g.OpenExisting(path, {}), 0);
    ASSERT_EQ(Write(g, "late", 0), 0);
    fs_.CutPower();
    EXPECT_EQ(Slurp(path), synced);

    // Until disarmed, nothing goes through: not even a destructor's flush.
    EXPECT_EQ(Write(g, "after", 0), EIO);
    EXPECT_EQ(g.SyncData(), EIO);
    TOsFile h;
    EXPECT_EQ(h.OpenExisting(path, {}), EIO);
    EXPECT_FALSE(tabula::os::PathExists(path));
    EXPECT_EQ(g.LockRange(100, 1), 0) << "a lock puts nothing on the disk";
    EXPECT_EQ(g.Close(), 0) << "the descriptor is still released";
    EXPECT_EQ(Slurp(path), synced);

    fs_.Disarm();
    ASSERT_EQ(h.OpenExisting(path, {}), 0);
    EXPECT_EQ(Write(h, "ok", 0), 0);
    EXPECT_EQ(Slurp(path).substr(0, 2), "ok");
}

TEST_F(FaultFileSystemTest, PowerCutUndoesLengthChanges)
{
    std::string original = Pattern(3000, 'k');
    struct Case {
        const char *Name;
        int64_t Length;
    };
    for (const Case &c : {Case{"shrunk mid-sector", 700}, Case{"emptied", 0}, Case{"grown", 9000}}) {
        SCOPED_TRACE(c.Name);
        std::string path = dir_.File(std::string(c.Name) + ".IDX");
        // Made outside the fault file system, so the cut has no unsynced directory entry to drop
        // and must bring back all 3000 bytes.
        Spit(path, original);
        TOsFile f;
        ASSERT_EQ(f.OpenExisting(path, {}), 0);
        ASSERT_EQ(f.Truncate(c.Length), 0);
        // A write after the shrink must not leak into the restored bytes.
        ASSERT_EQ(Write(f, "zz", c.Length), 0);
        fs_.CutPower();
        EXPECT_EQ(Slurp(path), original);
        fs_.Disarm();
    }
}

TEST_F(FaultFileSystemTest, WritesThroughDataSyncDescriptorsSurviveACut)
{
    std::string path = dir_.File("W.DAT");
    Spit(path, Pattern(1024, 'a'));
    TOsFile plain, direct;
    ASSERT_EQ(plain.OpenExisting(path, {}), 0);
    ASSERT_EQ(direct.OpenExisting(path, {false, true, false}), 0);
    // Same sector: only the O_DSYNC bytes are durable, the plain ones beside
    // them are not.
    ASSERT_EQ(Write(plain, "pp", 10), 0);
    ASSERT_EQ(Write(direct, "DD", 20), 0);
    // Starts at the old end, so the durable length must grow to 1026 as well or the cut would trim
    // "EE" off.
    ASSERT_EQ(Write(direct, "EE", 1024), 0);
    fs_.CutPower();
    std::string expected = Pattern(1024, 'a');
    expected.replace(20, 2, "DD");
    expected += "EE";
    EXPECT_EQ(Slurp(path), expected);
}

TEST_F(FaultFileSystemTest, TornCutKeepsWholeSectorsOfEitherVersion)
{
    const size_t sectors = 16;
    // The seeds 'a' and 'M' differ by the same amount at every position, so no sector can pass as
    // both old and new. The extra 300 bytes form a 17th, partial sector.
    std::string before = Pattern(sectors * 512, 'a'), after = Pattern(sectors * 512 + 300, 'M');
    std::vector<std::string> results;
    for (uint32_t seed : {1u, 2u, 1u}) {
        // One name for every round: the tear depends on the seed and the name.
        std::string path = dir_.File("T.BLB");
        Spit(path, before);
        {
            TOsFile f;
            ASSERT_EQ(f.OpenExisting(path, {}), 0);
            // Written unaligned, so every sector is touched part-way or whole.
            ASSERT_EQ(Write(f, after.substr(0, 100), 0), 0);
            // Sector 0 is now hit by both writes. Its saved bytes must date from before the first,
            // or undoing it would leave 100 new bytes in front of old ones.
            ASSERT_EQ(Write(f, after.substr(100), 100), 0);
        }
        fs_.CutPower(TCutMode::Tear, seed);
        fs_.Disarm();
        std::string torn = Slurp(path);
        ASSERT_GE(torn.size(), before.size());
        ASSERT_LE(torn.size(), after.size());
        size_t kept = 0;
        for (size_t s = 0; s < sectors; ++s) {
            std::string got = torn.substr(s * 512, 512);
            bool isOld = got == before.substr(s * 512, 512), isNew = got == after.substr(s * 512, 512);
            EXPECT_TRUE(isOld || isNew) << "sector " << s << " mixes the two versions";
            kept += isNew;
        }
        // Keeping all or none of the 16 sectors would look like a plain write or a plain drop and
        // show no tearing.
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, sectors);
        // The tail sector past the old end survives whole or not at all.
        std::string tail = torn.substr(before.size());
        EXPECT_TRUE(tail.empty() || tail == after.substr(before.size())) << tail.size();
        results.push_back(torn);
        std::remove(path.c_str());
    }
    EXPECT_TRUE(results[0] != results[1]) << "seeds 1 and 2 tore alike";
    EXPECT_TRUE(results[0] == results[2]) << "one seed, one tear";
}

TEST_F(FaultFileSystemTest, FilesCreatedSinceTheDirectorySyncVanish)
{
    std::string fresh = dir_.File("New.LOG"), kept = dir_.File("Kept.LOG");
    TOsFile a;
    ASSERT_EQ(a.Create(kept, {}), 0);
    ASSERT_EQ(Write(a, "kept", 0), 0);
    ASSERT_EQ(a.SyncData(), 0);
    // The trailing slash checks that the directory is matched to its files however its path is
    // spelled.
    ASSERT_EQ(tabula::os::SyncDirectory(dir_.Path() + "/"), 0);
    TOsFile b;
    ASSERT_EQ(b.Create(fresh, {}), 0);
    ASSERT_EQ(Write(b, "data", 0), 0);
    ASSERT_EQ(b.SyncData(), 0) << "a synced file still needs its directory entry";
    fs_.CutPower();
    // Needed before PathExists(), which reports false for every path while the power is off and
    // would prove nothing.
    fs_.Disarm();
    EXPECT_EQ(Slurp(kept), "kept");
    EXPECT_FALSE(tabula::os::PathExists(fresh));
    // Two data syncs and one directory sync; neither the cut nor Disarm() resets the counts.
    EXPECT_EQ(fs_.Syncs(), 3);
}

TEST_F(FaultFileSystemTest, SettleMakesTheCurrentContentDurable)
{
    std::string path = dir_.File("S.DAT");
    TOsFile f;
    ASSERT_EQ(f.Create(path, {}), 0);
    ASSERT_EQ(Write(f, "settled", 0), 0);
    // Stands in for both a data sync and a directory sync: without it the cut would remove the
    // newly created file altogether.
    fs_.Settle();
    ASSERT_EQ(Write(f, "lost", 0), 0);
    // What an operation under test reaches to cut the power itself.
    ASSERT_EQ(InstalledFaultFileSystem(), &fs_);
    InstalledFaultFileSystem()->CutPower();
    EXPECT_EQ(Slurp(path), "settled");
}

} // namespace
