// What crashes leave of the table's log. A shared table's log outlives its
// write steps: a writer syncs its group, puts it in place unsynced and moves
// the log's mark. What a writer killed in between leaves, and what the power
// going leaves of two sessions' steps, must be put right by whoever takes a
// lock next, with nothing that returned lost and nothing read half written.
// An exclusive table's checkpoint keeps the log's file and starts a new
// generation over the old one's bytes; the power going at any write of that
// loses nothing either.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"
#include "engine/DataTable.h"
#include "engine/Maintenance.h"
#include "os/BootId.h"
#include "os/FileSystem.h"
#include "support/FaultMatrix.h"

using namespace cursortest;

namespace {

void Put(TDataCursor &c, const std::string &word, const std::string &text)
{
    std::vector<uint8_t> buf = NewRecord(c, word);
    SetDescription(c, buf, text);
    c.InsertRecord(buf.data(), true);
}

void Delete(TDataCursor &c, const std::string &word)
{
    std::vector<uint8_t> buf(c.RecordSize());
    ASSERT_TRUE(c.FindKey(NewRecord(c, word).data(), false, 0, false, 0, nullptr)) << word;
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    c.DeleteRecord(buf.data(), true);
}

// Every word with its description, in index order.
std::map<std::string, std::string> Content(TDataCursor &c)
{
    std::map<std::string, std::string> out;
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    while (c.GetNext(buf.data()) == 0)
        out[WordOf(c, buf.data())] = CurrentDescription(c, buf);
    return out;
}

// The table in dir opened again as a user would (it must open without a
// repair), and what it holds.
void ReopenedContent(const std::string &dir, std::map<std::string, std::string> &content, bool exclusive = true)
{
    TTableEnv env(dir);
    TDataCursor *cursor = nullptr;
    ASSERT_NO_THROW(cursor = &env.Open("Dict", exclusive)) << "the table must open without repair";
    ASSERT_NO_THROW(content = Content(*cursor));
}

// Words and descriptions short enough for a failure message: the tests'
// descriptions repeat one letter.
std::string Summary(const std::map<std::string, std::string> &content)
{
    std::string out;
    for (const auto &[word, text] : content) {
        const bool oneLetter = text.find_first_not_of(text.empty() ? ' ' : text[0]) == std::string::npos;
        out +=
            word + "=" +
            (oneLetter ? std::to_string(text.size()) + std::string(text.empty() ? "" : text.substr(0, 1)) : "mixed") +
            " ";
    }
    return out;
}

// What a full verify leaves unfixed; "" when clean.
std::string VerifyFindings(const std::string &dir)
{
    TTableEnv env(dir);
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    std::string findings;
    c.SetLogCallback([&](const std::string &line) {
        if (line.find("not fixed") != std::string::npos)
            findings += line + "\n";
    });
    RepairTable(c, true);
    return findings;
}

std::string Text(char c, size_t n) { return std::string(n, c); }

std::map<std::string, std::string> InitialWords()
{
    std::map<std::string, std::string> words;
    for (int i = 0; i < 6; ++i)
        words["w" + std::to_string(10 + i)] = Text(char('a' + i), size_t(200 + 700 * i));
    return words;
}

void CreateWithWords(const std::string &dir)
{
    TTableEnv env(dir);
    CreateKept(env, DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const auto &[word, text] : InitialWords())
        Put(c, word, text);
}

// The real file system, except that the process kills itself at a chosen
// point after a sync of a .LOG (the first, or the one after `skip` others):
// at the n-th write that follows (not made), or instead of the first write to
// the log after it (the mark).
class TDieAfterLogSync final : public tabula::os::TOsFileSystem {
public:
    // nth 0: at the mark.
    explicit TDieAfterLogSync(int nth, int skip = 0) : nth_(nth), skip_(skip) {}

