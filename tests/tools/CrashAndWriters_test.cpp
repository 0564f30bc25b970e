// A table survives the processes that write it: a `tabula put` or `tabula
// delete --from` killed at any moment, shared or exclusive, loses nothing it
// reported as written, tears no record and leaves a table that verifies clean
// without a repair; and four processes putting into one shared table at once
// neither lose, double nor block each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tools/ToolProcess.h"
#include "tools/TsvFormat.h"

namespace tabula {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::RunToolProcess;
using test::ToolProcess;

const std::vector<std::string> kDictFields = {"Word:string:50:required", "Description:blob", "--primary", "Word"};

// An RTF-like description whose every byte depends on the key and version,
// long enough to span several BLOB blocks at some lengths.
std::string Description(const std::string &key, int version, size_t length)
{
    std::string d = "{\\rtf1\\ansi " + key + " v" + std::to_string(version) + " ";
    for (size_t i = 0; d.size() < length; ++i)
        d += static_cast<char>('a' + (i * 7 + key.size() * 3 + size_t(version)) % 26);
    d += "}";
    return d;
}

std::string ReadFile(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

void CreateDict(const std::string &dir)
{
    std::vector<std::string> args = {"create", dir, "Dict"};
    args.insert(args.end(), kDictFields.begin(), kDictFields.end());
    const int status = RunToolProcess(args).status;
    ASSERT_NE(status, 127) << "cannot run " << test::TabulaBinary() << " (build the tabula target, or set TABULA_BIN)";
    ASSERT_EQ(status, 0);
}

// word -> description, from `tabula export`.
std::map<std::string, std::string> Export(const std::string &dir, std::vector<std::string> *duplicates = nullptr)
{
    const std::string errFile = dir + "/export-errors.txt";
    std::filesystem::remove(errFile);
    test::ToolResult r = RunToolProcess({"export", dir, "Dict"}, {}, seconds(300), errFile);
    EXPECT_EQ(r.status, 0) << ReadFile(errFile);
    std::map<std::string, std::string> rows;
    TTsvLineReader reader(r.out);
    std::string line;
    while (reader.Next(line) == TTsvLineReader::TStatus::Line) {
        TTsvFields f = ParseTsvLine(line);
        EXPECT_EQ(f.size(), 2u) << line;
        if (f.size() != 2 || !f[0])
            continue;
        if (!rows.emplace(*f[0], f[1].value_or("")).second && duplicates)
            duplicates->push_back(*f[0]);
    }
    return rows;
}

int Count(const std::string &dir)
{
    test::ToolResult r = RunToolProcess({"count", dir, "Dict"});
    EXPECT_EQ(r.status, 0);
    return std::atoi(r.out.c_str());
}

// Runs `tabula [--exclusive] COMMAND...` fed with input, kills it with
// SIGKILL at a random moment and returns what it printed up to then.
std::string RunAndKill(std::vector<std::string> args, bool exclusive, const std::string &input, milliseconds after)
{
    if (exclusive)
        args.insert(args.begin(), "--exclusive");
    const auto killAt = std::chrono::steady_clock::now() + after;
    std::string printed;
    ToolProcess child(args);
    size_t written = 0;
    while (std::chrono::steady_clock::now() < killAt) {
        written += child.WriteSome(input, written);
        if (!child.ReadSome(printed))
            break;
        child.Poll(2);
    }
    child.Kill();
    child.Wait(seconds(30));
    while (child.ReadSome(printed)) {
    }
    return printed;
}

// Nothing a kill leaves may need a repair: the table verifies clean as it is,
// and counting it agrees with reading it.
void ExpectSoundWithoutRepair(const std::string &dir, const std::map<std::string, std::string> &rows)
{
    test::ToolResult verify = RunToolProcess({"verify", dir, "Dict"});
    ASSERT_EQ(verify.status, 0) << "the kill left a table that needs repair:\n" << verify.out;
    ASSERT_EQ(Count(dir), int(rows.size()));
}

unsigned KillSeed()
{
    // TABULA_KILL_SEED replays a failed run.
    const char *seedText = std::getenv("TABULA_KILL_SEED");
    return seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
}

class ToolCrash : public ::testing::TestWithParam<bool> {
protected:
    bool Exclusive() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(OpenMode, ToolCrash, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Exclusive" : "Shared"; });

TEST_P(ToolCrash, KilledPutLosesNothingItReported)
{
    TempDir dir;
    CreateDict(dir.Path());
    const unsigned seed = KillSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    // What the table must hold: the description of every reported key.
    std::map<std::string, std::string> confirmed;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // New keys, and now and then a new version of an older one, so that
        // replacing a record is killed too.
        struct Put {
            std::string key, description;
        };
        std::vector<Put> puts;
        std::string input;
        for (int i = 0; i < 400; ++i) {
            std::string key;
            if (!confirmed.empty() && rng() % 4 == 0) {
                auto it = confirmed.begin();
                std::advance(it, rng() % confirmed.size());
                key = it->first;
            } else {
                key = "w" + std::to_string(round) + "_" + std::to_string(i);
            }
            Put p{key, Description(key, round, 100 + rng() % 3000)};
            input += EscapeTsvValue(p.key) + "\t" + EscapeTsvValue(p.description) + "\n";
            puts.push_back(std::move(p));
        }
        const std::string printed =
            RunAndKill({"put", dir.Path(), "Dict", "-"}, Exclusive(), input, milliseconds(rng() % 400));

        // The child answers the lines in order: the printed keys are the
        // first puts; the one after them may or may not have been written.
        std::vector<std::string> keys;
        TTsvLineReader reader(printed);
        std::string line;
        while (reader.Next(line) == TTsvLineReader::TStatus::Line && !printed.empty())
            keys.push_back(line);
        if (!printed.empty() && printed.back() != '\n' && !keys.empty())
            keys.pop_back(); // cut off in the middle of its line
        ASSERT_LE(keys.size(), puts.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(keys[i], EscapeTsvValue(puts[i].key));
            confirmed[puts[i].key] = puts[i].description;
        }

        std::map<std::string, std::string> rows = Export(dir.Path());
        ASSERT_NO_FATAL_FAILURE(ExpectSoundWithoutRepair(dir.Path(), rows));
        // The put the kill interrupted is whole or absent, never torn.
        const Put *inFlight = keys.size() < puts.size() ? &puts[keys.size()] : nullptr;
        for (const auto &[key, description] : confirmed) {
            auto it = rows.find(key);
            ASSERT_NE(it, rows.end()) << "reported key " << key << " is gone";
            if (inFlight && key == inFlight->key && it->second == inFlight->description)
                continue;
            ASSERT_EQ(it->second, description) << "description of " << key;
        }
        for (const auto &[key, description] : rows) {
            if (confirmed.count(key))
                continue;
            ASSERT_TRUE(inFlight && key == inFlight->key) << "a key nobody reported: " << key;
            ASSERT_EQ(description, inFlight->description) << "the interrupted put is torn";
        }
        if (inFlight && rows.count(inFlight->key))
            confirmed[inFlight->key] = rows[inFlight->key];
    }
}

TEST_P(ToolCrash, KilledDeleteFromLeavesATableOfWholeRecords)
{
    TempDir dir;
    CreateDict(dir.Path());
    const unsigned seed = KillSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    std::map<std::string, std::string> expected;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Fresh words to delete, with descriptions long enough that their
        // BLOB blocks are freed and reused across rounds.
        std::string load;
        for (int i = 0; i < 200; ++i) {
            const std::string key = "d" + std::to_string(round) + "_" + std::to_string(i);
            expected[key] = Description(key, round, 200 + rng() % 2500);
            load += EscapeTsvValue(key) + "\t" + EscapeTsvValue(expected[key]) + "\n";
        }
        std::vector<std::string> loadArgs = {"import", dir.Path(), "Dict"};
        ASSERT_EQ(RunToolProcess(loadArgs, load).status, 0);

        // Delete a random selection of the words present, in random order.
        std::vector<std::string> victims;
        for (const auto &row : expected)
            if (rng() % 3 == 0)
                victims.push_back(row.first);
        std::shuffle(victims.begin(), victims.end(), rng);
        std::string keys;
        for (const std::string &k : victims)
            keys += EscapeTsvValue(k) + "\n";
        RunAndKill({"delete", dir.Path(), "Dict", "--from", "-"}, Exclusive(), keys, milliseconds(rng() % 300));

        std::map<std::string, std::string> rows = Export(dir.Path());
        ASSERT_NO_FATAL_FAILURE(ExpectSoundWithoutRepair(dir.Path(), rows));
        // What is left is what was there less the first k deletions, for
        // some k: no deletion half done, none out of order, every record
        // left with its whole description.
        size_t k = 0;
        while (k < victims.size() && !rows.count(victims[k]))
            ++k;
        for (size_t i = 0; i < k; ++i)
            expected.erase(victims[i]);
        ASSERT_EQ(rows.size(), expected.size()) << k << " of " << victims.size() << " deletions kept";
        for (const auto &[key, description] : expected) {
            auto it = rows.find(key);
            ASSERT_NE(it, rows.end()) << key << " is gone though a deletion before it was not made";
            ASSERT_EQ(it->second, description) << "description of " << key;
        }
    }
}

TEST(ToolConcurrency, FourWritersPutIntoOneSharedTable)
{
    TempDir dir;
    CreateDict(dir.Path());

    constexpr int kWriters = 4;
    constexpr int kEach = 2500;
    std::map<std::string, std::string> expected;
    std::vector<std::string> files;
    for (int w = 0; w < kWriters; ++w) {
        std::string input;
        for (int i = 0; i < kEach; ++i) {
            // Interleaved in key order, so the writers meet in the same leaves.
            const std::string key = "k" + std::to_string(i) + "_" + std::to_string(w);
            const std::string description = Description(key, w, 200 + size_t(i * 37 % 400));
            expected[key] = description;
            input += key + "\t" + EscapeTsvValue(description) + "\n";
        }
        files.push_back(dir.File("in" + std::to_string(w) + ".tsv"));
        FILE *f = std::fopen(files.back().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }

    std::vector<std::unique_ptr<ToolProcess>> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(
            std::make_unique<ToolProcess>(std::vector<std::string>{"put", dir.Path(), "Dict", files[size_t(w)]},
                                          dir.File("err" + std::to_string(w) + ".txt")));
    std::vector<std::string> printed(kWriters);
    // Each writer has its bound; one that waits forever is killed and fails.
    const auto deadline = std::chrono::steady_clock::now() + seconds(500);
    for (int w = 0; w < kWriters; ++w) {
        ToolProcess &p = *writers[size_t(w)];
        p.CloseInput();
        while (p.ReadSome(printed[size_t(w)]) && std::chrono::steady_clock::now() < deadline)
            p.Poll(50);
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const int status = p.Wait(std::max(left, milliseconds(0)));
        const std::string err = ReadFile(dir.File("err" + std::to_string(w) + ".txt"));
        EXPECT_EQ(status, 0) << "writer " << w << (status == -1 ? " did not finish in time" : "") << "\n"
                             << err.substr(0, 2000);
        EXPECT_EQ(std::count(printed[size_t(w)].begin(), printed[size_t(w)].end(), '\n'), kEach) << "writer " << w;
    }

    std::vector<std::string> duplicates;
    std::map<std::string, std::string> rows = Export(dir.Path(), &duplicates);
    EXPECT_TRUE(duplicates.empty()) << duplicates.size() << " keys more than once, first " << duplicates.front();
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_EQ(Count(dir.Path()), kWriters * kEach);
    size_t wrong = 0;
    for (const auto &[key, description] : expected) {
        auto it = rows.find(key);
        if (it == rows.end() || it->second != description)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "records missing or with another description";
    test::ToolResult verify = RunToolProcess({"verify", dir.Path(), "Dict"});
    EXPECT_EQ(verify.status, 0) << verify.out;
}

} // namespace
} // namespace tabula
