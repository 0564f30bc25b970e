#include "os/FileMap.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

#include "os/FileSystem.h"

namespace tabula::os {

namespace {

// The copy in progress on this thread: where a SIGBUS inside [low, high)
// jumps back to.
thread_local sigjmp_buf *tJump = nullptr;
thread_local const uint8_t *tLow = nullptr;
thread_local const uint8_t *tHigh = nullptr;

struct sigaction gPrevious {};
std::once_flag gInstalled;
bool gHandlerInstalled = false;

void OnBusError(int signal, siginfo_t *info, void *context)
{
    const auto *address = static_cast<const uint8_t *>(info->si_addr);
    if (tJump && address >= tLow && address < tHigh)
        siglongjmp(*tJump, 1);
    // Not a read of ours: whoever handled it before does, or the default
    // action ends the process when the access is retried.
    if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
        gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (!(gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void InstallHandler()
{
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // No deferral: the jump leaves the handler, and the next cut file must
    // be caught as well without restoring a signal mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    gHandlerInstalled = sigaction(SIGBUS, &action, &gPrevious) == 0;
}

// Kept apart so that nothing of the caller lives across the jump.
[[gnu::noinline]] bool GuardedCopy(void *buffer, const uint8_t *from, size_t count)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        tJump = nullptr;
        return false;
    }
    tLow = from;
    tHigh = from + count;
    tJump = &jump;
    // The handler reads these: without the fences the compiler may drop the
    // stores around a memcpy it knows does not read them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buffer, from, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tJump = nullptr;
    return true;
}

} // namespace

TFileMap::~TFileMap() { Unmap(); }

bool TFileMap::Usable() { return &FileSystem() == &PosixFileSystem(); }

bool TFileMap::Map(int fd)
{
    Unmap();
    if (sizeof(void *) < 8 || fd < 0 || !Usable())
        return false;
    std::call_once(gInstalled, InstallHandler);
    if (!gHandlerInstalled)
        return false;
    void *p = mmap(nullptr, size_t(kMapSpan), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    base_ = static_cast<const uint8_t *>(p);
    return true;
}

void TFileMap::Unmap()
{
    if (base_)
        munmap(const_cast<uint8_t *>(base_), size_t(kMapSpan));
    base_ = nullptr;
}

void TFileMap::Prefetch(int64_t offset, int64_t count) const
{
    if (!base_ || offset < 0 || count <= 0 || offset > kMapSpan || count > kMapSpan - offset)
        return;
    constexpr int64_t kLine = 64;
    for (int64_t at = offset & ~(kLine - 1); at < offset + count; at += kLine)
        __builtin_prefetch(base_ + at);
}

bool TFileMap::CopyOut(void *buffer, size_t count, int64_t offset) const
{
    if (!base_ || offset < 0 || offset > kMapSpan || int64_t(count) > kMapSpan - offset)
        return false;
    return GuardedCopy(buffer, base_ + offset, count);
}

} // namespace tabula::os