    int Open(const std::string &path, int flags, mode_t mode, int &fd) override
    {
        const int e = base_.Open(path, flags, mode, fd);
        if (e == 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".LOG") == 0)
            logFd_ = fd;
        return e;
    }
    int WriteAt(int fd, const void *buffer, size_t count, int64_t offset, size_t &done) override
    {
        if (synced_ && (fd == logFd_ ? nth_ == 0 : ++writes_ == nth_))
            ::kill(::getpid(), SIGKILL);
        return base_.WriteAt(fd, buffer, count, offset, done);
    }
    int SyncData(int fd) override
    {
        const int e = base_.SyncData(fd);
        synced_ = synced_ || (fd == logFd_ && ++logSyncs_ > skip_);
        return e;
    }
    int Close(int fd) override { return base_.Close(fd); }
    int ReadAt(int fd, void *buffer, size_t count, int64_t offset, size_t &done) override
    {
        return base_.ReadAt(fd, buffer, count, offset, done);
    }
    int Truncate(int fd, int64_t length) override { return base_.Truncate(fd, length); }
    int FileStat(int fd, struct stat &st) override { return base_.FileStat(fd, st); }
    int Advise(int fd, bool sequential) override { return base_.Advise(fd, sequential); }
    int Lock(int fd, int cmd, struct flock &lock) override { return base_.Lock(fd, cmd, lock); }
    int PathStat(const std::string &path, bool followLinks, struct stat &st) override
    {
        return base_.PathStat(path, followLinks, st);
    }
    int ListDirectory(const std::string &dir, std::vector<std::string> &names) override
    {
        return base_.ListDirectory(dir, names);
    }
    int RenameNoReplace(const std::string &from, const std::string &to) override
    {
        return base_.RenameNoReplace(from, to);
    }
    int Unlink(const std::string &path) override { return base_.Unlink(path); }
    int SyncDirectory(const std::string &dir) override { return base_.SyncDirectory(dir); }

private:
    tabula::os::TOsFileSystem &base_ = tabula::os::PosixFileSystem();
    int nth_;
    int skip_;
    int logSyncs_ = 0;
    int logFd_ = -1;
    bool synced_ = false;
    int writes_ = 0;
};

} // namespace

// A writer dies after its group is synced: before anything of it is in place,
// halfway, or with all of it in place but the mark; in the first commit of
// the log or in one after a commit of its own (its group then lies where the
// log had grown ahead with zeros). A reader of another
// process that had the table open meets it at its next step that takes the
// read lock (every step, with strict change detection): it finds the saved
// word whole. A writer after it continues the log soundly, and after a
// restart of the system (every group replayed once more) the table is the
// same.
TEST(CursorShared, AStepAfterAWriterKilledBetweenItsLogSyncAndItsMarkFindsTheSaveWhole)
{
    const struct {
        const char *What;
        int Nth;
        bool CommitBefore;
    } cases[] = {{"before the first region is in place", 1, false},
                 {"after the first region", 2, false},
                 {"after three regions", 4, false},
                 {"with every region in place but the mark", 0, false},
                 {"after a commit, before the first region is in place", 1, true},
                 {"after a commit, with every region in place but the mark", 0, true}};
    const std::string saved = Text('K', 1500);
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.What);
        TempDir dir;
        TChildProcess writer([&](const TChildPipe &pipe) {
            if (pipe.Receive() != 'g')
                return 2;
            TDieAfterLogSync dying(tc.Nth, tc.CommitBefore ? 1 : 0);
            tabula::os::TScopedFileSystem installed(dying);
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict", false);
            if (tc.CommitBefore)
                Put(c, "first", Text('F', 700));
            Put(c, "killed", saved);
            return 3; // the kill did not come
        });
        CreateWithWords(dir.Path());
        std::map<std::string, std::string> expected = InitialWords();
        {
            TTableEnv env(dir.Path());
            env.Session().SetStrictChangeDetection(true);
            TDataCursor &reader = env.Open("Dict", false);
            ASSERT_EQ(Summary(Content(reader)), Summary(expected));
            writer.Send('g');
            ASSERT_EQ(writer.Wait(), -1) << "the writer was to be killed";
            ASSERT_TRUE(std::filesystem::exists(dir.File("Dict.LOG")));

            expected["killed"] = saved;
            if (tc.CommitBefore)
                expected["first"] = Text('F', 700);
            EXPECT_EQ(Summary(Content(reader)), Summary(expected));
            EXPECT_EQ(reader.RecordCount(), int32_t(expected.size()));
            Put(reader, "after", Text('A', 900));
            Delete(reader, "w12");
            expected["after"] = Text('A', 900);
            expected.erase("w12");
            std::filesystem::copy_file(dir.File("Dict.LOG"), dir.File("kept.LOG"));
        }
        EXPECT_FALSE(std::filesystem::exists(dir.File("Dict.LOG"))) << "the last writer's close takes the log away";
        // The log as the reader's steps left it, found after a restart of the
        // system: every group of it is put in place once more, over files
        // that already hold them all.
        std::filesystem::rename(dir.File("kept.LOG"), dir.File("Dict.LOG"));
        tabula::os::SimulateRestart();
        TTableEnv env(dir.Path());
        EXPECT_EQ(Summary(Content(env.Open("Dict", false))), Summary(expected));
    }
}

