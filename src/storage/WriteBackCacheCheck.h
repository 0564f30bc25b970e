#pragma once
// The cache's invariant checks. They are on in every build but Release (the
// test and sanitizer builds define TABULA_CHECKS), where a broken pin count
// or a dirty object about to be thrown away must stop the program at once
// instead of corrupting a table later.

#include <cstdio>
#include <cstdlib>

#if defined(TABULA_CHECKS) || !defined(NDEBUG)
#define TABULA_CACHE_CHECKS 1
#define TABULA_CACHE_CHECK(cond)                                                                                       \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::tabula::CacheCheckFailed(#cond, __FILE__, __LINE__);                                                     \
    } while (0)
#else
#define TABULA_CACHE_CHECKS 0
#define TABULA_CACHE_CHECK(cond)                                                                                       \
    do {                                                                                                               \
    } while (0)
#endif

namespace tabula {

[[noreturn]] inline void CacheCheckFailed(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: cache invariant broken: %s\n", file, line, what);
    std::abort();
}

} // namespace tabula
