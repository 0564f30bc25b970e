/*
 * Shows a modal Qt box for the given icon, or hands the text to the installed hook instead.
 */
#include "widgets/MessageBox.h"

#include <QMessageBox>

namespace platform {

namespace {
// Built on first use, so it is ready even for a caller running during static initialisation.
TMessageBoxHook &Hook()
{
    static TMessageBoxHook hook;
    return hook;
}
} // namespace

void ShowMessageBox(QWidget *parent, const QString &text, const QString &caption, TMessageIcon icon)
{
    if (Hook()) {
        Hook()(text, caption, icon);
        return;
    }
    switch (icon) {
    case TMessageIcon::Error:
        QMessageBox::critical(parent, caption, text);
        break;
    case TMessageIcon::Warning:
        QMessageBox::warning(parent, caption, text);
        break;
    case TMessageIcon::Information:
        QMessageBox::information(parent, caption, text);
        break;
    }
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook)
{
    // A moved-from std::function has an unspecified value, so the slot must be assigned straight
    // afterwards.
    TMessageBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

} // namespace platform
