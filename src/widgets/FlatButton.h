#pragma once
// The flat coloured button of the dialogs: a plain face that lightens while
// the mouse is over it, white bold text.

#include <QColor>
#include <QPushButton>

namespace platform {

class TFlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit TFlatButton(const QString &text, QWidget *parent = nullptr);
    void SetColors(const QColor &face, const QColor &raised);
};

} // namespace platform
