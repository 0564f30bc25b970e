/*
 * Samples the process's private and mapped resident memory and reports how far their peaks rose
 * above a baseline. StartCounting launches a thread that repeats Sample until the destructor stops
 * it; Sample reads statm_ through Read and raises two atomic peaks, which the harness's own Sample
 * calls raise as well. Restart overwrites the peaks with current figures, and StartCounting also
 * keeps these as the baseline Growth subtracts. One failed read sets failed_ for good, and Growth
 * then gives -1 for both parts.
 */
#include "BenchMemory.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace bench {

namespace {

void RaiseTo(std::atomic<long> &peak, long value)
{
    long seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a peak
    // at least as high.
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

long Above(long peak, long baseline)
{
    if (peak < 0 || baseline < 0)
        return -1;
    return peak > baseline ? peak - baseline : 0;
}

} // namespace

EngineMemory::EngineMemory()
{
    statm_ = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        pageKb_ = page / 1024;
}

EngineMemory::~EngineMemory()
{
    if (sampler_.joinable()) {
        {
            // Set under the mutex, so that the sampler cannot test stop_, miss the change and then
            // sleep through the notify.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        sampler_.join();
    }
    if (statm_ >= 0)
        close(statm_);
}

bool EngineMemory::Read(long &privateKb, long &mappedKb) const
{
    // "size resident shared text lib data dt", in pages; shared is the
    // resident file-backed and shared-memory pages.
    char text[256];
    // pread leaves the file offset alone, so both threads can read the one descriptor from its
    // start.
    ssize_t got = statm_ >= 0 ? pread(statm_, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return false;
    text[got] = 0;
    long size = 0, resident = 0, shared = 0;
    if (std::sscanf(text, "%ld %ld %ld", &size, &resident, &shared) != 3 || shared > resident)
        return false;
    // With 4 KB pages, 1000 resident and 300 shared give 2800 KB private and 1200 KB mapped.
    privateKb = (resident - shared) * pageKb_;
    mappedKb = shared * pageKb_;
    return true;
}

void EngineMemory::Sample()
{
    long privateKb = 0, mappedKb = 0;
    if (!Read(privateKb, mappedKb)) {
        failed_ = true;
        return;
    }
    RaiseTo(peakPrivate_, privateKb);
    RaiseTo(peakMapped_, mappedKb);
}

void EngineMemory::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value: false after a quiet timeout, which takes a sample,
    // true once stop_ is set, which ends the thread.
    while (!wake_.wait_for(lock, std::chrono::microseconds(500), [this] { return stop_; }))
        Sample();
}

void EngineMemory::StartCounting()
{
    // The thread first, so that its stack is in the baseline.
    if (!sampler_.joinable())
        sampler_ = std::thread([this] { Run(); });
    baseline_ = Restart();
}

void EngineMemory::RestartPeak() { Restart(); }

MemoryKb EngineMemory::Restart()
{
    Sample();
    malloc_trim(0);
    long privateKb = -1, mappedKb = -1;
    if (!Read(privateKb, mappedKb))
        failed_ = true;
    // The sampler may raise these again at once; it only ever sees what is
    // resident now or later.
    peakPrivate_ = privateKb;
    peakMapped_ = mappedKb;
    return {privateKb, mappedKb};
}

MemoryKb EngineMemory::Growth() const
{
    if (failed_)
        return {};
    return {Above(peakPrivate_.load(), baseline_.privateKb), Above(peakMapped_.load(), baseline_.mappedKb)};
}

} // namespace bench
