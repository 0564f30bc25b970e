/*
 * Keeps record numbers as single bits in 64-bit words, number n at bit n % 64 of word n / 64, so
 * the scans can pass over an empty word in one step. The methods that change bits keep count_ in
 * step with them, while ranks and positions are counted from the words on each call. Numbers past
 * the last word read as absent.
 */
#include "engine/RecordsBitmap.h"

#include <algorithm>

namespace tabula {

void TRecordsBitmap::Reserve(int32_t bits)
{
    if (bits <= 0)
        return;
    // Rounds up to whole words: 64 bits take one word, 65 take two.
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
    // Setting a member again must not count it twice.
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
    // Drops the members below from: for 70, word 1 loses its lowest 6 bits.
    uint64_t w = words_[i] & (~uint64_t(0) << (from % 64));
    for (;;) {
        if (w)
            return int32_t(i * 64 + size_t(__builtin_ctzll(w)));
        if (++i >= words_.size())
            return 0;
        w = words_[i];
    }
}

// Bit 0 stands for no record, so the scans below leave it out.
namespace {

constexpr uint64_t kAboveZero = ~uint64_t(1);

} // namespace

int32_t TRecordsBitmap::PrevSet(int32_t from) const
{
    if (from < 1 || words_.empty())
        return 0;
    size_t i = size_t(from) / 64;
    uint64_t w;
    if (i >= words_.size()) {
        i = words_.size() - 1;
        w = words_[i];
    } else {
        // Keeps bits 0 to from % 64: for 70 the shift is 57, which leaves the lowest 7 bits.
        const unsigned shift = 63 - unsigned(from % 64);
        w = words_[i] & (~uint64_t(0) >> shift);
    }
    for (;;) {
        if (i == 0)
            w &= kAboveZero;
        if (w)
            return int32_t(i * 64 + 63 - size_t(__builtin_clzll(w)));
        if (i == 0)
            return 0;
        w = words_[--i];
    }
}

int32_t TRecordsBitmap::Rank(int32_t n) const
{
    if (n < 1 || words_.empty())
        return 0;
    const size_t last = std::min(size_t(n) / 64, words_.size() - 1);
    int64_t rank = 0;
    for (size_t i = 0; i < last; ++i)
        rank += __builtin_popcountll(words_[i]);
    uint64_t w = words_[last];
    // When n lies past the last word, that word counts in full.
    if (last == size_t(n) / 64)
        w &= ~uint64_t(0) >> (63 - unsigned(n % 64));
    rank += __builtin_popcountll(w);
    // Bit 0 was counted with word 0 and is no record.
    rank -= words_[0] & 1u;
    return int32_t(rank);
}

int32_t TRecordsBitmap::NthSet(int32_t k) const
{
    if (k < 1)
        return 0;
    int64_t left = k;
    for (size_t i = 0; i < words_.size(); ++i) {
        uint64_t w = i == 0 ? words_[0] & kAboveZero : words_[i];
        const int bits = __builtin_popcountll(w);
        // With k = 5 and 3 members in word 0, 2 are left to find further on. Once left fits in a
        // word, w cannot be zero when its lowest bit is looked up.
        if (left > bits) {
            left -= bits;
            continue;
        }
        // Drop the lowest left - 1 members of this word; the next one is it.
        for (; left > 1; --left)
            w &= w - 1;
        return int32_t(i * 64 + size_t(__builtin_ctzll(w)));
    }
    return 0;
}

} // namespace tabula
