#include "os/FileMap.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <ucontext.h>

#include "os/FileSystem.h"

#if defined(__x86_64__) && defined(__linux__)
// The copy out of a map on x86-64: a routine of our own whose every load may
// touch a page past the end of a cut file. A SIGBUS inside it resumes at its
// failure exit, so that a copy costs no setup at all (a sigsetjmp per copy
// cost more than the copy of a record). It keeps nothing on the stack, so the
// failure exit may be entered from any instruction of its body.
extern "C" {
extern const char TabulaMapCopyFailed[];
}
asm(R"(
    .pushsection .text
    .p2align 4
    .globl TabulaMapCopy
    .hidden TabulaMapCopy
    .type TabulaMapCopy, @function
TabulaMapCopy:
    endbr64
    cmpq $16, %rdx
    jb 4f
    # The last 16 bytes go last, over whatever the 16-byte steps left.
    movdqu -16(%rsi,%rdx), %xmm4
    leaq -16(%rdi,%rdx), %r8
    subq $16, %rdx
    jz 3f
1:  cmpq $64, %rdx
    jb 2f
    movdqu (%rsi), %xmm0
    movdqu 16(%rsi), %xmm1
    movdqu 32(%rsi), %xmm2
    movdqu 48(%rsi), %xmm3
    movdqu %xmm0, (%rdi)
    movdqu %xmm1, 16(%rdi)
    movdqu %xmm2, 32(%rdi)
    movdqu %xmm3, 48(%rdi)
    addq $64, %rsi
    addq $64, %rdi
    subq $64, %rdx
    jmp 1b
2:  testq %rdx, %rdx
    jz 3f
    movdqu (%rsi), %xmm0
    movdqu %xmm0, (%rdi)
    addq $16, %rsi
    addq $16, %rdi
    subq $16, %rdx
    jg 2b
3:  movdqu %xmm4, (%r8)
    movl $1, %eax
    ret
    # Under 16 bytes: two overlapping words, or bytes under 4.
4:  cmpq $4, %rdx
    jb 6f
    cmpq $8, %rdx
    jb 5f
    movq (%rsi), %rax
    movq -8(%rsi,%rdx), %rcx
    movq %rax, (%rdi)
    movq %rcx, -8(%rdi,%rdx)
    movl $1, %eax
    ret
5:  movl (%rsi), %eax
    movl -4(%rsi,%rdx), %ecx
    movl %eax, (%rdi)
    movl %ecx, -4(%rdi,%rdx)
    movl $1, %eax
    ret
6:  movq %rdx, %rcx
    rep movsb
    movl $1, %eax
    ret
    .globl TabulaMapCopyFailed
    .hidden TabulaMapCopyFailed
TabulaMapCopyFailed:
    xorl %eax, %eax
    ret
    .size TabulaMapCopy, .-TabulaMapCopy
    .popsection
)");
#define TABULA_MAP_COPY_FIXUP 1
#else
#define TABULA_MAP_COPY_FIXUP 0
#endif

namespace tabula::os {

namespace {

#if !TABULA_MAP_COPY_FIXUP
// The copy in progress on this thread: where a SIGBUS inside [low, high)
// jumps back to.
thread_local sigjmp_buf *tJump = nullptr;
thread_local const uint8_t *tLow = nullptr;
thread_local const uint8_t *tHigh = nullptr;
#endif

struct sigaction gPrevious {};
std::once_flag gInstalled;
bool gHandlerInstalled = false;

void OnBusError(int signal, siginfo_t *info, void *context)
{
#if TABULA_MAP_COPY_FIXUP
    auto &pc = static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP];
    const auto at = static_cast<uintptr_t>(pc);
    if (at >= reinterpret_cast<uintptr_t>(&TabulaMapCopy) && at < reinterpret_cast<uintptr_t>(TabulaMapCopyFailed)) {
        pc = static_cast<greg_t>(reinterpret_cast<uintptr_t>(TabulaMapCopyFailed));
        return;
    }
#else
    const auto *address = static_cast<const uint8_t *>(info->si_addr);
    if (tJump && address >= tLow && address < tHigh)
        siglongjmp(*tJump, 1);
#endif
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
    // No deferral: where the handler jumps out of itself, the next cut file
    // must be caught as well without restoring a signal mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    gHandlerInstalled = sigaction(SIGBUS, &action, &gPrevious) == 0;
}

#if TABULA_MAP_COPY_FIXUP
inline bool GuardedCopy(void *buffer, const uint8_t *from, size_t count) { return TabulaMapCopy(buffer, from, count); }
#else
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
#endif

} // namespace

TFileMap::~TFileMap() { Unmap(); }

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

// Out of line: inlined into its callers, the compiler dropped the prefetches
// as having no effect.
void TFileMap::Prefetch(int64_t offset, int64_t count) const
{
    if (!base_ || offset < 0 || count <= 0 || offset > kMapSpan || count > kMapSpan - offset)
        return;
    constexpr int64_t kLine = 64;
    for (int64_t at = offset & ~(kLine - 1); at < offset + count; at += kLine)
        __builtin_prefetch(base_ + at);
}

void TFileMap::Populate(int64_t offset, int64_t count) const
{
#ifdef MADV_POPULATE_READ
    if (!base_ || offset < 0 || count <= 0 || offset > kMapSpan || count > kMapSpan - offset)
        return;
    constexpr int64_t kPage = 4096;
    const int64_t from = offset & ~(kPage - 1);
    const int64_t to = (offset + count + kPage - 1) & ~(kPage - 1);
    // The system refuses (EFAULT) rather than raise SIGBUS for pages past
    // the end of the file; either way the caller's copy is guarded.
    (void)madvise(const_cast<uint8_t *>(base_) + from, size_t(to - from), MADV_POPULATE_READ);
#else
    (void)offset;
    (void)count;
#endif
}

bool detail::GuardedMapCopy(void *to, const uint8_t *from, size_t count) { return GuardedCopy(to, from, count); }

} // namespace tabula::os
