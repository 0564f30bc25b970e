#pragma once
// The `tabula` command as a function, so that tests run it in-process with
// their own streams and see the exit status a script would.

#include <cstdio>
#include <span>
#include <string>

namespace tabula {

// args are the arguments after the program name; returns the exit status.
int RunTabula(std::span<const std::string> args, std::FILE *out, std::FILE *err);

} // namespace tabula
