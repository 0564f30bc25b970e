#include <cstdio>
#include <string>
#include <vector>

#include "tools/Tool.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return tabula::RunTabula(args, stdout, stderr);
}
