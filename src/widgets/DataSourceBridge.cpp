/*
 * Registers two callbacks with the data source that pass its notifications on as Qt signals; the
 * destructor removes them, because they capture this object.
 */
#include "widgets/DataSourceBridge.h"

namespace platform {

TDataSourceBridge::TDataSourceBridge(TDataSource &source, QObject *parent) : QObject(parent), source_(source)
{
    TDataSourceListener l;
    l.StateChanged = [this](TDataSource &) { emit stateChanged(); };
    l.DataChanged = [this](TDataSource &, TField *field) { emit dataChanged(field); };
    listener_ = source_.AddListener(std::move(l));
}

TDataSourceBridge::~TDataSourceBridge() { source_.RemoveListener(listener_); }

} // namespace platform
