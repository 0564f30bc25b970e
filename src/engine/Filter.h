#pragma once
// A filter of a cursor: a compiled condition over a record image and, while
// it is active, the bitmap of the records it selects (one bit per physical
// record, evaluated by the cursor's Reset over the live records in range).

#include <cstdint>
#include <functional>
#include <span>

#include "engine/RecordsBitmap.h"

namespace tabula {

using TRecordCondition = std::function<bool(std::span<const uint8_t> record)>;

inline constexpr size_t kMaxFilters = 64;

class TFilter {
public:
    explicit TFilter(TRecordCondition condition) : condition_(std::move(condition)) {}

    const TRecordCondition &Condition() const { return condition_; }
    bool Active() const { return active_; }

private:
    friend class TDataCursor;
    TRecordCondition condition_;
    bool active_ = false;
    TRecordsBitmap bits_;
};

} // namespace tabula
