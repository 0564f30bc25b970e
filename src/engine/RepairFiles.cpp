#include "engine/RepairFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "engine/errors.h"
#include "os/OsError.h"
#include "os/OsFile.h"
#include "os/OsPath.h"

namespace tabula {

namespace {

// The journal goes last, so that once the .DAT of a copy is in place no
// journal of the old files is left to be replayed onto it.
const char *const kExtensions[] = {".BLB", ".IDX", ".DAT", ".LOG"};
const char *const kMarker = "~R.SWP";
const char *const kCopySuffix = "~R";

[[noreturn]] void RaiseFileError(int error, const std::string &path)
{
    RaiseEngineError(os::MapOsError(error), {}, {}, path);
}

std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

void SyncPath(const std::string &path, bool directory)
{
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        RaiseFileError(errno, path);
    const int result = directory ? ::fsync(fd) : ::fdatasync(fd);
    const int error = errno;
    ::close(fd);
    // Directories on some file systems cannot be synced; their renames are
    // then as durable as the file system makes them.
    if (result != 0 && !(directory && (error == EINVAL || error == EROFS)))
        RaiseFileError(error, path);
}

void CopyFile(const std::string &from, const std::string &to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        RaiseFileError(errno, from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        RaiseFileError(error, to);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            done += w > 0 ? w : 0;
        }
        if (error != 0)
            break;
    }
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error != 0) {
        ::unlink(to.c_str());
        RaiseFileError(error, to);
    }
}

void RemoveIfThere(const std::string &path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        RaiseFileError(errno, path);
}

} // namespace

TRepairFiles::TRepairFiles(const std::string &dataFilePath)
{
    const size_t dot = dataFilePath.rfind('.');
    const size_t slash = dataFilePath.rfind('/');
    stem_ = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dataFilePath.substr(0, dot)
                                                                                      : dataFilePath;
}

std::string TRepairFiles::CopyPath(const char *extension) const { return stem_ + kCopySuffix + extension; }

std::string TRepairFiles::OriginalPath(const char *extension) const
{
    return os::FindFileNoCase(stem_ + extension);
}

void TRepairFiles::MakeCopies() const
{
    DropCopies();
    for (const char *extension : kExtensions) {
        const std::string original = OriginalPath(extension);
        if (os::PathExists(original))
            CopyFile(original, CopyPath(extension));
    }
}

void TRepairFiles::SyncCopies() const
{
    for (const char *extension : kExtensions)
        if (os::PathExists(CopyPath(extension)))
            SyncPath(CopyPath(extension), false);
    SyncPath(DirectoryOf(stem_), true);
}

void TRepairFiles::DropCopies() const
{
    RemoveIfThere(stem_ + kMarker);
    for (const char *extension : kExtensions)
        RemoveIfThere(CopyPath(extension));
}

void TRepairFiles::ReplaceOriginals() const
{
    const std::string marker = stem_ + kMarker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        RaiseFileError(errno, marker);
    ::close(fd);
    SyncPath(DirectoryOf(stem_), true);
    FinishOrRollBack();
}

bool TRepairFiles::Leftovers() const
{
    if (os::PathExists(stem_ + kMarker))
        return true;
    for (const char *extension : kExtensions)
        if (os::PathExists(CopyPath(extension)))
            return true;
    return false;
}

void TRepairFiles::FinishOrRollBack() const
{
    const std::string marker = stem_ + kMarker;
    if (!os::PathExists(marker)) {
        for (const char *extension : kExtensions)
            RemoveIfThere(CopyPath(extension));
        return;
    }
    for (const char *extension : kExtensions) {
        const std::string copy = CopyPath(extension);
        const std::string original = OriginalPath(extension);
        if (os::PathExists(copy)) {
            if (::rename(copy.c_str(), original.c_str()) != 0)
                RaiseFileError(errno, original);
        } else if (std::string(extension) == ".LOG") {
            RemoveIfThere(original);
        }
    }
    SyncPath(DirectoryOf(stem_), true);
    RemoveIfThere(marker);
    SyncPath(DirectoryOf(stem_), true);
}

void FinishInterruptedRepair(const std::string &dataFilePath)
{
    const TRepairFiles files(dataFilePath);
    if (!files.Leftovers())
        return;
    // Only with the table to ourselves: a repair running elsewhere holds it,
    // and so does anyone who has it open.
    os::TOsFile hold;
    const std::string original = files.OriginalPath(".DAT");
    if (os::PathExists(original)) {
        if (hold.OpenExisting(original, {}) != 0 || hold.TakeShareLock(true) != 0)
            return;
    }
    files.FinishOrRollBack();
}

} // namespace tabula
