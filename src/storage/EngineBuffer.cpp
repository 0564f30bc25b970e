#include "storage/EngineBuffer.h"

#include <cstring>
#include <new>

#include "errors/EngineError.h"

namespace tabula {

namespace {
// No engine buffer comes near this (file offsets are 32-bit); a larger
// request is a wrong size computed somewhere and is refused like an
// allocation failure instead of being handed to the allocator.
constexpr size_t kMaxBufferSize = size_t(1) << 39;
} // namespace

std::unique_ptr<uint8_t[]> AllocateZeroed(size_t size)
{
    if (size == 0)
        return nullptr;
    if (size > kMaxBufferSize)
        RaiseEngineError(err::OutOfMemory);
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[size]());
    if (!p)
        RaiseEngineError(err::OutOfMemory);
    return p;
}

TEngineBuffer::TEngineBuffer(size_t step) : step_(step == 0 ? 1 : step) {}

void TEngineBuffer::Resize(size_t size)
{
    if (size == 0) {
        Free();
        return;
    }
    size_t steps = size / step_ + (size % step_ != 0 ? 1 : 0);
    if (steps > kMaxBufferSize / step_)
        RaiseEngineError(err::OutOfMemory);
    size_t rounded = steps * step_;
    if (capacity_ >= rounded)
        return;
    std::unique_ptr<uint8_t[]> grown = AllocateZeroed(rounded);
    if (capacity_ > 0)
        std::memcpy(grown.get(), data_.get(), capacity_);
    data_ = std::move(grown);
    capacity_ = rounded;
}

void TEngineBuffer::Free()
{
    data_.reset();
    capacity_ = 0;
}

} // namespace tabula
