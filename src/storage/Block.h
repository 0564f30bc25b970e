#pragma once
// One block of a .BLB file and its cached form.
//
// A block is B bytes at file offset 512 + k * B (B = the table's block size,
// 64..65535). Every BLOB value is a doubly linked chain of blocks; the free
// blocks form a singly linked chain through the next field.
//
//   offset size   field
//   ------ -----  ---------------------------------------------------------
//        0     4  previous block of the same value (int32); 0 in the first
//        4     4  next block of the value, 0 in the last (int32); in a free
//                 block the next free block, 0 at the end of the free chain
//        8     2  data bytes used in this block (uint16)
//       10     4  BLOB change number of the value (int32); equals bytes 4..7
//                 of the record's BLOB slot
//       14     4  total size of the value (int32); first block only, else 0
//       18  B-18  data
//
// A value of S > 0 bytes takes ceil(S / (B - 18)) blocks, all full but the
// last. Encrypted tables pass the 18-byte header and the data part through the
// cipher as two separate runs; this unit deals only in plain bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/WriteBackCache.h"

namespace tabula {

inline constexpr int32_t kBlockHeaderSize = 18;
inline constexpr int32_t kMinBlockSize = 64;
inline constexpr int32_t kMaxBlockSize = 65535;

class TBlock : public TCacheEntry {
public:
    explicit TBlock(int32_t blockSize) : data_(size_t(blockSize - kBlockHeaderSize), 0) {}

    int32_t Offset() const { return offset_; }
    int64_t CacheKey() const { return offset_; }

    int32_t Previous() const { return previous_; }
    int32_t Next() const { return next_; }
    uint16_t Used() const { return used_; }
    int32_t ChangeNumber() const { return changeNumber_; }
    int32_t TotalSize() const { return totalSize_; }

    // Setting a field to what it already holds leaves the block clean, so
    // that a rewrite with identical links costs no disk write.
    void SetPrevious(int32_t v) { Set(previous_, v); }
    void SetNext(int32_t v) { Set(next_, v); }
    void SetUsed(uint16_t v) { Set(used_, v); }
    void SetChangeNumber(int32_t v) { Set(changeNumber_, v); }
    void SetTotalSize(int32_t v) { Set(totalSize_, v); }

    int32_t DataCapacity() const { return int32_t(data_.size()); }
    const uint8_t *Data() const { return data_.data(); }
    // Copies n bytes into the data part at position at; marks the block.
    void WriteData(int32_t at, const uint8_t *src, int32_t n)
    {
        std::memcpy(data_.data() + at, src, size_t(n));
        MarkModified();
    }

    // Makes the object stand for the block at offset with everything zero
    // (a block taken from the pool, or one left at an offset that is new
    // again). A cached block keeps its offset.
    void Reset(int32_t offset)
    {
        TABULA_CACHE_CHECK(Place() != TPlace::Cached || offset == offset_);
        offset_ = offset;
        Clear();
    }
    // Header fields and data to 0: an allocated block before its caller
    // fills it. A block whose last changes never reached the file stays
    // modified; any other stays clean.
    void Clear()
    {
        previous_ = next_ = changeNumber_ = totalSize_ = 0;
        used_ = 0;
        std::fill(data_.begin(), data_.end(), uint8_t(0));
    }

    // From B plain bytes as they lie in the file; the block becomes clean.
    void Load(const uint8_t *plain);
    // To B plain bytes. The block stays modified until the cache saw the
    // write succeed.
    void Store(uint8_t *plain) const;

private:
    template <class T>
    void Set(T &field, T v)
    {
        if (field != v) {
            field = v;
            MarkModified();
        }
    }

    int32_t offset_ = 0;
    int32_t previous_ = 0;
    int32_t next_ = 0;
    uint16_t used_ = 0;
    int32_t changeNumber_ = 0;
    int32_t totalSize_ = 0;
    std::vector<uint8_t> data_;
};

} // namespace tabula
