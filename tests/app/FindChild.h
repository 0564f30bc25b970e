#pragma once
// A window's component by its object name, the name the window gives it:
// tests reach the controls the way a user does, without the window opening
// its members to them.

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace apptest {

// Throws (the test fails) when the window has no such component.
template <class T>
T *Find(const QObject &window, const char *name)
{
    if (T *found = window.findChild<T *>(QString::fromLatin1(name)))
        return found;
    throw std::runtime_error(std::string("no component ") + name + " of the expected kind");
}

} // namespace apptest
