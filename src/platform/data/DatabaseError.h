#pragma once
// Exceptions of the data-access framework. Everything the framework and the
// layers under it raise derives from Exception; database failures from
// EDatabaseError, and EAbort is the silent abort that unwinds a command
// without any message being shown.

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &Message() const noexcept { return message_; }

protected:
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Raised by Abort(): callers stop what they were doing and nobody reports it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

} // namespace platform
