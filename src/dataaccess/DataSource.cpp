/*
 * Carries state and data changes from one dataset to the data links and listeners attached to a
 * source, and edit requests back the other way. Dataset events enter at TDataSource::DataEvent,
 * which tells the links first, then the source's own events, then the listeners. The source caches
 * the dataset's state in state_, and links derive active_ and editing_ from that cache rather than
 * from the dataset. Links and sources hold plain pointers to each other, so both destructors must
 * unhook themselves. A link also keeps firstRecord_, the start of its window over the dataset's
 * shared record buffers, and ClampWindow keeps the current record inside it.
 */
#include "dataaccess/DataSource.h"

#include <algorithm>

#include "dataaccess/DataConsts.h"

namespace platform {

// ---------------------------------------------------------------- TDataSource

TDataSource::~TDataSource()
{
    // source_ is cleared before UpdateState, so the link works itself out as inactive and its
    // callbacks already see no dataset. A link destroyed later then has no source to call back
    // into.
    for (TDataLink *link : std::vector<TDataLink *>(links_)) {
        link->source_ = nullptr;
        link->UpdateState();
    }
    links_.clear();
    if (dataSet_)
        dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_)
        return;
    // Checked before anything changes, so a refused dataset leaves the old connection intact.
    if (dataSet && dataSet->IsLinkedTo(this))
        DatabaseError(msg::CircularDataLink);
    if (dataSet_)
        dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->AddDataSource(this);
    UpdateState();
}

// Unlike SetDataSet(nullptr), this does not call RemoveDataSource; it only drops the pointer and
// lets links and listeners go inactive.
void TDataSource::DetachDataSet()
{
    dataSet_ = nullptr;
    UpdateState();
}

void TDataSource::SetEnabled(bool value)
{
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit()
{
    // state_ is the cached state, so a disabled source reads as inactive here and never starts an
    // edit.
    if (AutoEdit && dataSet_ && state_ == dsBrowse)
        dataSet_->Edit();
}

int TDataSource::AddListener(TDataSourceListener listener)
{
    // Ids only count up, so the id of a removed listener is not handed to a later one.
    const int id = nextListenerId_++;
    listeners_.push_back(TEntry{id, std::move(listener)});
    return id;
}

void TDataSource::RemoveListener(int id)
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const TEntry &e) { return e.Id == id; }),
                     listeners_.end());
}

void TDataSource::UpdateState() { SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive); }

// The new state is stored before anyone is told, so a callback that asks for State() or triggers
// another change sees the current value. Setting the same state again notifies nobody.
void TDataSource::SetState(TDataSetState state)
{
    if (state_ == state)
        return;
    const TDataSetState prior = state_;
    state_ = state;
    // A callback may detach or destroy other links. The copy keeps the iteration valid, and
    // HasLink compares pointers only, so a link that has gone is skipped without being touched.
    for (TDataLink *link : std::vector<TDataLink *>(links_))
        if (HasLink(link))
            link->DataEvent(deUpdateState, nullptr, prior);
    if (OnStateChange)
        OnStateChange(*this);
    // Listeners may remove themselves while being told: walk a copy.
    for (const TEntry &e : std::vector<TEntry>(listeners_))
        if (e.Listener.StateChanged)
            e.Listener.StateChanged(*this);
    // Leaving the inactive state also means there is data to show for the first time: inactive to
    // browse reports a state change and then a data change with a null field, while browse to edit
    // reports only the state change.
    if (prior == dsInactive)
        DoDataChange(nullptr);
}

void TDataSource::DataEvent(TDataEvent event, TField *field, int info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive)
        return;
    for (TDataLink *link : std::vector<TDataLink *>(links_))
        if (HasLink(link))
            link->DataEvent(event, field, info);
    switch (event) {
    case deFieldChange:
        DoDataChange(field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        DoDataChange(nullptr);
        break;
    case deUpdateRecord:
        DoUpdateData();
        break;
    // Other events, such as deCheckBrowseMode and deFocusControl, have reached the links above and
    // concern no listener.
    default:
        break;
    }
}

void TDataSource::DoDataChange(TField *field)
{
    if (OnDataChange)
        OnDataChange(*this, field);
    for (const TEntry &e : std::vector<TEntry>(listeners_))
        if (e.Listener.DataChanged)
            e.Listener.DataChanged(*this, field);
}

