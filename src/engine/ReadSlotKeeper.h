#pragma once
// Keeps a shared table's reader slots for a moment after a cursor step ends.
//
// A run of look-ups is a run of single steps, each of which would take its
// slots, check the headers and the log, and give the slots back: a handful
// of system calls for a few microseconds of work. Kept, the slots are still
// held when the next step comes, so no writer can have got in between: that
// step takes nothing and checks nothing. The keeper's thread gives back
// slots that no step took up again within kKeepMs, so an idle reader holds
// a writer up by a millisecond or two, a fraction of the writer's 3 ms
// between tries; a reader that keeps stepping lets a waiting writer in once
// a slice (see TDataTable::BeginRead).
//
// All state lives under one mutex. The thread releases slots while holding
// it, and the release takes the file's own lock: nothing may wait for the
// keeper while it holds a file's lock.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tabula {

class TDataTable;

class TReadSlotKeeper {
public:
    // How long slots stay kept after the step that used them.
    static constexpr int kKeepMs = 2;

    static TReadSlotKeeper &Instance();

    // The step that held slots (taken at since, monotonic ms) has ended; they
    // are kept for kKeepMs. false: no thread to give them back later, so the
    // caller releases them now.
    bool Keep(TDataTable *table, std::array<int32_t, 2> slots, uint64_t since);
    // The slots kept for table, now the caller's again; false when none are
    // (the thread gave them back, or nothing was kept).
    bool Take(TDataTable *table, std::array<int32_t, 2> &slots, uint64_t &since);

private:
    using TClock = std::chrono::steady_clock;
    struct TKept {
        TDataTable *Table;
        std::array<int32_t, 2> Slots;
        uint64_t Since;
        TClock::time_point Until;
    };

    TReadSlotKeeper() = default;
    bool StartThread();
    void Run();
    // After a fork the child has the memory but not the thread.
    static void ForgetThreadInChild();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TKept> kept_;
    bool threadRunning_ = false;
    bool threadIdle_ = false;
};

} // namespace tabula
