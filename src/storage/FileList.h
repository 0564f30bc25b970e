#pragma once
// The process-wide registry of shared file objects. Two tables, cursors or
// sessions that open the same file name share one object, one descriptor and
// one set of locks. Entries are matched by kind (memory or physical) and by
// the name trimmed of blanks, compared without regard to letter case.
//
// Results are a handle or 0 on success and a negated engine error code on
// failure; the file handler raises them.
//
// Lock order: the registry's lock, then a file object's lock. Never call into
// the registry while holding a file object's lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/AbstractFile.h"

namespace tabula {

struct TFileOpenResult {
    int32_t Handle = 0; // > 0, or -code
    std::shared_ptr<TAbstractFile> File;
    bool ForcedReadOnly = false;
};

class TFileList {
public:
    TFileList() = default;
    ~TFileList();
    TFileList(const TFileList &) = delete;
    TFileList &operator=(const TFileList &) = delete;

    // The registry every handler uses.
    static TFileList &Instance();

    // Files are always created exclusive; an open entry of the name is -11013.
    TFileOpenResult CreateFile(const std::string &name, bool inMemory, bool temporary, bool writeThrough = false,
                               bool sequential = false);
    TFileOpenResult OpenFile(const std::string &name, bool inMemory, bool exclusive, bool temporary, bool writeThrough,
                             bool sequential);
    void CloseHandle(TAbstractFile &file, bool inMemory, int32_t handle);
    int32_t RenameFile(const std::string &name, bool inMemory, const std::string &newName);
    int32_t DeleteFile(const std::string &name, bool inMemory);
    // Whole content of source (through handle) into a newly created target.
    int32_t CopyOut(TAbstractFile &source, int32_t handle, const std::string &targetName, bool inMemory);
    // Whole content of the named source into target at the target handle's
    // current position.
    int32_t CopyIn(TAbstractFile &target, int32_t handle, const std::string &sourceName, bool inMemory);
    bool FileExists(const std::string &name, bool inMemory);

    // Registered objects (open or not); for tests and diagnostics.
    size_t Count();
    std::shared_ptr<TAbstractFile> Find(const std::string &name, bool inMemory);

    static constexpr int64_t kCopyChunk = 65535;

private:
    std::shared_ptr<TAbstractFile> FindLocked(const std::string &name, bool inMemory) const;
    TFileOpenResult CreateLocked(const std::string &name, bool inMemory, bool temporary, bool writeThrough,
                                 bool sequential);
    TFileOpenResult OpenLocked(const std::string &name, bool inMemory, bool exclusive, bool temporary,
                               bool writeThrough, bool sequential);
    void CloseLocked(TAbstractFile &file, bool inMemory, int32_t handle);
    int32_t DeleteLocked(const std::string &name, bool inMemory);
    void Remove(const TAbstractFile &file);

    std::mutex lock_;
    std::vector<std::shared_ptr<TAbstractFile>> files_;
};

} // namespace tabula