// Two sessions (each its own table object and journal, as two processes have)
// take turns on one shared table; the power goes after every single write of
// their steps, or a write or a sync fails. The table then opens without repair,
// verifies clean and holds every step that returned, the one in flight whole
// or not at all.
TEST(PowerCut, TwoSharedSessionsKeepEveryStepThatReturned)
{
    struct TStep {
        int Session;
        std::string Word; // put when Text is set, else deleted
        std::string Text;
    };
    const TStep steps[] = {
        {0, "a1", Text('x', 2100)},
        {1, "b1", Text('y', 300)},
        {0, "w11", ""},
        {1, "a0", Text('z', 4000)},
        {0, "w14", ""},
        {1, "b2", Text('q', 700)},
    };
    int returned = 0;
    auto operation = [&](const std::string &dir) {
        returned = 0;
        TTableEnv a(dir), b(dir);
        TDataCursor *cursors[] = {&a.Open("Dict", false), &b.Open("Dict", false)};
        for (const TStep &s : steps) {
            if (s.Text.empty())
                Delete(*cursors[s.Session], s.Word);
            else
                Put(*cursors[s.Session], s.Word, s.Text);
            ++returned;
        }
    };
    auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        std::map<std::string, std::string> content;
        ReopenedContent(dir, content, false);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(VerifyFindings(dir), "");
        std::map<std::string, std::string> expected = InitialWords();
        for (int i = 0; i < returned; ++i) {
            if (steps[i].Text.empty())
                expected.erase(steps[i].Word);
            else
                expected[steps[i].Word] = steps[i].Text;
        }
        if (content != expected && returned < int(std::size(steps))) {
            const TStep &inFlight = steps[returned];
            if (inFlight.Text.empty())
                expected.erase(inFlight.Word);
            else
                expected[inFlight.Word] = inFlight.Text;
        }
        ASSERT_EQ(Summary(content), Summary(expected)) << returned << " steps had returned; " << c.Error;
    };
    faultfs::TFaultMatrixOptions options;
    options.TearSeeds = {1, 2};
    const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(CreateWithWords, operation, check, options);
    RecordProperty("writes", int(run.Writes));
    RecordProperty("syncs", int(run.Syncs));
    EXPECT_GT(run.Writes, 0);
}

// An exclusive table kept open whose every save ends with a checkpoint: the
// files are synced and a new header starts a new generation over the old
// one's groups, which are of the same sizes and lie where the new ones go.
// The power goes after every write: the table holds every save that returned.
TEST(PowerCut, AnExclusiveTableCheckpointingAtEverySaveKeepsEverySaveThatReturned)
{
    struct TSave {
        std::string Word; // put when Text is set, else deleted
        std::string Text;
    };
    const TSave saves[] = {{"s1", Text('x', 900)}, {"s2", Text('y', 900)}, {"w13", ""}, {"s3", Text('z', 900)}};
    int returned = 0;
    auto operation = [&](const std::string &dir) {
        returned = 0;
        TTableEnv env(dir);
        TDataCursor &c = env.Open("Dict");
        ASSERT_NE(c.Table()->Journal(), nullptr);
        c.Table()->Journal()->SetCheckpointInterval(1);
        for (const TSave &s : saves) {
            if (s.Text.empty())
                Delete(c, s.Word);
            else
                Put(c, s.Word, s.Text);
            c.Table()->FlushBuffers(false, false, false);
            c.Table()->FlushToDisk();
            ++returned;
        }
        faultfs::InstalledFaultFileSystem()->CutPower();
    };
    auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        std::map<std::string, std::string> content;
        ReopenedContent(dir, content);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(VerifyFindings(dir), "");
        std::map<std::string, std::string> expected = InitialWords();
        auto apply = [&](const TSave &s) {
            if (s.Text.empty())
                expected.erase(s.Word);
            else
                expected[s.Word] = s.Text;
        };
        for (int i = 0; i < returned; ++i)
            apply(saves[i]);
        if (content != expected && returned < int(std::size(saves)))
            apply(saves[returned]);
        ASSERT_EQ(Summary(content), Summary(expected)) << returned << " saves had returned; " << c.Error;
    };
    faultfs::TFaultMatrixOptions options;
    options.TearSeeds = {1, 2};
    const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(CreateWithWords, operation, check, options);
    RecordProperty("writes", int(run.Writes));
    EXPECT_GT(run.Writes, 0);
}

