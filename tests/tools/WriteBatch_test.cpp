// The bookkeeping of lines between being applied and being on the disk:
// nothing acknowledged before its flush returned, a failed flush settling
// each of its lines by what the table holds when read again, and done plus
// refused always the lines handed in.

#include "tools/WriteBatch.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabula {
namespace {

struct Recorder {
    int flushes = 0;
    std::set<int> failingFlushes; // 1-based
    int discards = 0;
    bool discardFails = false;
    std::vector<std::string> events;

    TWriteBatch::THooks Hooks()
    {
        TWriteBatch::THooks h;
        h.Flush = [this] {
            if (failingFlushes.count(++flushes))
                throw std::runtime_error("disk full");
            events.push_back("flush");
        };
        h.Discard = [this] {
            ++discards;
            if (discardFails)
                throw std::runtime_error("cannot reopen");
            events.push_back("discard");
        };
        h.Refuse = [this](std::uint64_t line, const std::string &why) {
            events.push_back("refuse " + std::to_string(line) + " " + why);
        };
        h.Acknowledge = [this](const std::string &text) { events.push_back("ack " + text); };
        return h;
    }
};

TEST(WriteBatch, AcknowledgesOnlyAfterTheFlushThatHoldsTheLine)
{
    Recorder r;
    TWriteBatch batch(r.Hooks(), 3, "not written");
    for (int line = 1; line <= 4; ++line)
        batch.Add(line, "k" + std::to_string(line));
    EXPECT_EQ(r.events, (std::vector<std::string>{"flush", "ack k1", "ack k2", "ack k3"}));
    EXPECT_EQ(batch.Done(), 3u);
    batch.Flush();
    batch.Flush(); // nothing pending: no flush
    EXPECT_EQ(r.flushes, 2);
    EXPECT_EQ(r.events.back(), "ack k4");
    EXPECT_EQ(batch.Done(), 4u);
    EXPECT_EQ(batch.Refused(), 0u);
}

TEST(WriteBatch, GrowsPastItsLimitOnlyWhileAllowedAndNeverPastTheLongest)
{
    // Where the flushes fall for 20 lines, limit 3, longest 9, with MayGrow
    // answering from the list in turn (and false once it runs out).
    struct Case {
        std::vector<bool> answers;
        std::vector<int> flushedAfter;
    };
    const std::vector<Case> cases = {
        {{}, {3, 6, 9, 12, 15, 18}},
        {{true, true, true, true, true, true}, {9, 18}},
        {{true, false, false, true, false}, {6, 9, 15, 18}},
    };
    for (const Case &c : cases) {
        Recorder r;
        size_t asked = 0;
        TWriteBatch::THooks hooks = r.Hooks();
        hooks.MayGrow = [&] { return asked < c.answers.size() && c.answers[asked++]; };
        TWriteBatch batch(hooks, 3, "not written", 9);
        std::vector<int> flushedAfter;
        for (int line = 1; line <= 20; ++line) {
            const int before = r.flushes;
            batch.Add(line, "k" + std::to_string(line));
            if (r.flushes != before)
                flushedAfter.push_back(line);
        }
        EXPECT_EQ(flushedAfter, c.flushedAfter) << c.answers.size();
        EXPECT_EQ(batch.Done(), 18u);
    }
}

TEST(WriteBatch, FlushesAtOnceWhenThePendingChangesAreLarge)
{
    // Lines 2 and 7 leave the pending changes large: each ends its batch
    // there, and the count starts again from the next line.
    Recorder r;
    const std::set<int> large = {2, 7};
    int current = 0;
    TWriteBatch::THooks hooks = r.Hooks();
    hooks.Full = [&] { return large.count(current) > 0; };
    hooks.MayGrow = [] { return true; };
    TWriteBatch batch(hooks, 3, "not written", 9);
    std::vector<int> flushedAfter;
    for (current = 1; current <= 20; ++current) {
        const int before = r.flushes;
        batch.Add(std::uint64_t(current), "k" + std::to_string(current));
        if (r.flushes != before)
            flushedAfter.push_back(current);
    }
    EXPECT_EQ(flushedAfter, (std::vector<int>{2, 7, 16}));
    EXPECT_EQ(batch.Done(), 16u);
}

TEST(WriteBatch, FailedFlushSettlesEachLineByWhatTheTableHolds)
{
    Recorder r;
    r.failingFlushes = {2};
    TWriteBatch batch(r.Hooks(), 3, "not written");
    // Line 5's change turned out to be on the disk after all; 4 and 6 are
    // not, and line 7 still has a whole flush of its own.
    const std::set<int> landed = {5};
    for (int line = 1; line <= 7; ++line)
        batch.Add(line, "k" + std::to_string(line), [&landed, line] { return landed.count(line) > 0; });
    batch.Flush();
    EXPECT_EQ(r.events, (std::vector<std::string>{"flush", "ack k1", "ack k2", "ack k3", "discard",
                                                  "refuse 4 not written: disk full", "ack k5",
                                                  "refuse 6 not written: disk full", "flush", "ack k7"}));
    EXPECT_EQ(batch.Done(), 5u);
    EXPECT_EQ(batch.Refused(), 2u);
    EXPECT_TRUE(batch.Broken().empty());
}

TEST(WriteBatch, FailureInsideAChangeTakesThePendingLinesAlong)
{
    struct Case {
        bool discardFails;
        std::vector<std::string> events;
        std::uint64_t done, refused;
        std::string broken;
    };
    const std::vector<Case> cases = {
        // Read again: the earlier line is there, the failed one is not.
        {false, {"discard", "ack k1", "refuse 2 not deleted: write error"}, 1, 1, ""},
        // The table cannot be read again: nothing can be vouched for, and
        // every later line is refused with the reason.
        {true,
         {"refuse 1 not deleted: write error", "refuse 2 not deleted: write error"},
         0,
         2,
         "not deleted: cannot reopen"},
    };
    for (const Case &c : cases) {
        Recorder r;
        r.discardFails = c.discardFails;
        TWriteBatch batch(r.Hooks(), 10, "not deleted");
        batch.Add(1, "k1", [] { return true; });
        batch.Fail(2, "write error", "k2", [] { return false; });
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.discards, 1);
        EXPECT_EQ(r.flushes, 0);
        EXPECT_EQ(batch.Done(), c.done);
        EXPECT_EQ(batch.Refused(), c.refused);
        EXPECT_EQ(batch.Broken(), c.broken);
    }
}

} // namespace
} // namespace tabula
