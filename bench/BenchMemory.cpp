#include "BenchMemory.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

namespace {

// A "Vm...:  N kB" line of /proc/self/status; -1 when it is missing.
long StatusKb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
            return std::stol(line.substr(keyLength + 1));
    return -1;
}

} // namespace

void EngineMemory::StartCounting()
{
    RestartPeak();
    baselineKb_ = StatusKb("VmRSS");
}

void EngineMemory::RestartPeak()
{
    malloc_trim(0);
    // "5" resets the peak resident set (VmHWM) to the current one.
    std::FILE *clear = std::fopen("/proc/self/clear_refs", "w");
    peakReset_ = clear && std::fputs("5", clear) >= 0;
    if (clear && std::fclose(clear) != 0)
        peakReset_ = false;
}

long EngineMemory::GrowthKb() const
{
    long peak = StatusKb("VmHWM");
    if (!peakReset_ || peak < 0 || baselineKb_ < 0)
        return -1;
    return peak > baselineKb_ ? peak - baselineKb_ : 0;
}

} // namespace bench
