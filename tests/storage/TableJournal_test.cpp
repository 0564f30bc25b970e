// The write overlay against a plain byte-string model, and the journal's log:
// what a commit leaves on disk, what a replay makes of a log cut short, of a
// damaged group and of an older generation's leftovers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "EngineErrorCode.h"
#include "FileTestUtil.h"
#include "TempDir.h"
#include "storage/FileHandler.h"
#include "storage/LoggedWrites.h"
#include "storage/TableJournal.h"
#include "storage/WriteOverlay.h"
#include "support/FaultFileSystem.h"

using namespace tabula;

namespace {

std::string Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What a file holds after a write at offset, as POSIX has it.
void ModelWrite(std::string &file, int64_t offset, const std::string &data)
{
    if (file.size() < size_t(offset) + data.size())
        file.resize(size_t(offset) + data.size(), '\0');
    file.replace(size_t(offset), data.size(), data);
}

// Where the log's last group ends: the log may go on past it with zeros
// written ahead. Walks the group heads (magic, payload length) from the
// 64-byte header on.
size_t LogEnd(const std::string &log)
{
    auto u32 = [&log](size_t at) {
        return uint32_t(uint8_t(log[at])) | uint32_t(uint8_t(log[at + 1])) << 8 | uint32_t(uint8_t(log[at + 2])) << 16 |
               uint32_t(uint8_t(log[at + 3])) << 24;
    };
    size_t at = 64;
    while (at + 20 <= log.size() && u32(at) == 0x50524754 && at + 20 + u32(at + 4) <= log.size())
        at += 20 + u32(at + 4);
    return std::min(at, log.size());
}

} // namespace

TEST(WriteOverlay, ReadsWhatTheFileWillHoldAfterRandomWritesAndCuts)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::string disk(size_t(random() % 3000), '\0');
        for (char &c : disk)
            c = char('a' + random() % 26);
        std::string model = disk;
        TWriteOverlay overlay;
        overlay.Touch(int64_t(disk.size()));
        auto diskRead = [&disk](int64_t at, void *out, int64_t n) -> int64_t {
            const int64_t got = std::clamp<int64_t>(int64_t(disk.size()) - at, 0, n);
            std::memcpy(out, disk.data() + at, size_t(got));
            return got;
        };
        for (int step = 0; step < 300; ++step) {
            const int64_t offset = int64_t(random() % 4000);
            if (random() % 10 == 0) {
                overlay.Cut(offset);
                model.resize(size_t(offset), '\0');
            } else {
                // Appends at the end, rewrites inside and writes across regions.
                std::string data(size_t(1 + random() % 300), char('A' + step % 26));
                const int64_t at = random() % 3 == 0 ? int64_t(model.size()) : offset;
                overlay.Write(at, data.data(), int64_t(data.size()));
                ModelWrite(model, at, data);
            }
            ASSERT_EQ(overlay.Size(), int64_t(model.size())) << "seed " << seed << " step " << step;
            const int64_t from = int64_t(random() % (model.size() + 50));
            std::string got(size_t(random() % 700), '?');
            const int64_t n = overlay.Read(from, got.data(), int64_t(got.size()), diskRead);
            const std::string want = from < int64_t(model.size()) ? model.substr(size_t(from), got.size()) : "";
            ASSERT_EQ(got.substr(0, size_t(n)), want) << "seed " << seed << " step " << step;
        }
    }
}

