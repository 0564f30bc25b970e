/*
 * Thin wrappers over the system's clock, sleep and thread-id calls, with times in milliseconds.
 */
#include "os/OsClock.h"

#include <cerrno>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace tabula::os {

uint64_t GetTickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() { return uint32_t(GetTickCount64()); }

void Sleep(uint32_t ms)
{
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time into left, so a retry sleeps only the
    // rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t GetCurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

} // namespace tabula::os
