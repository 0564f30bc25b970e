#pragma once
// A read-only view of a file through the system's page cache (mmap), for
// reads that would otherwise cost a system call each. The view shares the
// page cache with every read and write of the file, ours and other
// processes', so it is never stale; what it must survive is a file cut
// shorter behind its back. Touching a page past the end of a file raises
// SIGBUS: copies out of the view run under a guard that turns that signal
// into a failed copy, after which the caller reads with pread instead.
//
// The view covers far more than the file (address space is cheap, pages are
// only ever touched below the length the caller knows), so a file that grows
// needs no new mapping until it passes kMapSpan.
//
// Only the POSIX file system is mapped: a test's file system that fails or
// loses writes must see every read itself.

#include <cstddef>
#include <cstdint>

#include "os/FileSystem.h"

#if defined(__x86_64__) && defined(__linux__)
// The guarded copy of FileMap.cpp (see there).
extern "C" bool TabulaMapCopy(void *to, const void *from, size_t count);
#endif

namespace tabula::os {

namespace detail {
// A copy out of a map that a SIGBUS turns into false.
bool GuardedMapCopy(void *to, const uint8_t *from, size_t count);
} // namespace detail

class TFileMap {
public:
    // The address space reserved per file; the table formats keep every
    // file below 2^31 bytes of data.
    static constexpr int64_t kMapSpan = int64_t(1) << 32;

    TFileMap() = default;
    ~TFileMap();
    TFileMap(const TFileMap &) = delete;
    TFileMap &operator=(const TFileMap &) = delete;

    // Maps fd; false when the system or the installed file system does not
    // allow it (the caller keeps using pread).
    bool Map(int fd);
    void Unmap();
    bool Mapped() const { return base_ != nullptr; }

    // Copies count bytes at offset out of the view; false when the view does
    // not reach that far or the file turned out shorter (SIGBUS).
    bool CopyOut(void *buffer, size_t count, int64_t offset) const
    {
        if (!base_ || offset < 0 || offset > kMapSpan || int64_t(count) > kMapSpan - offset)
            return false;
#if defined(__x86_64__) && defined(__linux__)
        return TabulaMapCopy(buffer, base_ + offset, count);
#else
        return detail::GuardedMapCopy(buffer, base_ + offset, count);
#endif
    }
    // The view's bytes at offset, for a system call to take them from (a
    // write out of the view of a file cut shorter fails with EFAULT there;
    // only the copies above are guarded): null when the view does not
    // reach that far.
    const uint8_t *Bytes(int64_t offset, size_t count) const
    {
        return base_ && offset >= 0 && offset <= kMapSpan && int64_t(count) <= kMapSpan - offset ? base_ + offset
                                                                                                 : nullptr;
    }
    // Asks the processor to bring those bytes towards its caches. Never
    // faults, whatever the file holds; nothing when the view is not there.
    void Prefetch(int64_t offset, int64_t count) const;
    // Enters those bytes' pages into this process's page tables now, so that
    // a system call copying out of the view finds them all present (a write
    // whose source page is missing is cut into smaller pieces of the page
    // cache). Never faults: pages past the file's end are left out.
    void Populate(int64_t offset, int64_t count) const;

    // Whether the mapped reads may be used now (the POSIX file system is the
    // installed one).
    static bool Usable() { return PosixFileSystemInstalled(); }

private:
    const uint8_t *base_ = nullptr;
};

} // namespace tabula::os