TEST(LoggedWrites, ReadsWhatTheFileWillHoldWithTheBytesInTheLog)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::string disk(size_t(random() % 3000), 'd');
        std::string model = disk, log;
        TLoggedWrites logged;
        logged.Touch(int64_t(disk.size()));
        auto from = [](const std::string &bytes) {
            return [&bytes](int64_t at, void *out, int64_t n) -> int64_t {
                const int64_t got = std::clamp<int64_t>(int64_t(bytes.size()) - at, 0, n);
                std::memcpy(out, bytes.data() + at, size_t(got));
                return got;
            };
        };
        for (int step = 0; step < 300; ++step) {
            const int64_t offset = int64_t(random() % 4000);
            if (random() % 10 == 0) {
                logged.Cut(offset);
                model.resize(size_t(offset), '\0');
            } else {
                // Each write's bytes go to the end of the log, as a commit puts them.
                std::string data(size_t(1 + random() % 300), char('A' + step % 26));
                logged.Write(offset, int64_t(data.size()), int64_t(log.size()));
                log += data;
                ModelWrite(model, offset, data);
            }
            ASSERT_EQ(logged.Size(), int64_t(model.size())) << "seed " << seed << " step " << step;
            const int64_t at = int64_t(random() % (model.size() + 50));
            std::string got(size_t(random() % 700), '?');
            const int64_t n = logged.Read(at, got.data(), int64_t(got.size()), from(disk), from(log));
            const std::string want = at < int64_t(model.size()) ? model.substr(size_t(at), got.size()) : "";
            ASSERT_EQ(got.substr(0, size_t(n)), want) << "seed " << seed << " step " << step;
        }
    }
}

class TableJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PutBytes(dat, std::string(1000, 'd'));
        PutBytes(idx, std::string(500, 'i'));
        for (auto [h, name] : {std::pair{&datFile, dat}, std::pair{&idxFile, idx}}) {
            h->SetFileName(name);
            h->SetExclusive(true);
            h->Open();
        }
    }
    void TearDown() override
    {
        datFile.AttachJournal(nullptr, 0);
        idxFile.AttachJournal(nullptr, 0);
    }
    std::unique_ptr<TTableJournal> StartJournal()
    {
        auto j = std::make_unique<TTableJournal>(log, false);
        j->Attach(TTableJournal::DataSlot, &datFile);
        j->Attach(TTableJournal::IndexSlot, &idxFile);
        datFile.AttachJournal(j.get(), TTableJournal::DataSlot);
        idxFile.AttachJournal(j.get(), TTableJournal::IndexSlot);
        j->CreateLog();
        return j;
    }
    void WriteAt(TFileHandler &h, int64_t offset, const std::string &data)
    {
        TFileLockGuard guard(h);
        h.Seek(offset, soFromBeginning);
        h.Write(data.data(), int64_t(data.size()));
    }
    std::string ReadAt(TFileHandler &h, int64_t offset, int64_t count)
    {
        std::string out(size_t(count), '\0');
        TFileLockGuard guard(h);
        h.Seek(offset, soFromBeginning);
        out.resize(size_t(h.Read(out.data(), count, true)));
        return out;
    }
    // The files as a process that died now would leave them, put right by a
    // replay the way the next open does it.
    void ReplayOnCopies(std::string &datAfter, std::string &idxAfter, bool &applied)
    {
        ReplayOver(Bytes(dat), Bytes(idx), Bytes(log), datAfter, idxAfter, applied);
    }
    // The same over files and a log as given.
    void ReplayOver(const std::string &datBytes, const std::string &idxBytes, const std::string &logBytes,
                    std::string &datAfter, std::string &idxAfter, bool &applied)
    {
        const std::string copyDat = dir.File("C.DAT"), copyIdx = dir.File("C.IDX"), copyLog = dir.File("C.LOG");
        PutBytes(copyDat, datBytes);
        PutBytes(copyIdx, idxBytes);
        PutBytes(copyLog, logBytes);
        TFileHandler d(copyDat), i(copyIdx);
        d.Open();
        i.Open();
        applied = TTableJournal::Replay(copyLog, {&d, &i, nullptr});
        d.Close();
        i.Close();
        datAfter = Bytes(copyDat);
        idxAfter = Bytes(copyIdx);
    }

    TempDir dir;
    std::string dat = dir.File("T.DAT"), idx = dir.File("T.IDX"), log = dir.File("T.LOG");
    TFileHandler datFile, idxFile;
};

