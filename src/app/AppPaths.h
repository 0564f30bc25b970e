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
// programDir when writable, else the user data directory (created when missing).
QString DataDirectoryFor(const QString &programDir);
