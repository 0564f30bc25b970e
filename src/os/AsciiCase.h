#pragma once
// Letter case of ASCII only: 'A'..'Z' against 'a'..'z'. Names of files,
// tables, fields and indexes, locale names and the tool's keywords compare
// this way. Every other byte (a code page's own letters among them) compares
// as it is, whatever C locale the process runs under.

#include <string_view>

namespace tabula::os {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameNameNoCase(std::string_view a, std::string_view b);

} // namespace tabula::os
