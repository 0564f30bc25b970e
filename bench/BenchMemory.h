#pragma once
// The memory a store takes for its work, apart from the harness's own data,
// in two parts measured alike for both sides:
//
// - private: anonymous resident pages (heap, private maps, stacks). A store's
//   own caches and buffers live here, SQLite's page cache among them, so this
//   is the figure to compare.
// - mapped: resident pages of files (and shared memory) the process maps.
//   Pages a store reads through a map of its files are the system's page
//   cache shown in the process; pages read with read() are the same cache
//   without ever showing. Code pages first run after the baseline count here
//   too.
//
// The kernel keeps a peak of the whole resident set only, so a thread samples
// both parts from /proc/self/statm (resident less shared, and shared) every
// half millisecond, and the harness adds a sample at the end of every
// workload. What that misses: memory taken and given back between two
// samples, a few hundred microseconds; a peak inside such a gap reads lower.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace bench {

struct MemoryKb {
    long privateKb = -1;
    long mappedKb = -1;
};

class EngineMemory {
public:
    EngineMemory();
    ~EngineMemory();
    EngineMemory(const EngineMemory &) = delete;
    EngineMemory &operator=(const EngineMemory &) = delete;

    // Hands the harness's freed build memory back to the system, so that the
    // engine cannot reuse it unseen, takes the baseline and starts sampling.
    void StartCounting();
    // One sample now, besides the thread's.
    void Sample();
    // The peak of each part since StartCounting or the last RestartPeak, less
    // its baseline (at least 0), in KB; -1 when /proc/self/statm cannot be
    // read.
    MemoryKb Growth() const;
    // Takes a last sample of what went before, hands freed memory back and
    // starts new peaks from the current figures, against the same baseline.
    void RestartPeak();
    MemoryKb Baseline() const { return baseline_; }

private:
    // Current private and mapped KB; false when statm cannot be read.
    bool Read(long &privateKb, long &mappedKb) const;
    // RestartPeak's work; returns the figures the new peaks start from.
    MemoryKb Restart();
    void Run();

    int statm_ = -1;
    long pageKb_ = 4;
    MemoryKb baseline_;
    std::atomic<long> peakPrivate_{-1};
    std::atomic<long> peakMapped_{-1};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread sampler_;
};

} // namespace bench