TEST_F(TableJournalTest, NothingReachesTheFilesBeforeTheSyncAndAReplayPutsWhatWasCommitted)
{
    auto journal = StartJournal();
    WriteAt(datFile, 990, std::string(20, 'X')); // grows the file
    WriteAt(idxFile, 0, "HEAD");
    EXPECT_EQ(ReadAt(datFile, 985, 30), std::string(5, 'd') + std::string(20, 'X'));
    EXPECT_EQ(datFile.FileSize(), 1010);
    journal->Commit(false);
    // Logged, not synced: the disk still shows the last sync.
    EXPECT_EQ(Bytes(dat), std::string(1000, 'd'));
    EXPECT_EQ(ReadAt(idxFile, 0, 6), "HEADii");

    std::string datAfter, idxAfter;
    bool applied = false;
    ReplayOnCopies(datAfter, idxAfter, applied);
    EXPECT_TRUE(applied);
    EXPECT_EQ(datAfter, std::string(990, 'd') + std::string(20, 'X'));
    EXPECT_EQ(idxAfter, "HEAD" + std::string(496, 'i'));

    journal->Sync();
    EXPECT_EQ(Bytes(dat), datAfter);
    EXPECT_EQ(Bytes(idx), idxAfter);
    journal->Close();
    EXPECT_FALSE(std::filesystem::exists(log)) << "a closed table keeps no log";
}

TEST_F(TableJournalTest, AReplayStopsAtTheFirstGroupThatIsNotWhole)
{
    auto journal = StartJournal();
    WriteAt(datFile, 0, "first");
    journal->Commit(false);
    const auto firstEnd = std::filesystem::file_size(log);
    WriteAt(datFile, 100, "second");
    WriteAt(idxFile, 7, "cut-to-seven");
    journal->Commit(false);
    WriteAt(datFile, 200, "third");
    journal->Commit(false);
    const std::string whole = Bytes(log);
    const auto secondEnd = whole.size() - (whole.size() - firstEnd) / 2; // inside the second group

    struct TCase {
        const char *What;
        std::string Log;
        bool First, Second;
    };
    std::string flipped = whole;
    flipped[firstEnd + 20] ^= 0x01; // a byte of the second group's data
    const TCase cases[] = {
        {"every group whole", whole, true, true},
        {"cut inside the second group", whole.substr(0, secondEnd), true, false},
        {"cut inside the first group", whole.substr(0, firstEnd - 3), false, false},
        {"a bit flipped in the second group", flipped, true, false},
    };
    for (const TCase &c : cases) {
        PutBytes(log, c.Log);
        std::string datAfter, idxAfter;
        bool applied = false;
        ReplayOnCopies(datAfter, idxAfter, applied);
        EXPECT_EQ(applied, c.First) << c.What;
        EXPECT_EQ(datAfter.substr(0, 5), c.First ? "first" : "ddddd") << c.What;
        EXPECT_EQ(datAfter.substr(100, 6), c.Second ? "second" : "dddddd") << c.What;
        // Later groups never jump a damaged one.
        EXPECT_EQ(datAfter.substr(200, 5), c.Second ? "third" : "ddddd") << c.What;
    }
    PutBytes(log, whole);
}

TEST_F(TableJournalTest, GroupsOfAnOlderGenerationAreNotTakenForNewOnes)
{
    auto journal = StartJournal();
    journal->SetCheckpointInterval(1000);
    WriteAt(datFile, 0, "O");
    journal->Commit(false);
    const auto firstEnd = std::filesystem::file_size(log);
    WriteAt(datFile, 400, std::string(300, 'P'));
    journal->Commit(false);
    const std::string oldLog = Bytes(log);
    journal->Sync();
    journal->Checkpoint();
    WriteAt(datFile, 400, std::string(300, 'Q'));
    journal->Commit(true);
    journal->Checkpoint();

    // A new generation whose first group is as long as the old first one,
    // with the old second group right behind it, where a new one would be
    // and with the right number: left there by a checkpoint that keeps the
    // file, or by an emptying that never reached the disk.
    WriteAt(datFile, 0, "N");
    journal->Commit(false);
    const std::string mixed = Bytes(log).substr(0, firstEnd) + oldLog.substr(firstEnd);
    ASSERT_NE(mixed, oldLog);
    PutBytes(log, mixed);

    std::string datAfter, idxAfter;
    bool applied = false;
    ReplayOnCopies(datAfter, idxAfter, applied);
    EXPECT_TRUE(applied);
    EXPECT_EQ(datAfter[0], 'N');
    EXPECT_EQ(datAfter.substr(400, 300), std::string(300, 'Q')) << "an older group was replayed over newer bytes";
}

