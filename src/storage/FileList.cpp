/*
 * Turns requests by file name into calls on shared file objects, adding an entry to files_ when a
 * create, or an open of a physical file, finds none. Public methods hold lock_ for the whole
 * operation, and the private ones count on that, because one thread cannot lock a std::mutex
 * twice. Work that reports a code runs inside Guarded. A closed entry normally stays registered
 * and serves the next open of its name.
 */
#include "storage/FileList.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "errors/EngineError.h"
#include "os/AsciiCase.h"
#include "os/OsError.h"
#include "os/OsPath.h"
#include "storage/EngineBuffer.h"
#include "storage/MemoryFile.h"
#include "storage/PhysicalFile.h"

namespace tabula {

namespace {

std::string Trim(const std::string &s)
{
    // Control characters count as blanks too. The cast keeps bytes from 0x80 up, negative in a
    // signed char, from being stripped with them.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The name without directory and extension.
std::string BareName(const std::string &name)
{
    size_t start = name.find_last_of("/\\:");
    std::string bare = start == std::string::npos ? name : name.substr(start + 1);
    // Searching only the part after the last separator keeps dots in directory names out of it:
    // "dir.x/data" gives "data", while "dir/.tmp" gives an empty name.
    size_t dot = bare.rfind('.');
    if (dot != std::string::npos)
        bare.resize(dot);
    return Trim(bare);
}

std::shared_ptr<TAbstractFile> MakeFile(const std::string &name, bool inMemory)
{
    if (inMemory)
        return std::make_shared<TMemoryFile>(name);
    return std::make_shared<TPhysicalFile>(name);
}

int32_t Negated(uint16_t code) { return -int32_t(code); }

// Registry operations report in results, never by unwinding: an allocation
// failure inside becomes -11016, any engine error its negated code.
template <class F>
auto Guarded(F &&f, decltype(f()) onBadAlloc) -> decltype(f())
{
    try {
        return f();
    } catch (const ETabulaEngineError &e) {
        // The two result types need different returns, and only the fitting one is compiled: a
        // bare code for int32_t, otherwise an open result without a file. Exceptions of other
        // kinds pass through.
        if constexpr (std::is_same_v<decltype(f()), int32_t>)
            return Negated(e.Code());
        else
            return {Negated(e.Code()), nullptr, false};
    } catch (const std::bad_alloc &) {
        return onBadAlloc;
    }
}

} // namespace

TFileList::~TFileList() = default;

TFileList &TFileList::Instance()
{
    // Never destroyed: handlers in other static objects may still close their
    // files during exit, after a function-local registry would be gone.
    static TFileList &list = *new TFileList;
    return list;
}

std::shared_ptr<TAbstractFile> TFileList::FindLocked(const std::string &name, bool inMemory) const
{
    std::string key = Trim(name);
    for (const auto &f : files_)
        if (f->InMemory() == inMemory && os::SameNameNoCase(f->FileName(), key))
            return f;
    return nullptr;
}

void TFileList::Remove(const TAbstractFile &file)
{
    // Compares addresses, not names. Callers hold a shared_ptr of their own, so the object
    // outlives its entry and the reference stays valid.
    files_.erase(std::remove_if(files_.begin(), files_.end(), [&](const auto &f) { return f.get() == &file; }),
                 files_.end());
}

TFileOpenResult TFileList::CreateLocked(const std::string &name, bool inMemory, bool temporary, bool writeThrough,
                                        bool sequential)
{
    // A name such as " .dat" has nothing left once extension and blanks are gone, and is refused
    // before an entry is made.
    if (BareName(name).empty())
        return {Negated(err::InvalidPath), nullptr, false};
    std::shared_ptr<TAbstractFile> file = FindLocked(name, inMemory);
    if (file && file->OpenCount() > 0)
        return {Negated(err::AccessDenied), nullptr, false};
    if (!file) {
        file = MakeFile(Trim(name), inMemory);
        files_.push_back(file);
    }
    std::lock_guard guard(*file);
    // Set before CreateFile because a physical file passes write-through and sequential to the
    // system as it opens.
    file->SetExclusive(true);
    file->SetTemporary(temporary);
    file->SetWriteThrough(writeThrough);
    file->SetSequential(sequential);
    int32_t h = file->CreateFile();
    if (h < 0)
        return {h, nullptr, false};
    return {h, file, file->ForcedReadOnly()};
}

TFileOpenResult TFileList::OpenLocked(const std::string &name, bool inMemory, bool exclusive, bool temporary,
                                      bool writeThrough, bool sequential)
{
    std::shared_ptr<TAbstractFile> file = FindLocked(name, inMemory);
    if (!file) {
        // A memory file exists only as an entry here. For a physical one, OpenHandle finds out
        // whether the disk has it.
        if (inMemory)
            return {Negated(err::InvalidPath), nullptr, false};
        file = MakeFile(Trim(name), inMemory);
        files_.push_back(file);
    }
    std::lock_guard guard(*file);
    // The first opener settles the flags. Later ones share the object, their temporary,
    // writeThrough and sequential arguments ignored, and get in only if neither side wants
    // exclusive use: shared then shared gives two handles, shared then exclusive gives
    // AccessDenied.
    if (file->OpenCount() == 0) {
        file->SetExclusive(exclusive);
        file->SetTemporary(temporary);
        file->SetWriteThrough(writeThrough);
        file->SetSequential(sequential);
    } else if (file->Exclusive() || exclusive) {
        return {Negated(err::AccessDenied), nullptr, false};
    }
    int32_t h = file->OpenHandle();
    if (h < 0)
        return {h, nullptr, false};
    return {h, file, file->ForcedReadOnly()};
}

void TFileList::CloseLocked(TAbstractFile &file, bool inMemory, int32_t handle)
{
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const auto &f) { return f.get() == &file && f->InMemory() == inMemory; });
    if (it == files_.end())
        return;
    std::shared_ptr<TAbstractFile> keep = *it;
    if (keep->OpenCount() > 0)
        keep->CloseHandle(handle);
    // A temporary memory file ends with its last handle. A physical one deletes its disk file in
    // its own CloseHandle, and its entry stays behind, closed.
    if (inMemory && keep->OpenCount() == 0 && keep->Temporary())
        Remove(*keep);
}

