#include "engine/ReadSlotKeeper.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "engine/DataTable.h"

namespace tabula {

TReadSlotKeeper &TReadSlotKeeper::Instance()
{
    // Never destroyed: the thread may still wait on it while the process
    // exits.
    static TReadSlotKeeper *keeper = [] {
        auto *k = new TReadSlotKeeper;
        pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); }, ForgetThreadInChild);
        return k;
    }();
    return *keeper;
}

void TReadSlotKeeper::ForgetThreadInChild()
{
    TReadSlotKeeper &k = Instance();
    // The parent's thread may have been waiting on the condition: its state
    // names a waiter the child does not have.
    new (&k.wake_) std::condition_variable;
    // The parent's slots are the parent's to give back.
    k.kept_.clear();
    k.threadRunning_ = false;
    k.threadIdle_ = false;
    k.mutex_.unlock();
}

bool TReadSlotKeeper::StartThread()
{
    try {
        std::thread(&TReadSlotKeeper::Run, this).detach();
    } catch (const std::system_error &) {
        return false;
    }
    threadRunning_ = true;
    return true;
}

bool TReadSlotKeeper::Keep(TDataTable *table, std::array<int32_t, 2> slots, uint64_t since)
{
    std::lock_guard guard(mutex_);
    if (!threadRunning_ && !StartThread())
        return false;
    kept_.push_back({table, slots, since, TClock::now() + std::chrono::milliseconds(kKeepMs)});
    // A thread that waits with a deadline wakes before this one is due.
    if (threadIdle_)
        wake_.notify_one();
    return true;
}

bool TReadSlotKeeper::Take(TDataTable *table, std::array<int32_t, 2> &slots, uint64_t &since)
{
    std::lock_guard guard(mutex_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), [table](const TKept &k) { return k.Table == table; });
    if (it == kept_.end())
        return false;
    slots = it->Slots;
    since = it->Since;
    *it = kept_.back();
    kept_.pop_back();
    return true;
}

void TReadSlotKeeper::Run()
{
    // Signals meant for the process go to the threads that were there.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (kept_.empty()) {
            threadIdle_ = true;
            wake_.wait(lock);
            threadIdle_ = false;
            continue;
        }
        const TClock::time_point now = TClock::now();
        TClock::time_point next = TClock::time_point::max();
        for (size_t i = 0; i < kept_.size();) {
            if (kept_[i].Until <= now) {
                kept_[i].Table->ReleaseReadSlots(kept_[i].Slots);
                kept_[i] = kept_.back();
                kept_.pop_back();
            } else {
                next = std::min(next, kept_[i].Until);
                ++i;
            }
        }
        if (!kept_.empty())
            wake_.wait_until(lock, next);
    }
}

} // namespace tabula
