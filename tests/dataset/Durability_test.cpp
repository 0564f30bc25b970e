// A process that dies with changes it never flushed leaves the table as its
// last flush left it, or as a later write-out of whole changes left it:
// every flushed word, no change torn, nothing to repair - however much of
// those changes the caches had already pushed out.

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DictFixture.h"

using namespace datasettest;
using namespace platform;

namespace {

std::string DescriptionOf(int i) { return std::string(size_t(1500 + i % 700), char('a' + i % 26)); }

std::string WordOf(int i) { return "w" + std::to_string(100000 + i); }

} // namespace

TEST_F(DictTest, AKilledProcessLeavesExactlyItsLastFlush)
{
    Create();
    constexpr int kFlushed = 60;
    // Enough unflushed words with descriptions that records, pages and blocks
    // are evicted from their caches, and so written, before the kill.
    constexpr int kUnflushed = 1500;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        char status = 'E';
        try {
            table->Open();
            for (int i = 0; i < kFlushed; ++i)
                AddWord(WordOf(i), DescriptionOf(i));
            table->FlushBuffers();
            for (int i = kFlushed; i < kFlushed + kUnflushed; ++i)
                AddWord(WordOf(i), DescriptionOf(i));
            // And a change to a flushed word, never flushed either.
            table->First();
            table->Edit();
            table->FieldByName("Description").SetAsString("changed, never saved");
            table->Post();
            status = 'F';
        } catch (...) {
        }
        (void)!write(ready[1], &status, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_EQ(status, 'F') << "the child could not write its words";
    EXPECT_TRUE(std::filesystem::exists(Path("Dict.LOG"))) << "an exclusive table open for writing keeps its log";

    ASSERT_NO_THROW(table->Open()) << "the table must open without repair";
    // Every flushed word, and of the later ones the first few the engine
    // wrote out on its own to bound its memory: each whole, none skipped.
    const int count = table->RecordCount();
    ASSERT_GE(count, kFlushed);
    int seen = 0;
    for (table->First(); !table->Eof(); table->Next()) {
        const std::string word = CurrentWord();
        const int i = std::stoi(word.substr(1)) - 100000;
        ASSERT_EQ(i, seen) << "a word is missing before " << word;
        const std::string description = table->FieldByName("Description").AsString();
        // The last change may have been written out with the rest.
        const bool lastChange = i == 0 && count == kFlushed + kUnflushed && description == "changed, never saved";
        if (!lastChange) {
            EXPECT_EQ(description, DescriptionOf(i)) << word;
        }
        ++seen;
    }
    EXPECT_EQ(seen, count);
    table->Close();
    EXPECT_FALSE(std::filesystem::exists(Path("Dict.LOG"))) << "a table closed cleanly has no log";
}
