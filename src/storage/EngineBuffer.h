#pragma once
// Working buffers of the engine. They grow in fixed steps, never shrink while
// in use, and are always zero where nothing was written, so a short read or a
// fresh record image never exposes stale bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tabula {

// Steps of the buffers that use the growth rule.
inline constexpr size_t kFileBufferStep = 32767; // data, index and BLOB read/write buffers
inline constexpr size_t kMemoryFileStep = 65535; // memory-file blocks
// Record images take their record's length rounded to 8 bytes: a record
// cache of 131,070 / length records then holds about 128 KB, where steps of
// 510 bytes would make it seven times that for a 70-byte record.
inline constexpr size_t kRecordImageStep = 8;

// Zero-filled allocation; raises engine error 11016 when it fails.
std::unique_ptr<uint8_t[]> AllocateZeroed(size_t size);

class TEngineBuffer {
public:
    explicit TEngineBuffer(size_t step);
    TEngineBuffer(TEngineBuffer &&) noexcept = default;
    TEngineBuffer &operator=(TEngineBuffer &&) noexcept = default;

    // s > 0: capacity becomes at least s rounded up to the step (content
    // kept, the new part zero); a larger buffer is left as it is.
    // s == 0: the buffer is freed. Raises 11016 when memory runs out or the
    // rounded size does not fit.
    void Reserve(size_t size)
    {
        // Capacities are whole steps: one that holds size holds it rounded.
        if (size == 0 || size > capacity_)
            Resize(size);
    }
    void Free();

    uint8_t *Data() { return data_.get(); }
    const uint8_t *Data() const { return data_.get(); }
    size_t Capacity() const { return capacity_; }
    size_t Step() const { return step_; }

private:
    void Resize(size_t size);

    size_t step_;
    size_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

} // namespace tabula
