/*
 * Computes the distance row by row over the letters of a, leaving early once the result must
 * exceed limit.
 */
#include "fulltext/EditDistance.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace fulltext {

int EditDistance(std::string_view a, std::string_view b, int limit)
{
    const int n = int(a.size());
    const int m = int(b.size());
    // Lengths 3 and 6 need at least 3 insertions, whatever the letters.
    if (std::abs(n - m) > limit)
        return limit + 1;
    // Three rows: the one before last, the last and the current.
    std::vector<int> before(size_t(m + 1)), last(size_t(m + 1)), row(size_t(m + 1));
    for (int j = 0; j <= m; ++j)
        last[size_t(j)] = j;
    for (int i = 1; i <= n; ++i) {
        row[0] = i;
        int best = row[0];
        for (int j = 1; j <= m; ++j) {
            const int cost = a[size_t(i - 1)] == b[size_t(j - 1)] ? 0 : 1;
            int d = std::min({last[size_t(j)] + 1, row[size_t(j - 1)] + 1, last[size_t(j - 1)] + cost});
            // For "ab" and "ba" at i = j = 2 this gives before[0] + 1 = 1, where two substitutions
            // cost 2.
            if (i > 1 && j > 1 && a[size_t(i - 1)] == b[size_t(j - 2)] && a[size_t(i - 2)] == b[size_t(j - 1)])
                d = std::min(d, before[size_t(j - 2)] + 1);
            row[size_t(j)] = d;
            best = std::min(best, d);
        }
        // No later row can fall below the smallest value of this one.
        if (best > limit)
            return limit + 1;
        std::swap(before, last);
        std::swap(last, row);
    }
    return std::min(last[size_t(m)], limit + 1);
}

} // namespace fulltext
