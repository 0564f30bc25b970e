#pragma once
// A growable set of physical record numbers: the record locks a table holds,
// the unlocks it deferred, and the cursors' live, in-range and selected
// records. Bit n stands for record n; bit 0 is never used by a record.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tabula {

class TRecordsBitmap {
public:
    static constexpr int32_t kInitialBits = 8192;

    explicit TRecordsBitmap(int32_t bits = kInitialBits) { Reserve(bits); }

    // Room for bits 0..bits-1; never shrinks and keeps what is set.
    void Reserve(int32_t bits);
    int32_t Capacity() const { return int32_t(words_.size() * 64); }

    // Set grows the set as needed; Clear and Test of a number outside it do
    // nothing and read false. Negative numbers are never members.
    void Set(int32_t n);
    void Clear(int32_t n);
    bool Test(int32_t n) const;
    void ClearAll();

    bool Empty() const { return count_ == 0; }
    int32_t Count() const { return count_; }
    // The smallest member >= from, or 0 when there is none (0 is no record).
    int32_t NextSet(int32_t from) const;
    // The largest member from 1 to `from`, or 0 when there is none.
    int32_t PrevSet(int32_t from) const;
    // The number of members from 1 to n.
    int32_t Rank(int32_t n) const;
    // The k-th smallest member from 1 on (k from 1), or 0 when there are fewer.
    int32_t NthSet(int32_t k) const;

private:
    std::vector<uint64_t> words_;
    int32_t count_ = 0;
};

} // namespace tabula
