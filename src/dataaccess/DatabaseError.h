#pragma once
// The data-access framework's way of raising a database failure: the message
// texts keep the wording users and handlers know, filled with FormatMessage.

#include <initializer_list>
#include <string>
#include <string_view>

#include "errors/Exception.h"

namespace platform {

[[noreturn]] inline void DatabaseError(const std::string &message) { throw EDatabaseError(message); }
[[noreturn]] inline void DatabaseErrorFmt(std::string_view text, std::initializer_list<std::string_view> args)
{
    throw EDatabaseError(FormatMessage(text, args));
}

} // namespace platform
