/*
 * Copies a table's files beside the originals, then swaps the copies in so that a swap cut short
 * can be completed later. The order is MakeCopies, SyncCopies, ReplaceOriginals; DropCopies
 * abandons the copies instead. The object holds just the path stem and no progress:
 * FinishOrRollBack decides from which files exist, so the normal swap and the recovery before an
 * open run the same code.
 */
#include "engine/RepairFiles.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "errors/EngineError.h"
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
constexpr size_t kCopyChunk = size_t(1) << 20;

[[noreturn]] void RaiseFileError(int error, const std::string &path)
{
    RaiseEngineError(os::MapOsError(error), {}, {}, path);
}

void Check(int error, const std::string &path)
{
    if (error != 0)
        RaiseFileError(error, path);
}

std::string DirectoryOf(const std::string &path)
{
    // The slash stays on the result: "/data/Dict" gives "/data/", and a bare "Dict" gives an empty
    // string.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void SyncDirectoryOf(const std::string &path)
{
    const int error = os::SyncDirectory(DirectoryOf(path));
    // Some file systems cannot sync a directory; their renames are then as
    // durable as they make them.
    if (error != 0 && error != EINVAL && error != EROFS)
        RaiseFileError(error, DirectoryOf(path));
}

void SyncFile(const std::string &path)
{
    os::TOsFile file;
    Check(file.OpenExisting(path, {}), path);
    Check(file.SyncData(), path);
}

void CopyFile(const std::string &from, const std::string &to)
{
    os::TOsFile in;
    os::TOsOpenFlags reading;
    reading.ReadOnly = true;
    reading.Sequential = true;
    Check(in.OpenExisting(from, reading), from);
    os::TOsFile out;
    Check(out.Create(to, {}), to);
    std::vector<uint8_t> buffer(kCopyChunk);
    // A failure here skips the loop and goes straight to the cleanup below.
    int error = out.Truncate(0);
    // Runs until a read returns nothing. With full reads, a file of 2.5 MiB is read at offsets 0,
    // 1048576 and 2097152; the read at 2621440 gets 0 bytes and ends the loop.
    for (int64_t at = 0; error == 0;) {
        size_t got = 0;
        error = in.ReadAt(buffer.data(), buffer.size(), at, got);
        if (error != 0 || got == 0)
            break;
        size_t put = 0;
        error = out.WriteAt(buffer.data(), got, at, put);
        at += int64_t(got);
    }
    if (error != 0) {
        out.Close();
        os::DeletePath(to);
        RaiseFileError(error, to);
    }
}

void RemoveIfThere(const std::string &path)
{
    const int error = os::DeletePath(path);
    // A file that is already gone counts as removed, so an interrupted cleanup or swap can be run
    // again.
    if (error != 0 && error != ENOENT)
        RaiseFileError(error, path);
}

// The copy takes the original's place. The seam renames without replacing:
// the original goes first, which the marker makes safe (a kill in between
// leaves the copy, which the next open renames).
void ReplaceWith(const std::string &copy, const std::string &original)
{
    RemoveIfThere(original);
    Check(os::RenamePath(copy, original), original);
}

} // namespace

TRepairFiles::TRepairFiles(const std::string &dataFilePath)
{
    // A dot counts as the start of an extension only after the last slash: "/data/Dict.DAT" gives
    // "/data/Dict", while "/a.b/Dict" stays whole.
    const size_t dot = dataFilePath.rfind('.');
    const size_t slash = dataFilePath.rfind('/');
    stem_ = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dataFilePath.substr(0, dot)
                                                                                    : dataFilePath;
}

std::string TRepairFiles::CopyPath(const char *extension) const { return stem_ + kCopySuffix + extension; }

std::string TRepairFiles::OriginalPath(const char *extension) const { return os::FindFileNoCase(stem_ + extension); }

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
            SyncFile(CopyPath(extension));
    SyncDirectoryOf(stem_);
}

void TRepairFiles::DropCopies() const
{
    // The marker goes before the copies. Were it left while they are deleted or rewritten, a kill
    // would make the next open rename an incomplete set over the originals.
    RemoveIfThere(stem_ + kMarker);
    for (const char *extension : kExtensions)
        RemoveIfThere(CopyPath(extension));
}

void TRepairFiles::ReplaceOriginals() const
{
    const std::string marker = stem_ + kMarker;
    os::TOsFile file;
    Check(file.Create(marker, {}), marker);
    file.Close();
    // The marker must be on disk before the first original is deleted; the copies must already
    // have been synced by SyncCopies.
    SyncDirectoryOf(stem_);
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
        // A missing copy is normal: the table never had that file, or an earlier, interrupted run
        // already renamed it. The original is therefore left alone, except for the journal.
        if (os::PathExists(copy))
            ReplaceWith(copy, original);
        else if (std::string(extension) == ".LOG")
            RemoveIfThere(original);
    }
    SyncDirectoryOf(stem_);
    // Removed only after the renames are synced, since without it any copy still there would be
    // deleted as a stray.
    RemoveIfThere(marker);
    SyncDirectoryOf(stem_);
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
    // The .DAT can be missing when a kill fell between deleting it and renaming its copy; there is
    // then nothing to lock, and the swap goes on. If the lock is refused, the leftovers stay for a
    // later open.
    if (os::PathExists(original)) {
        if (hold.OpenExisting(original, {}) != 0 || hold.TakeShareLock(true) != 0)
            return;
    }
    files.FinishOrRollBack();
}

} // namespace tabula
