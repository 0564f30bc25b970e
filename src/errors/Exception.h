#pragma once
// The root of every exception the program raises. Database failures, the
// engine's numbered errors among them, derive from EDatabaseError; EAbort is
// the silent abort that unwinds a command without any message being shown.
// This is the lowest layer but the OS seam: everything else may include it.

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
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

// Fills each "%s" of a message text with the next argument, in order; the
// message texts are kept in the form the users and the handlers that look for
// their wording know.
inline std::string FormatMessage(std::string_view text, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace platform
