/*
 * Puts one event filter on the widgets the dialog holds at construction and hands Return, Enter
 * and Escape presses to the callback, which replaces the control's own handling.
 */
#include "app/DialogKeys.h"

#include <QDialog>
#include <QKeyEvent>

TDialogKeys::TDialogKeys(QDialog &dialog, std::function<void(QKeyEvent *event)> handle)
    : QObject(&dialog), handle_(std::move(handle))
{
    for (QWidget *child : dialog.findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool TDialogKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Modifiers are not looked at, so Shift+Enter goes to the callback too.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            handle_(key);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
