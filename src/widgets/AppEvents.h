#pragma once
// The application-events component: one place where every exception that
// leaves a command or an event handler ends up. Qt cannot carry an exception
// through its event loop, so each handler that may raise runs through
// TAppEvents::Guard, and the program's QApplication routes whatever still
// escapes a handler to the same place (TApplication::notify).
//
// A silent abort (platform::EAbort) is dropped without reaching OnException.
// Without an assigned OnException nothing is shown for any exception.

#include <QApplication>
#include <QObject>

#include <exception>
#include <functional>

namespace platform {

class TAppEvents : public QObject {
    Q_OBJECT
public:
    using TExceptionEvent = std::function<void(const std::exception &error)>;

    // The newest live instance is the one handlers report to.
    explicit TAppEvents(QObject *parent = nullptr);
    ~TAppEvents() override;

    TExceptionEvent OnException;

    // Runs fn; an exception from it goes to the handler. Returns whether fn
    // completed.
    static bool Guard(const std::function<void()> &fn);
    // Hands the current exception (inside a catch block) to the handler.
    static void HandleCurrentException();

private:
    TAppEvents *previous_ = nullptr;
};

// A QApplication that hands exceptions escaping an event handler to the
// application-events component instead of letting them tear down the loop.
class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace platform