namespace {

// A long run of puts into an exclusive table that writes out every few
// kilobytes: new records, blocks and index pages go straight into the files,
// uncommitted, ahead of the commit that makes them the table's.
std::map<std::string, std::string> SpillBatch(int batch)
{
    std::map<std::string, std::string> words;
    for (int i = 0; i < 12; ++i)
        words["p" + std::to_string(batch) + std::to_string(10 + i)] = Text(char('k' + batch), size_t(16000 + 500 * i));
    return words;
}

void PutBatch(TDataCursor &c, int batch)
{
    for (const auto &[word, text] : SpillBatch(batch))
        Put(c, word, text);
}

int64_t FileSize(const std::string &dir, const char *name)
{
    return int64_t(std::filesystem::file_size(std::filesystem::path(dir) / name));
}

} // namespace

// The power goes after every write of such a run, flushed and synced after
// each batch, or a write or a sync fails: the table opens without repair,
// verifies clean (nothing that was never committed is left past a file's
// end) and holds every batch that returned, and of the one in flight the
// puts made before the fault or none of them.
TEST(PowerCut, AnExclusiveRunWhoseNewPagesGoStraightToTheFilesKeepsEveryFlushThatReturned)
{
    int returned = 0;
    bool spilled = false;
    auto operation = [&](const std::string &dir) {
        returned = 0;
        spilled = false;
        TTableEnv env(dir);
        TDataCursor &c = env.Open("Dict");
        c.Table()->SetLargePending(8 * 1024);
        for (int batch = 0; batch < 2; ++batch) {
            const int64_t before = FileSize(dir, "Dict.BLB");
            PutBatch(c, batch);
            spilled = spilled || FileSize(dir, "Dict.BLB") > before;
            c.Table()->FlushBuffers(false, false, false);
            c.Table()->FlushToDisk();
            ++returned;
        }
    };
    auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        if (c.Kind == faultfs::TFaultCase::TKind::None) {
            ASSERT_TRUE(spilled) << "the run was to write blocks into the file before its commit";
        }
        std::map<std::string, std::string> content;
        ReopenedContent(dir, content);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(VerifyFindings(dir), "");
        std::map<std::string, std::string> expected = InitialWords();
        for (int batch = 0; batch < returned; ++batch)
            expected.merge(SpillBatch(batch));
        // Each put stands alone: of the batch in flight, the puts made before
        // the fault, in their order, may be there (the close commits them).
        if (returned < 2)
            for (const auto &word : SpillBatch(returned)) {
                if (content == expected)
                    break;
                expected.insert(word);
            }
        ASSERT_EQ(Summary(content), Summary(expected)) << returned << " batches had returned; " << c.Error;
    };
    const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(CreateWithWords, operation, check);
    RecordProperty("writes", int(run.Writes));
    EXPECT_GT(run.Writes, 0);
}

