#pragma once
// The lines a writing command (import, put, delete --from) has applied to
// its table but not yet seen reach the disk. A line counts as done only once
// a flush that holds it has returned. When a flush fails, the table forgets
// what did not reach the disk and is read again; a line whose change is
// found there after all (a flush can fail after its changes were made
// durable) counts as done, every other line it held is refused, and no later
// flush writes it. Done and refused lines add up to the lines handed in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tabula {

class TWriteBatch {
public:
    struct THooks {
        // Writes and syncs everything applied so far; throws on failure.
        std::function<void()> Flush;
        // Drops what did not reach the disk; throws when the table cannot be
        // used any more.
        std::function<void()> Discard;
        // A line that is not on the disk, and why.
        std::function<void(std::uint64_t line, const std::string &why)> Refuse;
        // A line that is on the disk, with the text handed in for it.
        std::function<void(const std::string &text)> Acknowledge;
        // Asked, when given, each time the pending lines reach a multiple of
        // the limit: true lets the batch go on growing (nobody is kept
        // waiting by it), up to the longest limit.
        std::function<bool()> MayGrow;
        // Asked, when given, after every line: true flushes at once, however
        // few lines are pending (their changes take much memory).
        std::function<bool()> Full;
    };

    // Flushes on its own every `limit` lines (1: after every line), or at a
    // multiple of it up to `longest` while MayGrow says so, and whenever
    // Full says the pending changes are large. A refused line is
    // reported as "<refusal>: <why>" ("not written", "not deleted").
    TWriteBatch(THooks hooks, std::size_t limit, std::string refusal, std::size_t longest = 0);

    // landed, when given, tells after a failure whether the line's change is
    // in the table as read again.
    using TLanded = std::function<bool()>;

    void Add(std::uint64_t line, std::string text = {}, TLanded landed = {});
    // Flushes what is pending; nothing happens when nothing is.
    void Flush();
    // The disk refused a write while `line` was applied: it and every pending
    // line are settled as after a failed flush.
    void Fail(std::uint64_t line, const std::string &why, std::string text = {}, TLanded landed = {});

    std::uint64_t Done() const { return done_; }
    std::uint64_t Refused() const { return refused_; }
    // Set once the table could not be used after a failure: the refusal of
    // every line still to come.
    const std::string &Broken() const { return broken_; }

private:
    struct TPending {
        std::uint64_t line;
        std::string text;
        TLanded landed;
    };
    void Settle(const std::string &why);

    THooks hooks_;
    std::size_t limit_;
    std::size_t longest_;
    std::string refusal_;
    std::vector<TPending> pending_;
    std::uint64_t done_ = 0;
    std::uint64_t refused_ = 0;
    std::string broken_;
};

} // namespace tabula
