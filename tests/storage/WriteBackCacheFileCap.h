#pragma once
// Caps the size of every file this process writes (RLIMIT_FSIZE) for a
// scope: a write past the cap fails with EFBIG the way one on a full disk
// fails with ENOSPC. SIGXFSZ, which would end the process, is ignored
// meanwhile.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace tabula::cachetest {

class TFileSizeCap {
public:
    explicit TFileSizeCap(int64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        capped.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~TFileSizeCap() { Lift(); }
    TFileSizeCap(const TFileSizeCap &) = delete;
    TFileSizeCap &operator=(const TFileSizeCap &) = delete;

    void Lift()
    {
        if (lifted_)
            return;
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
        lifted_ = true;
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool lifted_ = false;
};

} // namespace tabula::cachetest