int32_t TFileList::DeleteLocked(const std::string &name, bool inMemory)
{
    std::shared_ptr<TAbstractFile> file = FindLocked(name, inMemory);
    if (!file) {
        if (inMemory)
            return Negated(err::InvalidPath);
        if (int e = os::DeletePath(os::FindFileNoCase(Trim(name))); e != 0)
            return Negated(os::MapOsError(e));
        return 0;
    }
    if (file->OpenCount() > 0)
        return Negated(err::AccessDenied);
    int32_t rc = file->DeleteFile();
    // A file that is gone already leaves nothing for the entry to stand for.
    if (rc == 0 || rc == Negated(err::InvalidPath))
        Remove(*file);
    return rc;
}

TFileOpenResult TFileList::CreateFile(const std::string &name, bool inMemory, bool temporary, bool writeThrough,
                                      bool sequential)
{
    std::lock_guard guard(lock_);
    return Guarded([&] { return CreateLocked(name, inMemory, temporary, writeThrough, sequential); },
                   {Negated(err::OutOfMemory), nullptr, false});
}

TFileOpenResult TFileList::OpenFile(const std::string &name, bool inMemory, bool exclusive, bool temporary,
                                    bool writeThrough, bool sequential)
{
    std::lock_guard guard(lock_);
    return Guarded([&] { return OpenLocked(name, inMemory, exclusive, temporary, writeThrough, sequential); },
                   {Negated(err::OutOfMemory), nullptr, false});
}

void TFileList::CloseHandle(TAbstractFile &file, bool inMemory, int32_t handle)
{
    std::lock_guard guard(lock_);
    CloseLocked(file, inMemory, handle);
}

int32_t TFileList::RenameFile(const std::string &name, bool inMemory, const std::string &newName)
{
    std::lock_guard guard(lock_);
    return Guarded(
        [&]() -> int32_t {
            // Trimmed here because the object stores it as its new name, and FindLocked trims only
            // the name it looks for, not the stored ones.
            std::string target = Trim(newName);
            std::shared_ptr<TAbstractFile> file = FindLocked(name, inMemory);
            std::shared_ptr<TAbstractFile> other = FindLocked(target, inMemory);
            if (file && file->OpenCount() > 0)
                return Negated(err::AccessDenied);
            // Changing only the letter case, "Data.dat" to "data.dat", finds the same object
            // twice; this comparison lets such a rename through.
            if (other && other != file) {
                if (other->OpenCount() > 0)
                    return Negated(err::AccessDenied);
                // Two memory files of one name could never be told apart.
                if (inMemory)
                    return Negated(err::UnknownOsError);
            }
            int32_t rc;
            if (file) {
                // A physical file moves on disk and then takes the new name, so later lookups find
                // its entry under that name.
                rc = file->RenameFile(target);
            } else if (inMemory) {
                return Negated(err::InvalidPath);
            } else {
                int e = os::RenamePath(os::FindFileNoCase(Trim(name)), target);
                rc = e == 0 ? 0 : Negated(os::MapOsError(e));
            }
            // The disk refused to replace an existing target, so a closed
            // entry of the new name stood for a file that no longer exists.
            if (rc == 0 && other && other != file)
                Remove(*other);
            return rc;
        },
        Negated(err::OutOfMemory));
}

