#include "engine/RecordsBitmap.h"

namespace tabula {

void TRecordsBitmap::Reserve(int32_t bits)
{
    if (bits <= 0)
        return;
    const size_t words = (size_t(bits) + 63) / 64;
    if (words > words_.size())
        words_.resize(words, 0);
}

void TRecordsBitmap::Set(int32_t n)
{
    if (n < 0)
        return;
    const size_t word = size_t(n) / 64;
    if (word >= words_.size())
        words_.resize(word + 1, 0);
    uint64_t &w = words_[size_t(n) / 64];
    const uint64_t bit = uint64_t(1) << (n % 64);
    if (!(w & bit)) {
        w |= bit;
        ++count_;
    }
}

void TRecordsBitmap::Clear(int32_t n)
{
    if (n < 0 || size_t(n) / 64 >= words_.size())
        return;
    uint64_t &w = words_[size_t(n) / 64];
    const uint64_t bit = uint64_t(1) << (n % 64);
    if (w & bit) {
        w &= ~bit;
        --count_;
    }
}

bool TRecordsBitmap::Test(int32_t n) const
{
    if (n < 0 || size_t(n) / 64 >= words_.size())
        return false;
    return (words_[size_t(n) / 64] >> (n % 64)) & 1u;
}

void TRecordsBitmap::ClearAll()
{
    for (uint64_t &w : words_)
        w = 0;
    count_ = 0;
}

int32_t TRecordsBitmap::NextSet(int32_t from) const
{
    if (from < 1)
        from = 1;
    size_t i = size_t(from) / 64;
    if (i >= words_.size())
        return 0;
    uint64_t w = words_[i] & (~uint64_t(0) << (from % 64));
    for (;;) {
        if (w)
            return int32_t(i * 64 + size_t(__builtin_ctzll(w)));
        if (++i >= words_.size())
            return 0;
        w = words_[i];
    }
}

} // namespace tabula
