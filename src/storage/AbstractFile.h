#pragma once
// The shared file object: one per distinct file name and kind (memory or
// physical) in the process, owned by the file registry (TFileList) and used by
// every handler that opens that name. Handlers hold handle numbers on it.
//
// Every operation takes the object's re-entrant lock; a handler holds the same
// lock around a Seek and the transfer that follows it (TFileLockGuard), so no
// other handle of the process can move the position in between.
//
// Results follow the registry's convention: a handle number or 0 on success,
// a negated engine error code on failure. Read and Write return the number of
// bytes moved, or -1 when the system reported an error.

#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <vector>

struct iovec;

namespace tabula {

enum TSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

struct TFileHandleEntry {
    int32_t Handle = 0;
    int64_t Position = 0; // memory files only
};

struct TLockedRegion {
    int64_t Start = 0;
    int64_t End = 0; // inclusive
    int64_t Length = 0;
};

class TAbstractFile {
public:
    explicit TAbstractFile(std::string fileName);
    virtual ~TAbstractFile();
    TAbstractFile(const TAbstractFile &) = delete;
    TAbstractFile &operator=(const TAbstractFile &) = delete;

    virtual bool InMemory() const = 0;

    // The entry of an open handle, or null; valid while the object's lock is
    // held and no handle is added or removed.
    TFileHandleEntry *FindHandle(int32_t handle);

    // Creates (truncates) the file and adds a handle: handle or -code.
    virtual int32_t CreateFile() = 0;
    // Adds a handle, opening the file first when none was open: handle or -code.
    virtual int32_t OpenHandle();
    virtual void CloseHandle(int32_t handle);
    virtual int32_t RenameFile(const std::string &newName);
    virtual int32_t DeleteFile();
    virtual int64_t Read(int32_t handle, void *buffer, int64_t count) = 0;
    // count bytes at offset, under one hold of the lock: bytes read, or -1
    // (also for a negative offset). The handle's position may move.
    virtual int64_t ReadAt(int32_t handle, int64_t offset, void *buffer, int64_t count);
    // count 0 cuts the file at the handle's position.
    virtual int64_t Write(int32_t handle, const void *buffer, int64_t count) = 0;
    // The pieces one after another from offset on, under one hold of the
    // lock: bytes written, or -1 when the system reported an error. A file
    // on disk makes it one system call. The handle's position may move.
    virtual int64_t WriteAtv(int32_t handle, int64_t offset, const struct iovec *pieces, int count);
    // New position; 0 when the handle is unknown; -1 (position unchanged)
    // for an unknown origin, an overflow, or - on disk - a negative result.
    // A memory file may sit before its start; reads there return nothing.
    virtual int64_t Seek(int32_t handle, int64_t offset, int origin);
    // Hints for a walk that knows what it reads next: Prefetch starts
    // bringing the bytes in, Peek copies a few bytes where that costs no
    // system call (false otherwise). Neither is ever needed for a right
    // answer; a file without a map does nothing.
    virtual void Prefetch(int64_t offset, int64_t count);
    virtual bool Peek(int64_t offset, void *buffer, int64_t count);
    // count bytes at offset copied from a map of the file, without the lock
    // or a system call, for the reads of a walk; false when they cannot come
    // that way now (no map, or not known to lie inside the file), and the
    // caller reads them with ReadAt. The position does not move.
    virtual bool ReadMapped(int64_t offset, void *buffer, int64_t count);
    // Byte-range locks. Like the platform's LockFile, a region overlapping
    // one this object already holds is refused, and an unlock must name a
    // region exactly as it was locked. Negative offsets and empty or negative
    // lengths are refused.
    virtual bool LockRegion(int32_t handle, int64_t offset, int64_t length);
    virtual bool UnlockRegion(int32_t handle, int64_t offset, int64_t length);
    // Somebody else has the file open: another handle of this object, or
    // (an operating-system file) another process.
    virtual bool OpenElsewhere();
    // Forces buffered data to the disk; 0 or -code. Nothing for memory files.
    virtual int32_t FlushToDisk();

    // The object lock (re-entrant). BasicLockable, so std::lock_guard works.
    void Enter() { lock_.lock(); }
    void Leave() { lock_.unlock(); }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

    const std::string &FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }
    int32_t OpenCount() const { return openCount_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool ForcedReadOnly() const { return forcedReadOnly_; }
    bool Temporary() const { return temporary_; }
    bool WriteThrough() const { return writeThrough_; }
    bool Sequential() const { return sequential_; }
    void SetExclusive(bool v) { exclusive_ = v; }
    void SetTemporary(bool v) { temporary_ = v; }
    void SetWriteThrough(bool v) { writeThrough_ = v; }
    void SetSequential(bool v) { sequential_ = v; }
    // Logical length of a memory file; 0 for physical files.
    int64_t Size() const { return size_; }
    size_t LockedRegionCount() const { return regions_.size(); }

protected:
    // Adds a handle entry with a number no open handle of this object holds.
    int32_t AddHandle();
    bool RemoveHandle(int32_t handle);
    bool RegionOverlaps(int64_t start, int64_t end) const;
    void AddRegion(int64_t offset, int64_t length);
    bool RemoveRegion(int64_t offset, int64_t length);
    bool HoldsRegion(int64_t offset, int64_t length) const;
    void ClearRegions() { regions_.clear(); }

    std::recursive_mutex lock_;
    std::string fileName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool forcedReadOnly_ = false;
    bool temporary_ = false;
    bool writeThrough_ = false;
    bool sequential_ = false;
    int64_t size_ = 0;
    int32_t openCount_ = 0;
    std::vector<TFileHandleEntry> handles_;
    // Disjoint (an overlapping lock is refused), keyed by their first byte:
    // a transaction keeps a record lock per changed record until its end.
    std::map<int64_t, TLockedRegion> regions_;

private:
    int32_t nextHandle_ = 1;
};

} // namespace tabula
