/*
 * Answers questions about paths from stat results and directory listings, and hands rename, delete
 * and directory sync straight to the installed file system. CanonicalPath asks the C library
 * instead. No state is kept between calls.
 */
#include "os/OsPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os/AsciiCase.h"
#include "os/FileSystem.h"

namespace tabula::os {

bool PathExists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && FileSystem().PathStat(path, true, st) == 0 && !S_ISDIR(st.st_mode);
}

int IsReadOnlyFile(const std::string &path, bool &readOnly)
{
    struct stat st {};
    if (int e = FileSystem().PathStat(path, true, st); e != 0)
        return e;
    mode_t bit;
    uid_t uid = geteuid();
    if (uid == 0) {
        // Root could write anyway; the attribute is what counts.
        readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        return 0;
    }
    // Exactly one permission class applies, owner before group before others. A file of mode 0464
    // owned by this user is read-only even though its group may write.
    if (st.st_uid == uid) {
        bit = S_IWUSR;
    } else {
        bool inGroup = st.st_gid == getegid();
        if (!inGroup) {
            // The first call only counts the groups, the second fills the list. If the second
            // fails, n is -1, the loop does not run and the bit for others decides.
            int n = getgroups(0, nullptr);
            if (n > 0) {
                std::vector<gid_t> groups(static_cast<size_t>(n));
                n = getgroups(n, groups.data());
                for (int i = 0; i < n && !inGroup; ++i)
                    inGroup = groups[size_t(i)] == st.st_gid;
            }
        }
        bit = inGroup ? S_IWGRP : S_IWOTH;
    }
    readOnly = (st.st_mode & bit) == 0;
    return 0;
}

int RenamePath(const std::string &from, const std::string &to) { return FileSystem().RenameNoReplace(from, to); }

int DeletePath(const std::string &path) { return FileSystem().Unlink(path); }

int SyncDirectory(const std::string &dir) { return FileSystem().SyncDirectory(dir); }

bool CanonicalPath(const std::string &path, std::string &out)
{
    // Given a null buffer, realpath allocates the result, which has to go back through free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return false;
    out = resolved.get();
    return true;
}

std::string FindFileNoCase(const std::string &path)
{
    struct stat st {};
    TOsFileSystem &fs = FileSystem();
    if (path.empty() || fs.PathStat(path, false, st) == 0)
        return path;
    size_t slash = path.rfind('/');
    // For /x the directory is the root itself, since cutting at the slash would leave an empty
    // name.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return path;
    std::vector<std::string> names;
    if (fs.ListDirectory(dir, names) != 0)
        return path;
    std::string found;
    int matches = 0;
    for (const std::string &n : names) {
        if (SameNameNoCase(n, name)) {
            found = n;
            ++matches;
        }
    }
    if (matches != 1)
        return path;
    // Only the last component is replaced, so a/b.dat may become a/B.DAT.
    return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

} // namespace tabula::os
