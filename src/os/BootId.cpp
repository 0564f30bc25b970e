/*
 * Identifies the current boot of the machine by the kernel's boot id, read once per process, and
 * mixes in a counter so that a restart can be simulated. An all-zero id means unknown.
 */
#include "os/BootId.h"

#include <atomic>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace tabula::os {

namespace {

std::atomic<uint32_t> restarts{0};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as 16 bytes; all zero if not that.
TBootId ReadKernelBootId()
{
    TBootId id{};
    // One read(2), not a stream: every process that opens a table asks, and
    // a stream's locale set-up cost more than the read itself.
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return id;
    char buffer[64];
    ssize_t got;
    do
        got = ::read(fd, buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return id;
    std::string_view text(buffer, static_cast<size_t>(got));
    text = text.substr(0, text.find_first_of(" \t\n"));
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-')
            continue;
        // Digits are taken in pairs, so "3f" gives 3 * 16 + 15 = 63; a dash inside a pair or a
        // digit too many rejects the text.
        const int hi = HexDigit(text[i]);
        const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n == id.size())
            return TBootId{};
        id[n++] = uint8_t(hi * 16 + lo);
        ++i;
    }
    return n == id.size() ? id : TBootId{};
}

} // namespace

TBootId BootId()
{
    // A failed read is kept as well and not tried again.
    static const TBootId kernel = ReadKernelBootId();
    TBootId id = kernel;
    // Unknown must stay zero; mixing in the counter would make it look known.
    if (id == TBootId{})
        return id;
    const uint32_t r = restarts.load(std::memory_order_acquire);
    // Low byte first: a counter of 258 changes byte 12 by 2 and byte 13 by 1.
    for (int i = 0; i < 4; ++i)
        id[size_t(12 + i)] ^= uint8_t(r >> (8 * i));
    return id;
}

bool BootIdKnown() { return BootId() != TBootId{}; }

void SimulateRestart() { restarts.fetch_add(1, std::memory_order_acq_rel); }

} // namespace tabula::os