// Killed in such a run, with pages of the batch in flight already in the
// files, or after a batch whose pages went there once the log held a group
// of an earlier one: the next open keeps every batch flushed, cuts the files
// back to the sizes the last flush gave them and verifies clean.
TEST(Sigkill, AnExclusiveRunKilledWithSpilledPagesInTheFilesKeepsWhatItFlushed)
{
    const struct {
        const char *What;
        bool Synced;  // each flush also syncs
        int Flushed;  // batches flushed before the kill
        bool InBatch; // killed in the middle of the next batch
    } cases[] = {{"in the second batch, after an unsynced flush", false, 1, true},
                 {"after two synced flushes", true, 2, false},
                 {"after two unsynced flushes", false, 2, false}};
    auto sizes = [](const std::string &dir) {
        return std::vector<int64_t>{FileSize(dir, "Dict.DAT"), FileSize(dir, "Dict.IDX"), FileSize(dir, "Dict.BLB")};
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.What);
        auto flushBatches = [&](TDataCursor &c) {
            c.Table()->SetLargePending(8 * 1024);
            for (int batch = 0; batch < tc.Flushed; ++batch) {
                PutBatch(c, batch);
                c.Table()->FlushBuffers(false, false, false);
                if (tc.Synced)
                    c.Table()->FlushToDisk();
            }
        };
        TempDir reference;
        CreateWithWords(reference.Path());
        {
            TTableEnv env(reference.Path());
            flushBatches(env.Open("Dict"));
        }

        TempDir dir;
        CreateWithWords(dir.Path());
        TChildProcess writer([&](const TChildPipe &) {
            TTableEnv env(dir.Path());
            TDataCursor &c = env.Open("Dict");
            flushBatches(c);
            if (tc.InBatch) {
                const int64_t flushed = FileSize(dir.Path(), "Dict.BLB");
                PutBatch(c, tc.Flushed);
                if (FileSize(dir.Path(), "Dict.BLB") <= flushed)
                    return 4; // the batch's blocks were to be in the file
            }
            ::kill(::getpid(), SIGKILL);
            return 3;
        });
        ASSERT_EQ(writer.Wait(), -1) << "the writer was to be killed";

        std::map<std::string, std::string> expected = InitialWords();
        for (int batch = 0; batch < tc.Flushed; ++batch)
            expected.merge(SpillBatch(batch));
        std::map<std::string, std::string> content;
        ReopenedContent(dir.Path(), content);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Summary(content), Summary(expected));
        EXPECT_EQ(sizes(dir.Path()), sizes(reference.Path()));
        EXPECT_EQ(VerifyFindings(dir.Path()), "");
    }
}

// An exclusive load of descriptions large enough that the put-in-place joins
// the logged writes of several unsynced commits into writes of megabytes,
// each one system call: a fault inside one of them (refused, cut short, the
// disk full from there on, the power gone with it torn) must cost nothing
// that the sync returned, and a sync that did not return leaves the table
// as some commits in order made it.
TEST(PowerCut, AnExclusiveLoadPutInPlaceInLargeWritesKeepsWhatItsSyncReturned)
{
    std::vector<std::pair<std::string, std::string>> loads;
    for (int i = 0; i < 8; ++i)
        loads.emplace_back("big" + std::to_string(i), Text(char('k' + i), 400'000 + 1000 * size_t(i)));
    for (const bool diskStaysFull : {false, true}) {
        SCOPED_TRACE(diskStaysFull ? "the disk stays full" : "one write fails");
        bool synced = false;
        auto operation = [&](const std::string &dir) {
            synced = false;
            TTableEnv env(dir);
            TDataCursor &c = env.Open("Dict");
            for (const auto &[word, text] : loads)
                Put(c, word, text);
            c.Table()->FlushBuffers(false, false, false);
            c.Table()->FlushToDisk();
            synced = true;
            faultfs::InstalledFaultFileSystem()->CutPower();
        };
        auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
            std::map<std::string, std::string> content;
            ReopenedContent(dir, content);
            if (::testing::Test::HasFatalFailure())
                return;
            ASSERT_EQ(VerifyFindings(dir), "");
            std::map<std::string, std::string> expected = InitialWords();
            size_t loaded = 0;
            while (content != expected && loaded < loads.size()) {
                expected.insert(loads[loaded]);
                ++loaded;
            }
            ASSERT_EQ(Summary(content), Summary(expected)) << "not the words of the first commits; " << c.Error;
            if (synced) {
                EXPECT_EQ(loaded, loads.size()) << "the sync returned; " << c.Error;
            }
        };
        faultfs::TFaultMatrixOptions options;
        // The .BLB is written only by the put-in-place and the checkpoint.
        options.Suffix = ".BLB";
        options.DiskStaysFull = diskStaysFull;
        options.FailSyncs = !diskStaysFull;
        options.CutPower = !diskStaysFull;
        const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(CreateWithWords, operation, check, options);
        EXPECT_GT(run.Writes, 0);
    }
}
