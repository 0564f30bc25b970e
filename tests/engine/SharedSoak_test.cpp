// Many processes on one shared table at once: each puts and deletes words of
// its own (one at a time or a few in a write batch) and reads everybody's
// (one at a time or in a read batch), for a bounded time. Every lock is had within
// the protocol's retries, every record read is whole, and the final table is
// exactly what the processes' own bookkeeping says, and verifies clean.
//
// TABULA_SOAK_SECONDS lengthens the run (20 s by default).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"

using namespace cursortest;

namespace {

constexpr int kProcesses = 8;
constexpr int kWordsEach = 24;

int SoakSeconds()
{
    const char *text = std::getenv("TABULA_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

std::string WordFor(int process, int n)
{
    char word[16];
    std::snprintf(word, sizeof word, "p%d_%02d", process, n);
    return word;
}

bool Seek(TDataCursor &c, const std::string &word, std::vector<uint8_t> &buf)
{
    std::vector<uint8_t> key = NewRecord(c, word);
    return c.FindKey(key.data(), false, 0, false, 0, nullptr) && c.GetCurrent(buf.data()) == 0;
}

// A record of another process is whole when its description names its word.
// Its owner may have changed it since it was read, which the BLOB's change
// number tells (8708): that is no fault, the record is only not looked at.
bool Whole(TDataCursor &c, std::vector<uint8_t> &buf)
{
    const std::string word = WordOf(c, buf.data());
    try {
        return CurrentDescription(c, buf).rfind(word + ":", 0) == 0;
    } catch (const ETabulaEngineError &e) {
        if (e.Code() != err::RecordChanged)
            throw;
        return true;
    }
}

enum TSoakExit { kSoakOk = 0, kTornRecord = 2, kLockFailed = 3, kOtherError = 4, kWrongOwnRecord = 5 };

// One process's share of the work; its words and their descriptions as it
// left them go to `modelPath`.
int Soak(const std::string &dir, int process, std::chrono::steady_clock::time_point end, const std::string &modelPath)
{
    std::map<std::string, std::string> mine;
    std::ofstream diagnostics(modelPath + ".err");
    try {
        TTableEnv env(dir);
        TDataCursor &c = env.Open("Dict", false);
        std::mt19937 random(uint32_t(process) * 7919u + 1u);
        std::vector<uint8_t> buf(c.RecordSize());
        int version = 0;
        long ops = 0;
        std::chrono::steady_clock::duration longest{};
        // Put: replace the description, or insert the word.
        auto put = [&] {
            const std::string word = WordFor(process, int(random() % kWordsEach));
            const std::string text = word + ":" + std::to_string(++version);
            if (Seek(c, word, buf)) {
                if (mine.count(word) == 0)
                    return false;
                CheckEngineErrorCode(c.GetCurrent(buf.data(), true));
                SetDescription(c, buf, text);
                c.ModifyRecord(buf.data(), true, true);
            } else {
                if (mine.count(word) != 0)
                    return false;
                buf = NewRecord(c, word);
                SetDescription(c, buf, text);
                c.InsertRecord(buf.data(), true);
            }
            mine[word] = text;
            return true;
        };
        while (std::chrono::steady_clock::now() < end) {
            const auto started = std::chrono::steady_clock::now();
            struct TTimed {
                std::chrono::steady_clock::time_point started;
                std::chrono::steady_clock::duration &longest;
                ~TTimed() { longest = std::max(longest, std::chrono::steady_clock::now() - started); }
            } timed{started, longest};
            ++ops;
            const int op = int(random() % 20);
            if (op < 8) {
                if (!put())
                    return kWrongOwnRecord;
            } else if (op < 11) {
                const std::string word = WordFor(process, int(random() % kWordsEach));
                if (Seek(c, word, buf)) {
                    c.DeleteRecord(buf.data(), true);
                    mine.erase(word);
                } else if (mine.count(word) != 0) {
                    return kWrongOwnRecord;
                }
            } else if (op < 19) {
                // Get anybody's word.
                const std::string word = WordFor(int(random() % kProcesses), int(random() % kWordsEach));
                if (Seek(c, word, buf) && !Whole(c, buf))
                    return kTornRecord;
            } else if (random() % 2 == 0) {
                // A few puts in one write batch.
                TCursorWriteBatch batch(c);
                for (int i = 0; i < 3; ++i)
                    if (!put())
                        return kWrongOwnRecord;
                batch.End();
            } else {
                // A walk in one read batch: in order, every record whole.
                TCursorReadBatch batch(c);
                std::string last;
                c.First();
                while (c.GetNext(buf.data()) == 0) {
                    const std::string word = WordOf(c, buf.data());
                    if (word <= last || !Whole(c, buf))
                        return kTornRecord;
                    last = word;
                }
            }
        }
        std::ofstream(modelPath + ".stats")
            << ops << " " << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << "\n";
    } catch (const ETabulaEngineError &e) {
        diagnostics << e.Code() << " " << e.what() << "\n";
        return e.Code() == err::LockFailure || e.Code() == err::RecordInUse ? kLockFailed : kOtherError;
    }
    std::ofstream model(modelPath);
    for (const auto &[word, text] : mine)
        model << word << "\t" << text << "\n";
    return model ? kSoakOk : kOtherError;
}

} // namespace

TEST(SharedSoak, ManyProcessesPutDeleteAndGetOnOneTable)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        CreateKept(env, DictParams());
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
    std::vector<std::unique_ptr<TChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string model = dir.File("model" + std::to_string(p));
        children.push_back(std::make_unique<TChildProcess>(
            [&dir, p, end, model](const TChildPipe &) { return Soak(dir.Path(), p, end, model); }));
    }
    std::map<std::string, std::string> expected;
    long ops = 0, longestMs = 0;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string model = dir.File("model" + std::to_string(p));
        EXPECT_EQ(children[size_t(p)]->Wait(), kSoakOk) << "process " << p << ": " << FileBytes(model + ".err");
        long n = 0, ms = 0;
        std::istringstream(FileBytes(model + ".stats")) >> n >> ms;
        ops += n;
        longestMs = std::max(longestMs, ms);
        std::istringstream lines(FileBytes(model));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            expected[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }

    std::printf("%d processes, %ld operations, the longest %ld ms\n", kProcesses, ops, longestMs);

    TTableEnv env(dir.Path());
    {
        TDataCursor &c = env.Open("Dict");
        std::map<std::string, std::string> found;
        std::vector<uint8_t> buf(c.RecordSize());
        c.First();
        while (c.GetNext(buf.data()) == 0)
            found[WordOf(c, buf.data())] = CurrentDescription(c, buf);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(c.RecordCount(), int32_t(expected.size()));
        c.Close();
    }
    TDataCursor check(env.Directory());
    check.SetTableName("Dict");
    check.SetExclusive(true);
    std::vector<std::string> log;
    check.SetLogCallback([&](const std::string &line) { log.push_back(line); });
    check.RepairTable(true);
    // The opening and the closing line, nothing in between.
    EXPECT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
}
