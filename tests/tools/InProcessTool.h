#pragma once
// Runs `tabula` in this process with its own output and error streams, for
// tests that look at what a command prints and the status it ends with.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/Tool.h"

namespace tabula {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline std::string Contents(std::FILE *f)
{
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun RunTool(const std::vector<std::string> &args)
{
    FilePtr out(std::tmpfile()), err(std::tmpfile());
    int status = RunTabula(args, out.get(), err.get());
    return {status, Contents(out.get()), Contents(err.get())};
}

} // namespace tabula
