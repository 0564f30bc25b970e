#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/Tool.h"

int main(int argc, char **argv)
{
    // Past a file size limit (ulimit -f) a write fails with EFBIG and the
    // record is refused like any other the disk will not take, instead of
    // the signal ending the tool in the middle of a flush.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return tabula::RunTabula(args, stdout, stderr);
}
