#pragma once
// The data source between one dataset and the controls that show it. It
// reports every state change and every data change (a field's value changed,
// or the current record moved: field null) to its listeners and data links.
// Data links are the controls' side: they also see the window of record
// buffers, which a grid needs to paint several rows.

#include <functional>
#include <vector>

#include "dataaccess/DataSet.h"

namespace platform {

struct TDataSourceListener {
    std::function<void(TDataSource &)> StateChanged;
    // field: the field whose value changed; null when the record moved or
    // the window was rebuilt.
    std::function<void(TDataSource &, TField *)> DataChanged;
    // The controls should write their pending edits into the fields now.
    std::function<void(TDataSource &)> UpdateData;
};

class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet *dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource &) = delete;
    TDataSource &operator=(const TDataSource &) = delete;

    std::string Name;

    TDataSet *DataSet() const { return dataSet_; }
    // Raises "Circular datalinks are not allowed" when the dataset is linked
    // back to this source.
    void SetDataSet(TDataSet *dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Controls may put the dataset into edit state on the first edit key.
    bool AutoEdit = true;
    // The dataset's state, or inactive without an enabled dataset.
    TDataSetState State() const { return state_; }
    // Puts a browsing dataset into edit state when AutoEdit allows it.
    void Edit();

    // The component's own events.
    std::function<void(TDataSource &)> OnStateChange;
    std::function<void(TDataSource &, TField *)> OnDataChange;
    std::function<void(TDataSource &)> OnUpdateData;

    // Listeners are called after the events, in the order they were added.
    int AddListener(TDataSourceListener listener);
    void RemoveListener(int id);

private:
    friend class TDataSet;
    friend class TDataLink;

    void DataEvent(TDataEvent event, TField *field, int info);
    void UpdateState();
    void SetState(TDataSetState state);
    void DoDataChange(TField *field);
    void DoUpdateData();
    void AddDataLink(TDataLink *link);
    void RemoveDataLink(TDataLink *link);
    bool HasLink(const TDataLink *link) const;
    void DetachDataSet(); // the dataset is going away

    TDataSet *dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink *> links_;
    struct TEntry {
        int Id;
        TDataSourceListener Listener;
    };
    std::vector<TEntry> listeners_;
    int nextListenerId_ = 1;
};

// One control's connection to a data source. Override the callbacks.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return source_; }
    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const { return source_ ? source_->DataSet() : nullptr; }
    bool Active() const { return active_; }
    // The dataset is in edit, insert or set-key state.
    bool Editing() const { return editing_; }
    bool ReadOnly = false;

    // How many records the control shows at once.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // The current record's row within this link's window, and moving it for
    // the time a control reads another row's fields (restore it afterwards).
    int ActiveRecord() const;
    void SetActiveRecord(int row);
    // Rows of the window that hold records.
    int RecordCount() const;
    // Starts editing when allowed; true when the dataset is now editing.
    bool Edit();
    void UpdateRecord();
    int MoveBy(int distance);

protected:
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // distance: how many rows the window's records moved (negative: towards row 0).
    virtual void DataSetScrolled(int distance)
    {
        (void)distance;
        DataSetChanged();
    }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField *) {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField *) {}

private:
    friend class TDataSource;
    friend class TDataSet;

    void DataEvent(TDataEvent event, TField *field, int info);
    void UpdateState();
    void ClampWindow();

    TDataSource *source_ = nullptr;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
};

} // namespace platform
