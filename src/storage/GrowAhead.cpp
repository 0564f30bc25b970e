#include "storage/GrowAhead.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "errors/EngineError.h"
#include "storage/FileHandler.h"

namespace tabula {

namespace {

constexpr size_t kZeroBytes = 16 * 1024;

// The system copies a write's source without taking page faults and, at a
// page it finds missing, goes on in smaller pieces of the page cache: the
// zeros' pages are made present once, by writing them.
const uint8_t *Zeros()
{
    static uint8_t zeros[kZeroBytes];
    static const bool touched = [] {
        for (size_t at = 0; at < kZeroBytes; at += 4096)
            static_cast<volatile uint8_t *>(zeros)[at] = 0;
        return true;
    }();
    (void)touched;
    return zeros;
}

} // namespace

bool GrowAhead(TFileHandler &file, int64_t end)
{
    const int64_t length = file.RawSize();
    if (end <= length)
        return true;
    const int64_t target = (end + kLargePieceBytes - 1) / kLargePieceBytes * kLargePieceBytes;
    // A write far past the end leaves a hole, as it would have.
    if (target - length > 2 * kLargePieceBytes)
        return true;
    const uint8_t *zeros = Zeros();
    std::vector<iovec> pieces;
    for (int64_t at = length; at < target; at += int64_t(kZeroBytes)) {
        const int64_t n = std::min<int64_t>(int64_t(kZeroBytes), target - at);
        pieces.push_back({const_cast<uint8_t *>(zeros), size_t(n)});
    }
    try {
        file.RawWritev(length, pieces.data(), int(pieces.size()));
        return true;
    } catch (const ETabulaEngineError &) {
    }
    try {
        if (file.RawSize() > length)
            file.RawCut(length);
    } catch (const ETabulaEngineError &) {
        // What is left past the length is cut off with the rest of the
        // growth by the caller.
    }
    return false;
}

} // namespace tabula
