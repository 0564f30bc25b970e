/*
 * Catches exceptions at the edge of Qt's event loop and passes them to the newest component's
 * OnException. Guard and notify both catch everything and leave the sorting by type to
 * HandleCurrentException.
 */
#include "widgets/AppEvents.h"

#include "dataaccess/DatabaseError.h"

#include <QDebug>

namespace platform {

namespace {
TAppEvents *current = nullptr;
} // namespace

// Instances form a stack through previous_, so a nested one takes over until it is destroyed.
TAppEvents::TAppEvents(QObject *parent) : QObject(parent), previous_(current) { current = this; }

TAppEvents::~TAppEvents()
{
    if (current == this)
        current = previous_;
}

void TAppEvents::HandleCurrentException()
{
    try {
        // Rethrown only to sort it by type; with no exception in flight, this would end in
        // std::terminate.
        throw;
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        if (current && current->OnException) {
            // A handler that raises itself must not take the program down.
            try {
                current->OnException(e);
            } catch (...) {
                qWarning("exception handler raised");
            }
        }
    } catch (...) {
    }
}

bool TAppEvents::Guard(const std::function<void()> &fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TAppEvents::HandleCurrentException();
        return false;
    }
}

} // namespace platform