TEST_F(TableJournalTest, ACutFileAndItsRegrowthReplayAsWritten)
{
    auto journal = StartJournal();
    {
        TFileLockGuard guard(datFile);
        datFile.Seek(100, soFromBeginning);
        datFile.Write(nullptr, 0);
    }
    WriteAt(datFile, 150, "tail");
    // The same bytes the file had there before the cut: still to be logged.
    WriteAt(datFile, 120, "dddd");
    EXPECT_EQ(datFile.FileSize(), 154);
    EXPECT_EQ(ReadAt(datFile, 98, 6), std::string("dd") + std::string(4, '\0'));
    journal->Commit(false);
    std::string datAfter, idxAfter;
    bool applied = false;
    ReplayOnCopies(datAfter, idxAfter, applied);
    EXPECT_EQ(datAfter, std::string(100, 'd') + std::string(20, '\0') + "dddd" + std::string(26, '\0') + "tail");
    journal->Sync();
    EXPECT_EQ(Bytes(dat), datAfter);
}

TEST_F(TableJournalTest, CommittedWritesReadBackFromTheLogAndALogCutShortIsAnError)
{
    // Groups too large to stay in memory: the reads take every older one's
    // bytes from the log file itself.
    auto journal = StartJournal();
    std::string model = Bytes(idx);
    std::mt19937 random(11);
    for (int group = 0; group < 6; ++group) {
        for (int step = 0; step < 60; ++step) {
            const std::string poke(size_t(1000 + random() % 3000), char('a' + (group * 7 + step) % 26));
            const int64_t at = int64_t(random() % (model.size() + 20000));
            WriteAt(idxFile, at, poke);
            ModelWrite(model, at, poke);
        }
        journal->Commit(false);
    }
    ASSERT_GT(std::filesystem::file_size(log), 6u * 64 * 1024);
    EXPECT_TRUE(ReadAt(idxFile, 0, int64_t(model.size())) == model) << "the logged writes read back wrong";

    // Cut behind the journal's back, the log no longer holds what its extents
    // point at: a read error, never zeros taken for the file's bytes.
    ASSERT_EQ(::truncate(log.c_str(), 4096), 0);
    EXPECT_EQ(testsupport::CodeOf([&] { ReadAt(idxFile, 0, int64_t(model.size())); }), err::ReadError);
    journal->Discard();
}

