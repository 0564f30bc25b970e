#pragma once
// The program's message boxes. Tests replace the box with a recorder, since a
// modal box on the offscreen platform would wait for ever.

#include <QString>

#include <functional>

class QWidget;

namespace platform {

enum class TMessageIcon { Error, Information, Warning };

using TMessageBoxHook = std::function<void(const QString &text, const QString &caption, TMessageIcon icon)>;

void ShowMessageBox(QWidget *parent, const QString &text, const QString &caption, TMessageIcon icon);
// An empty hook restores the real boxes; returns the previous hook.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

} // namespace platform