void TDataSource::DoUpdateData()
{
    if (OnUpdateData)
        OnUpdateData(*this);
    for (const TEntry &e : std::vector<TEntry>(listeners_))
        if (e.Listener.UpdateData)
            e.Listener.UpdateData(*this);
}

void TDataSource::AddDataLink(TDataLink *link)
{
    links_.push_back(link);
    if (dataSet_)
        dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink *link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (dataSet_)
        dataSet_->UpdateBufferCount();
}

bool TDataSource::HasLink(const TDataLink *link) const
{
    return std::find(links_.begin(), links_.end(), link) != links_.end();
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink()
{
    if (source_)
        source_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource *source)
{
    if (source == source_)
        return;
    if (source_)
        source_->RemoveDataLink(this);
    source_ = source;
    if (source_)
        source_->AddDataLink(this);
    UpdateState();
}

void TDataLink::SetBufferCount(int count)
{
    // A window has at least one row; ClampWindow and RecordCount rely on that.
    count = std::max(1, count);
    if (count == bufferCount_)
        return;
    bufferCount_ = count;
    if (TDataSet *ds = DataSet()) {
        ds->UpdateBufferCount();
        if (active_)
            ClampWindow();
    }
}

// Translates the dataset's buffer index to a row of this window: with buffer 7 current and the
// window starting at 5, the row is 2.
int TDataLink::ActiveRecord() const
{
    TDataSet *ds = DataSet();
    return active_ && ds ? ds->activeRecord_ - firstRecord_ : 0;
}

void TDataLink::SetActiveRecord(int row)
{
    TDataSet *ds = DataSet();
    if (!active_ || !ds)
        return;
    const int index = firstRecord_ + row;
    // Only rows that hold records: the dataset's field reads follow this index.
    if (index >= 0 && index < std::max(1, ds->recordCount_))
        ds->activeRecord_ = index;
}

int TDataLink::RecordCount() const
{
    TDataSet *ds = DataSet();
    if (!active_ || !ds)
        return 0;
    // With 12 records loaded, a window starting at 10 and 5 rows, only 2 rows hold records.
    return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit()
{
    if (!ReadOnly && source_)
        source_->Edit();
    // editing_ is refreshed by the state event that the dataset's change sends through the source,
    // so it tells whether the request took effect.
    return editing_;
}

// While updating_ is set, DataEvent holds back RecordChanged, so the control's own write does not
// refresh it halfway. The flag is reset on an exception too, or the link would stay deaf to later
// changes.
void TDataLink::UpdateRecord()
{
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

int TDataLink::MoveBy(int distance)
{
    TDataSet *ds = DataSet();
    return ds ? ds->MoveBy(distance) : 0;
}

// Moves the window as little as needed to show the current record: with 5 rows from 0 and record 7
// current, it starts at 3. The last clamp handles fewer records than rows, where 2 - 5 = -3
// becomes 0.
void TDataLink::ClampWindow()
{
    TDataSet *ds = DataSet();
    if (!ds)
        return;
    const int active = ds->activeRecord_;
    if (active < firstRecord_)
        firstRecord_ = active;
    else if (active >= firstRecord_ + bufferCount_)
        firstRecord_ = active - bufferCount_ + 1;
    // Keep the window full when there are records enough before it.
    if (firstRecord_ + bufferCount_ > ds->recordCount_)
        firstRecord_ = ds->recordCount_ - bufferCount_;
    firstRecord_ = std::clamp(firstRecord_, 0, std::max(0, active));
}

void TDataLink::UpdateState()
{
    const bool active = source_ && source_->State() != dsInactive;
    if (active != active_) {
        active_ = active;
        firstRecord_ = 0;
        if (active_)
            ClampWindow();
        ActiveChanged();
    }
    // Read afresh, because ActiveChanged may have switched the link to another source.
    const TDataSetState s = source_ ? source_->State() : dsInactive;
    const bool editing = s == dsEdit || s == dsInsert || s == dsSetKey;
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, TField *field, int info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        // A control writing its own value does not need to hear it back.
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
        ClampWindow();
        DataSetChanged();
        break;
    case deDataSetScroll:
        // The records shifted by info rows within the buffers, so the window follows them first
        // and is only then pulled back around the current record.
        firstRecord_ += info;
        ClampWindow();
        DataSetScrolled(info);
        break;
    case deLayoutChange:
        ClampWindow();
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(field);
        break;
    default:
        break;
    }
}

} // namespace platform