TEST_F(TableJournalTest, AGroupOfManyMegabytesGoesOutWholeOrNotAtAll)
{
    // A commit writes its group a slice at a time; the replay must see the
    // slices as one group, checksum and all, and none of it when cut short.
    auto journal = StartJournal();
    std::string datModel = Bytes(dat), idxModel = Bytes(idx);
    std::mt19937 random(7);
    for (int step = 0; step < 400; ++step) {
        // Appends that grow one region, and rewrites scattered over both files.
        const std::string grow(size_t(2000 + random() % 3000), char('a' + step % 26));
        WriteAt(datFile, int64_t(datModel.size()), grow);
        ModelWrite(datModel, int64_t(datModel.size()), grow);
        const std::string poke(size_t(1 + random() % 600), char('A' + step % 26));
        const int64_t at = int64_t(random() % (idxModel.size() + 4000));
        WriteAt(idxFile, at, poke);
        ModelWrite(idxModel, at, poke);
    }
    journal->Commit(false);
    const auto groupEnd = std::filesystem::file_size(log);
    ASSERT_GT(groupEnd, 1'000'000u);
    WriteAt(datFile, 0, "after");
    journal->Commit(false);
    const std::string whole = Bytes(log);

    std::string datAfter, idxAfter;
    bool applied = false;
    ReplayOnCopies(datAfter, idxAfter, applied);
    EXPECT_TRUE(applied);
    EXPECT_EQ(datAfter.substr(0, 5), "after");
    EXPECT_TRUE(datAfter.substr(5) == datModel.substr(5)) << "the data file differs after the replay";
    EXPECT_TRUE(idxAfter == idxModel) << "the index file differs after the replay";

    for (const auto cut : {groupEnd / 2, groupEnd - 5}) {
        PutBytes(log, whole.substr(0, cut));
        ReplayOnCopies(datAfter, idxAfter, applied);
        EXPECT_FALSE(applied) << "log cut at " << cut;
        EXPECT_EQ(datAfter, std::string(1000, 'd')) << "log cut at " << cut;
    }
    PutBytes(log, whole);
}

TEST_F(TableJournalTest, PagesRewrittenWholeForAFewChangedBytesReplayOverEveryStateThePowerCanLeave)
{
    // Each commit rewrites the whole index file, as the engine rewrites a
    // page to change a count, and the data file's first 1000 bytes for one
    // changed byte, and appends a record that grows the file. The log keeps
    // only what changed; replayed over the files as any earlier commit left
    // them (a power cut loses what was not synced), with the log as far as
    // any later commit, it must give that commit's files exactly.
    auto journal = StartJournal();
    journal->SetCheckpointInterval(1000);
    std::mt19937 random(11);
    std::string idxModel = Bytes(idx), datModel = Bytes(dat);
    std::vector<std::string> idxState{idxModel}, datState{datModel}, idxWant{idxModel}, datWant{datModel};
    std::vector<size_t> logEnd{0}, poked;
    for (int step = 0; step < 12; ++step) {
        // Three bytes changed, and one changed earlier put back as the disk
        // has it: a byte equal to the disk's is still a change over the log's.
        for (int poke = 0; poke < 3; ++poke) {
            poked.push_back(random() % 500);
            idxModel[poked.back()] = char('A' + random() % 26);
        }
        idxModel[poked[random() % poked.size()]] = 'i';
        if (step % 4 == 3)
            idxModel += std::string(40, char('a' + step)); // the page grows past the file's end
        for (size_t at = 0; at < idxModel.size(); at += 128)
            WriteAt(idxFile, int64_t(at), idxModel.substr(at, 128));
        // A record appended, its tail left zero, and its neighbour's flag byte changed.
        const std::string record = "rec" + std::to_string(step) + std::string(60, '\0');
        WriteAt(datFile, int64_t(datModel.size()), record);
        ModelWrite(datModel, int64_t(datModel.size()), record);
        datModel[size_t(random() % 1000)] = char('0' + step);
        WriteAt(datFile, 0, datModel.substr(0, 1000));
        // Every third commit synced, which puts the groups in place (and
        // grows the log ahead with zeros: a commit's end is where its group
        // ends, not the log's length).
        journal->Commit(false);
        if (step % 3 == 2)
            journal->Sync();
        idxState.push_back(Bytes(idx));
        datState.push_back(Bytes(dat));
        idxWant.push_back(idxModel);
        datWant.push_back(datModel);
        logEnd.push_back(LogEnd(Bytes(log)));
        ASSERT_EQ(ReadAt(idxFile, 0, int64_t(idxModel.size()) + 1), idxModel) << "step " << step;
        ASSERT_EQ(ReadAt(datFile, 0, int64_t(datModel.size()) + 1), datModel) << "step " << step;
    }
    const std::string whole = Bytes(log);
    // The first commit rewrote 1563 bytes over the files themselves.
    EXPECT_LT(logEnd[1], 400u) << "the log holds whole pages, not what changed in them";
    for (size_t k = 1; k < logEnd.size(); ++k)
        for (size_t j = 0; j <= k; ++j) {
            std::string datAfter, idxAfter;
            bool applied = false;
            ReplayOver(datState[j], idxState[j], whole.substr(0, logEnd[k]), datAfter, idxAfter, applied);
            EXPECT_TRUE(applied);
            EXPECT_TRUE(idxAfter == idxWant[k]) << "index: log up to commit " << k << " over the files of " << j;
            EXPECT_TRUE(datAfter == datWant[k]) << "data: log up to commit " << k << " over the files of " << j;
        }
}

