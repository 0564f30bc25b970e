/*
 * Styles a push button through a single style sheet; the constructor applies a default blue pair,
 * which SetColors can replace later.
 */
#include "widgets/FlatButton.h"

namespace platform {

TFlatButton::TFlatButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setFlat(true);
    SetColors(QColor(52, 105, 165), QColor(138, 162, 215));
}

void TFlatButton::SetColors(const QColor &face, const QColor &raised)
{
    // %1 is the face and %2 the raised colour. The pressed rule comes last so that it wins over
    // hover, which still holds during a click.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-family: Arial; font-weight: bold;"
                                 " border: 1px solid %1; }"
                                 "QPushButton:hover, QPushButton:focus { background: %2; border: 1px solid %1; }"
                                 "QPushButton:pressed { background: %1; border: 1px inset %2; }")
                      .arg(face.name(), raised.name()));
}

} // namespace platform
