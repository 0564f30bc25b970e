#pragma once
// Where the program keeps its settings and tables: beside the executable, as
// a portable copy does, or in the user's data directory when the program's
// directory cannot be written (a program installed under /usr).

#include <QString>

// The executable's directory with a trailing '/'.
QString ProgramDirectory();
// True when a file can be created in dir. A directory whose mode grants
// nobody write access counts as read-only even for root.
bool DirectoryWritable(const QString &dir);
// $XDG_DATA_HOME/vantor-dictionery/ (default ~/.local/share/...), with a trailing '/'.
QString UserDataDirectory();
// True when programDir is the bin directory of an installed prefix: the
// desktop entry lies at ../share/applications/vantor-dictionery.desktop.
bool InstalledLayout(const QString &programDir);
// programDir when it is a portable copy's writable directory, else the user
// data directory (created when missing). An installed program uses the user
// data directory even in a prefix it could write, so that its data does not
// end up among the installed files (and is not lost with an uninstall).
QString DataDirectoryFor(const QString &programDir);
