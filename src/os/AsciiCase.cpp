/*
 * Compares two names byte by byte, folding only ASCII letters; names of different length never
 * match.
 */
#include "os/AsciiCase.h"

namespace tabula::os {

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

} // namespace tabula::os