TEST_F(TableJournalTest, ASyncPutsTheWritesOfManyCommitsInPlaceInLargeWritesOnTheirBoundaries)
{
    // The page cache keeps a file in pieces as large as the writes that made
    // it: what follows on in the file goes as one write, broken only where a
    // 2 MB stretch of the file ends. The bytes come from the log's map on the
    // system's file system; on one that records each write, from the log
    // read into memory.
    constexpr int64_t kRun = 2 * 1024 * 1024;
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded writes" : "the system's file system");
        faultfs::TFaultFileSystem fs;
        std::optional<os::TScopedFileSystem> installed;
        if (recorded)
            installed.emplace(fs);
        datFile.Close();
        idxFile.Close();
        PutBytes(dat, std::string(1000, 'd'));
        datFile.Open();
        idxFile.Open();
        auto journal = StartJournal();
        journal->SetCheckpointInterval(1000);
        std::string model = Bytes(dat);
        std::mt19937 random(5);
        size_t pending = 0;
        while (model.size() < 5'000'000) {
            // Records appended, a commit every half megabyte as a long load
            // makes them, and now and then a rewrite of bytes written before
            // (in the file, or still in the log).
            const std::string grow(size_t(2000 + random() % 3000), char('a' + random() % 26));
            const int64_t end = int64_t(model.size());
            WriteAt(datFile, end, grow);
            ModelWrite(model, end, grow);
            pending += grow.size();
            if (random() % 8 == 0) {
                const std::string poke(size_t(1 + random() % 600), char('A' + random() % 26));
                const int64_t at = int64_t(random() % (model.size() - poke.size()));
                WriteAt(datFile, at, poke);
                ModelWrite(model, at, poke);
            }
            if (pending > 512 * 1024) {
                journal->Commit(false);
                pending = 0;
            }
        }
        journal->Commit(false);
        ASSERT_EQ(Bytes(dat), std::string(1000, 'd')) << "nothing in place before the sync";
        fs.ResetCounts();
        journal->Sync();
        EXPECT_TRUE(Bytes(dat) == model) << "the data file differs from what was written";
        if (recorded) {
            std::vector<faultfs::TFileEvent> writes;
            for (const faultfs::TFileEvent &e : fs.Events())
                if (e.Op == faultfs::TFaultOp::Write && !e.LengthChange && e.Path.ends_with("T.DAT"))
                    writes.push_back(e);
            std::sort(writes.begin(), writes.end(), [](const auto &a, const auto &b) { return a.Offset < b.Offset; });
            ASSERT_FALSE(writes.empty());
            for (size_t i = 0; i < writes.size(); ++i) {
                const faultfs::TFileEvent &w = writes[i];
                EXPECT_EQ(w.Offset / kRun, (w.Offset + w.Length - 1) / kRun) << Describe(w) << " crosses 2 MB";
                if (i > 0 && writes[i - 1].Offset + writes[i - 1].Length == w.Offset) {
                    EXPECT_EQ(w.Offset % kRun, 0) << Describe(w) << " goes on from the write before it";
                }
            }
        }
        journal->Close();
        datFile.AttachJournal(nullptr, 0);
        idxFile.AttachJournal(nullptr, 0);
        journal.reset();
        EXPECT_TRUE(Bytes(dat) == model) << "the data file differs after the close";
    }
}

