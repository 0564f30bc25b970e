#pragma once
// The hint window's look: once activated, every tooltip of the application
// shows in the given font and colour.

#include <QColor>
#include <QFont>

namespace platform {

class THintBox {
public:
    QFont Font;
    QColor Color = Qt::black;
    void Activate() const;
};

} // namespace platform
