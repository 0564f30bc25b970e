// A table survives the processes that write it: a `tabula put` killed at any
// moment loses nothing it reported as written and leaves a table that
// verifies clean (or that repair makes clean), and four processes putting
// into one shared table at once neither lose, double nor block each other.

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

using test::RunToolProcess;
using test::ToolProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
    TsvLineReader reader(r.out);
    std::string line;
    while (reader.Next(line) == TsvLineReader::Status::Line) {
        TsvFields f = ParseTsvLine(line);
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

TEST(ToolCrash, KilledPutLosesNothingItReported)
{
    TempDir dir;
    CreateDict(dir.Path());

    // TABULA_KILL_SEED replays a failed run.
    const char *seedText = std::getenv("TABULA_KILL_SEED");
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    // What the table must hold: the description of every reported key.
    std::map<std::string, std::string> confirmed;
    int repairs = 0;
    int tornInserts = 0;
    for (int round = 0; round < 50; ++round) {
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

        const auto killAt = std::chrono::steady_clock::now() + milliseconds(rng() % 400);
        std::string printed;
        {
            ToolProcess child({"put", dir.Path(), "Dict", "-"});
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
        }

        // The child answers the lines in order: the printed keys are the
        // first puts; the one after them may or may not have been written.
        std::vector<std::string> keys;
        TsvLineReader reader(printed);
        std::string line;
        while (reader.Next(line) == TsvLineReader::Status::Line && !printed.empty())
            keys.push_back(line);
        if (!printed.empty() && printed.back() != '\n' && !keys.empty())
            keys.pop_back(); // cut off in the middle of its line
        ASSERT_LE(keys.size(), puts.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(keys[i], EscapeTsvValue(puts[i].key));
            confirmed[puts[i].key] = puts[i].description;
        }

        std::string repairLog;
        test::ToolResult firstVerify = RunToolProcess({"verify", dir.Path(), "Dict"});
        if (firstVerify.status != 0) {
            ++repairs;
            test::ToolResult repair = RunToolProcess({"repair", dir.Path(), "Dict"});
            ASSERT_EQ(repair.status, 0) << repair.out;
            repairLog = firstVerify.out + repair.out;
            ASSERT_EQ(RunToolProcess({"verify", dir.Path(), "Dict"}).status, 0) << "repair left findings";
        }

        std::map<std::string, std::string> rows = Export(dir.Path());
        std::string inFlightKey;
        if (keys.size() < puts.size())
            inFlightKey = puts[keys.size()].key;
        for (const auto &[key, description] : confirmed) {
            auto it = rows.find(key);
            ASSERT_NE(it, rows.end()) << "reported key " << key << " is gone";
            if (key == inFlightKey && it->second == puts[keys.size()].description)
                continue;
            ASSERT_EQ(it->second, description) << "description of " << key;
        }
        for (const auto &[key, description] : rows) {
            if (confirmed.count(key))
                continue;
            // Only the put the kill interrupted may have left an unreported
            // key: whole, or, when the kill fell between the record and its
            // BLOB blocks, without the description the repair had to drop.
            ASSERT_EQ(key, inFlightKey) << "a key nobody reported";
            if (description.empty() && !repairLog.empty()) {
                ++tornInserts;
                continue;
            }
            ASSERT_EQ(description, puts[keys.size()].description) << "repair: " << repairLog;
        }
        if (!inFlightKey.empty() && rows.count(inFlightKey))
            confirmed[inFlightKey] = rows[inFlightKey];
        ASSERT_EQ(Count(dir.Path()), int(rows.size()));
    }
    RecordProperty("repairs", repairs);
    RecordProperty("records", int(confirmed.size()));
    RecordProperty("tornInserts", tornInserts);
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
        writers.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{"put", dir.Path(), "Dict", files[size_t(w)]},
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

}  // namespace
}  // namespace tabula
