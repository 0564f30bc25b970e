// Filters of a cursor: compiled conditions over record images whose
// bitmaps narrow the selected records while they are active.

#include "engine/CursorInternal.h"
#include "engine/DataCursor.h"
#include "errors/EngineError.h"

namespace tabula {

// The cursor owns the filter. The returned pointer survives growth of filters_, which holds
// unique_ptrs, and is valid until the filter is removed.
TFilter *TDataCursor::AddFilter(TRecordCondition condition)
{
    CheckOpen();
    if (filters_.size() >= kMaxFilters)
        Raise(err::TooManyFilters);
    filters_.push_back(std::make_unique<TFilter>(std::move(condition)));
    return filters_.back().get();
}

void TDataCursor::ActivateFilter(TFilter *filter) { SetFiltersActive(filter, true); }

void TDataCursor::DeactivateFilter(TFilter *filter) { SetFiltersActive(filter, false); }

void TDataCursor::SetFiltersActive(TFilter *filter, bool active)
{
    CheckOpen();
    bool known = filter == nullptr;
    for (const auto &f : filters_)
        known = known || f.get() == filter;
    if (!known)
        Raise(err::InvalidFilterHandle);
    RunStep([&] {
        // The mark is taken before the flags change; once Reset has rebuilt the selection,
        // GotoMark returns to that key or a nearby one still selected.
        const TMark mark = CurrentMark();
        bool anyActive = false;
        for (const auto &f : filters_) {
            if (filter == nullptr || f.get() == filter) {
                f->active_ = active;
                if (!active)
                    f->bits_.ClearAll();
            }
            anyActive = anyActive || f->active_;
        }
        // Switching off one of two active filters keeps the bitmaps; switching off the last one
        // drops them, except in record number order.
        bitmapMode_ = active || anyActive || RecordNumberOrder();
        // Keeps page fetches made while rebuilding from starting a resync of their own.
        TFlagScope guard(inCheck_);
        Reset();
        GotoMark(mark);
    });
}

void TDataCursor::RemoveFilter(TFilter *filter)
{
    CheckOpen();
    auto it = filters_.begin();
    while (it != filters_.end() && it->get() != filter)
        ++it;
    if (filter == nullptr || it == filters_.end())
        Raise(err::InvalidFilterHandle);
    // Deactivating first rebuilds the selection without this filter while the object still exists.
    if (filter->active_)
        DeactivateFilter(filter);
    filters_.erase(std::find_if(filters_.begin(), filters_.end(), [&](const auto &f) { return f.get() == filter; }));
}

} // namespace tabula
