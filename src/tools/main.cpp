#include <cstdio>
#include <cstring>

// Placeholder entry point until the commands land.
int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: tabula [--codepage CP] [--exclusive] [--password P] COMMAND DIR TABLE [ARGS]");
        return 0;
    }
    std::fputs("usage: tabula [--codepage CP] [--exclusive] [--password P] COMMAND DIR TABLE [ARGS]\n", stderr);
    return 2;
}
