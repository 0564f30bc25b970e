#pragma once
// Path-level system calls: existence, the read-only attribute, rename, delete,
// canonical names and case-blind lookup of table files copied from Windows.
// All return 0 or an errno value unless said otherwise. Everything that touches
// the disk goes through the installed file system (FileSystem.h).

#include <string>

namespace tabula::os {

// True when the path names something that is not a directory.
bool PathExists(const std::string &path);

// The Windows read-only attribute: the permission bits grant this process no
// write access. Computed from st_mode and the owner/group ids rather than
// access(), because root passes access() for every file.
int IsReadOnlyFile(const std::string &path, bool &readOnly);

// Refuses to replace an existing target (EEXIST), as a rename on the platform
// the table formats come from does.
int RenamePath(const std::string &from, const std::string &to);
int DeletePath(const std::string &path);

// realpath() when the path exists; false (and out untouched) otherwise.
bool CanonicalPath(const std::string &path, std::string &out);

// The path itself when it exists; otherwise the one entry of its directory
// whose name equals the last component without regard to ASCII letter case;
// otherwise the path unchanged. Several case-blind matches: the path unchanged.
std::string FindFileNoCase(const std::string &path);

// fsync of a directory: a file created in it, or renamed into or out of it,
// is known to survive a power cut only once this returned 0. An empty path is
// the current directory.
int SyncDirectory(const std::string &dir);

} // namespace tabula::os
