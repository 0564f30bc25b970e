#pragma once
// Turns a data source's state and data notifications into Qt signals, so
// that windows follow the dataset's state in one slot (enabling commands).

#include "dataaccess/DataSource.h"

#include <QObject>

namespace platform {

class TDataSourceBridge : public QObject {
    Q_OBJECT
public:
    // The source must outlive the bridge.
    explicit TDataSourceBridge(TDataSource &source, QObject *parent = nullptr);
    ~TDataSourceBridge() override;

    TDataSource &Source() const { return source_; }

signals:
    void stateChanged();
    // field: the field whose value changed; null when the record moved.
    void dataChanged(platform::TField *field);

private:
    TDataSource &source_;
    int listener_ = 0;
};

} // namespace platform
