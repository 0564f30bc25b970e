#pragma once
// Clocks, pauses and thread identity as the engine's lock retries and
// directory registry use them.

#include <cstdint>

namespace tabula::os {

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick counter.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Sleeps at least ms milliseconds (restarted after signals).
void Sleep(uint32_t ms);
// The kernel thread id of the calling thread.
uint32_t GetCurrentThreadId();

} // namespace tabula::os
