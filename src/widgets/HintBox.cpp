/*
 * Sets the shared tooltip font and, in a copy of the current palette, the text colour alone.
 */
#include "widgets/HintBox.h"

#include <QPalette>
#include <QToolTip>

namespace platform {

void THintBox::Activate() const
{
    QToolTip::setFont(Font);
    QPalette p = QToolTip::palette();
    p.setColor(QPalette::ToolTipText, Color);
    QToolTip::setPalette(p);
}

} // namespace platform
