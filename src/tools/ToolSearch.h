#pragma once
// `tabula search DIR TABLE TEXT...`: the words of a dictionary table whose
// descriptions hold every word of TEXT, best first, one a line, from the
// description index the program keeps beside the table (<base>Text.DAT).
// A missing index, or one the table was written past, is an error: only the
// program can read the descriptions' rich text to build it.

#include <cstdio>
#include <span>
#include <string>

namespace tabula {

// args: DIR TABLE TEXT... (the arguments after "search").
int RunToolSearch(std::span<const std::string> args, std::FILE *out, std::FILE *err);

} // namespace tabula