int32_t TFileList::DeleteFile(const std::string &name, bool inMemory)
{
    std::lock_guard guard(lock_);
    return Guarded([&] { return DeleteLocked(name, inMemory); }, Negated(err::OutOfMemory));
}

int32_t TFileList::CopyOut(TAbstractFile &source, int32_t handle, const std::string &targetName, bool inMemory)
{
    std::lock_guard guard(lock_);
    // Declared outside the lambda so that the close at the end still reaches the target after an
    // error or exception halfway. A partly written target is closed, not deleted.
    TFileOpenResult target;
    int32_t rc = Guarded(
        [&]() -> int32_t {
            target = CreateLocked(targetName, inMemory, false, false, true);
            if (target.Handle < 0)
                return target.Handle;
            std::unique_ptr<uint8_t[]> chunk = AllocateZeroed(size_t(kCopyChunk));
            // Keeps other users of the source from moving its position during the copy, as a
            // physical file has one position for all its handles. The old position is not
            // restored.
            std::lock_guard sourceGuard(source);
            source.Seek(handle, 0, soFromBeginning);
            for (;;) {
                int64_t n = source.Read(handle, chunk.get(), kCopyChunk);
                if (n < 0)
                    return Negated(err::ReadError);
                // Both kinds of file take a write of zero bytes as a cut at the current position,
                // so an empty last read is not passed on.
                if (n > 0 && target.File->Write(target.Handle, chunk.get(), n) != n)
                    return Negated(err::WriteError);
                // A short read marks the end. A source of 131070 bytes takes two full chunks of
                // 65535 and a third read of 0 bytes, which ends the loop.
                if (n < kCopyChunk)
                    return 0;
            }
        },
        Negated(err::OutOfMemory));
    if (target.File)
        CloseLocked(*target.File, inMemory, target.Handle);
    return rc;
}

int32_t TFileList::CopyIn(TAbstractFile &target, int32_t handle, const std::string &sourceName, bool inMemory)
{
    std::lock_guard guard(lock_);
    TFileOpenResult source;
    int32_t rc = Guarded(
        [&]() -> int32_t {
            // Opened for exclusive use, so a source whose entry is already open is refused, as
            // when an open file is copied into itself.
            source = OpenLocked(sourceName, inMemory, true, false, false, true);
            if (source.Handle < 0)
                return source.Handle;
            std::unique_ptr<uint8_t[]> chunk = AllocateZeroed(size_t(kCopyChunk));
            std::lock_guard targetGuard(target);
            // Only the source is rewound; the target is written from where its handle stands.
            source.File->Seek(source.Handle, 0, soFromBeginning);
            for (;;) {
                int64_t n = source.File->Read(source.Handle, chunk.get(), kCopyChunk);
                if (n < 0)
                    return Negated(err::ReadError);
                // Skipping the empty write matters here, since it would cut off whatever the
                // target holds past its position.
                if (n > 0 && target.Write(handle, chunk.get(), n) != n)
                    return Negated(err::WriteError);
                if (n < kCopyChunk)
                    return 0;
            }
        },
        Negated(err::OutOfMemory));
    if (source.File)
        CloseLocked(*source.File, inMemory, source.Handle);
    return rc;
}

bool TFileList::FileExists(const std::string &name, bool inMemory)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<TAbstractFile> file = FindLocked(name, inMemory);
    if (inMemory)
        return file != nullptr;
    // A closed entry is no proof: the file may have been deleted on disk
    // since, or been a temporary one removed at its last close.
    if (file && file->OpenCount() > 0)
        return true;
    return os::PathExists(os::FindFileNoCase(Trim(name)));
}

size_t TFileList::Count()
{
    std::lock_guard guard(lock_);
    return files_.size();
}

std::shared_ptr<TAbstractFile> TFileList::Find(const std::string &name, bool inMemory)
{
    std::lock_guard guard(lock_);
    // The returned pointer keeps the object alive even if its entry is removed once the lock is
    // released.
    return FindLocked(name, inMemory);
}

} // namespace tabula
