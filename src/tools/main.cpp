#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <malloc.h>

#include "tools/Tool.h"

int main(int argc, char **argv)
{
    // A writing command builds and frees buffers of megabytes at every
    // commit. The allocator is told to keep what was freed for the next one
    // instead of handing it back to the system, which gave it back as fresh
    // zeroed pages, a fault each; the peak stays what it was.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Past a file size limit (ulimit -f) a write fails with EFBIG and the
    // record is refused like any other the disk will not take, instead of
    // the signal ending the tool in the middle of a flush.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return tabula::RunTabula(args, stdout, stderr);
}