TEST_F(TableJournalTest, SpilledWritesGrowTheFileInWholeStretchesThatTheCommitAndAReplayCutBack)
{
    // A long run of appends goes straight into the file; before the bytes
    // cross into a new 2 MB stretch, the file is grown to the stretch's end
    // in one write, so that the page cache holds the stretch in one piece.
    // Nothing reads those zeros as the file's, a replay of what a crash
    // leaves cuts the file back to its committed end, and the commit leaves
    // the file exactly as long as its bytes.
    constexpr int64_t kStretch = 2 * 1024 * 1024;
    faultfs::TFaultFileSystem fs;
    os::TScopedFileSystem installed(fs);
    fs.SetRecordEvents(true);
    auto journal = StartJournal();
    std::string model = Bytes(dat);
    std::mt19937 random(7);
    while (model.size() < 5'000'000) {
        const std::string grow(size_t(2000 + random() % 3000), char('a' + random() % 26));
        WriteAt(datFile, int64_t(model.size()), grow);
        model += grow;
        if (journal->PendingBytes() > 512 * 1024) {
            ASSERT_TRUE(journal->Spill(256 * 1024));
        }
    }
    ASSERT_EQ(int64_t(Bytes(dat).size()), 3 * kStretch) << "the run was to spill into a third stretch";
    EXPECT_TRUE(ReadAt(datFile, 0, int64_t(model.size()) + 100) == model) << "the zeros ahead read as the file's";
    for (int64_t stretch = kStretch; stretch < 3 * kStretch; stretch += kStretch) {
        const auto &events = fs.Events();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                                [&](const faultfs::TFileEvent &e) {
                                    return e.Op == faultfs::TFaultOp::Write && !e.LengthChange &&
                                           e.Path.ends_with("T.DAT") && e.Offset <= stretch &&
                                           e.Offset + e.Length == stretch + kStretch;
                                }))
            << "no one write made the stretch at " << stretch;
    }
    std::string datAfter, idxAfter;
    bool applied = false;
    ReplayOnCopies(datAfter, idxAfter, applied);
    EXPECT_EQ(datAfter, std::string(1000, 'd')) << "a crash now leaves the file as committed";
    journal->Commit(true);
    EXPECT_TRUE(Bytes(dat) == model) << "the commit leaves the file its bytes and no more";
    journal->Close();
    EXPECT_TRUE(Bytes(dat) == model);
}

TEST_F(TableJournalTest, ASpillWhoseDiskRefusesTheGrowthWritesItsBytesAll)
{
    // The disk refuses the zeros ahead of the first spilled bytes, or takes
    // them and then has no room for the bytes themselves: the zeros go, the
    // bytes are written, and the file grows by its writes alone from then on.
    for (const int64_t failing : {1, 2}) {
        SCOPED_TRACE(failing == 1 ? "the growth refused" : "the bytes refused after the growth");
        faultfs::TFaultFileSystem fs;
        os::TScopedFileSystem installed(fs);
        datFile.Close();
        PutBytes(dat, std::string(1000, 'd'));
        datFile.Open();
        auto journal = StartJournal();
        std::string model = Bytes(dat);
        fs.FailWrite(failing, faultfs::TWriteFault::NoSpace, "T.DAT");
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 200; ++i) {
                const std::string grow(3000, char('a' + (round * 200 + i) % 26));
                WriteAt(datFile, int64_t(model.size()), grow);
                model += grow;
            }
            ASSERT_TRUE(journal->Spill(0));
            EXPECT_EQ(Bytes(dat).size(), model.size()) << "round " << round;
        }
        EXPECT_EQ(fs.FaultsFired(), 1);
        EXPECT_TRUE(ReadAt(datFile, 0, int64_t(model.size()) + 1) == model);
        journal->Commit(true);
        journal->Close();
        datFile.AttachJournal(nullptr, 0);
        idxFile.AttachJournal(nullptr, 0);
        journal.reset();
        EXPECT_TRUE(Bytes(dat) == model);
    }
}
