#pragma once
// Switching the keyboard layout when an input area receives the focus.

#include <QString>

#include <string_view>

namespace platform {

// `layoutId` is a Windows keyboard layout identifier: "00000419" (Russian) or
// "00000409" (English, United States). Under X11 the XKB group whose layout is
// ru / us is locked, when the user's keyboard has such a group; returns whether
// a group was locked. Without X11 (offscreen, Wayland), for a keyboard without
// such a group, or for any other identifier, nothing happens.
bool ActivateKeyboardLayout(const QString &layoutId);

// The 0-based XKB group of `layout` in a comma-separated layout list as the
// rules names hold it ("us,ru"), or -1.
int XkbGroupInLayoutList(std::string_view layouts, std::string_view layout);

// The 0-based XKB group of `layout` in a keymap's symbols name, such as
// "pc+us+ru:2+inet(evdev)", or -1.
int XkbGroupInSymbols(std::string_view symbols, std::string_view layout);

} // namespace platform
