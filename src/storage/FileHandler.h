#pragma once
// One open engine file (data, index or BLOB file). The handler does not own a
// system file: it holds a handle number on a shared TAbstractFile from the
// process-wide TFileList. Every failure is raised as an engine error naming
// the handler's file name as the table.
//
// Position discipline: the position belongs to the shared object (physical
// files) or the handle (memory files), so a caller brackets every Seek and
// the Read or Write that follows it with the file lock:
//
//     TFileLockGuard guard(file);
//     file.Seek(offset, soFromBeginning);
//     file.Read(buffer, count);
//
// The file lock comes after the registry's lock in the lock order: while it is
// held, do not open, close, create, rename, delete or copy files.
//
// Derived classes that override Close must call it from their own destructor:
// the base destructor can only reach the base Close.

#include <cstdint>
#include <memory>
#include <string>

#include "storage/AbstractFile.h"

struct iovec;

namespace tabula {

class TTableJournal;

class TFileHandler {
public:
    TFileHandler() = default;
    explicit TFileHandler(std::string fileName, bool inMemory = false);
    virtual ~TFileHandler();
    TFileHandler(const TFileHandler &) = delete;
    TFileHandler &operator=(const TFileHandler &) = delete;

    // No-op when open. Missing file: 11010. Returns the forced read-only flag.
    virtual bool Open();
    virtual void Close();
    // Creates or truncates the file and leaves the handler open.
    virtual void CreateFile();
    virtual void DeleteFile();
    // On success the handler's file name becomes newName.
    virtual void RenameFile(const std::string &newName);
    // Only while open: this file's whole content into a new file of the same
    // kind.
    virtual void CopyToFile(const std::string &targetName);
    // Only while open: another file's whole content into this one at the
    // current position.
    void CopyFromFile(const std::string &sourceName);
    bool FileExists() const;
    static bool FileExists(const std::string &fileName, bool inMemory);

    // Reads count bytes at the current position and returns how many came.
    // No file object, a system error, or a short read without allowShort:
    // 9217.
    virtual int64_t Read(void *buffer, int64_t count, bool allowShort = false);
    // The same at offset in one call, without a seek or the file lock
    // around it (the position is not used and may move); for the caches'
    // reads of records, pages and blocks.
    int64_t ReadAt(int64_t offset, void *buffer, int64_t count, bool allowShort = false);
    // The same from the file's map, for the hot reads of a cursor's walk:
    // false (nothing read) unless nothing of this file waits in a journal and
    // the file object can copy the bytes out of its map (AbstractFile.h).
    bool ReadMapped(int64_t offset, void *buffer, int64_t count) const;
    // Fewer bytes written than count: 9218. count 0 cuts the file here.
    virtual int64_t Write(const void *buffer, int64_t count);
    // origin: soFromBeginning, soFromCurrent, soFromEnd. The new position; 0
    // without a file object, -1 when the position would be invalid.
    int64_t Seek(int64_t offset, int origin);
    // The length, leaving the position where it was; 0 without a file object.
    int64_t FileSize();

    void EnterFileLock();
    void LeaveFileLock();
    // False without a file object, on a conflict, or for a negative range.
    bool LockRegion(int64_t offset, int64_t length);
    bool UnlockRegion(int64_t offset, int64_t length);
    // Another handle or process has the file open too.
    bool OpenElsewhere() const { return file_ && file_->OpenElsewhere(); }
    // Forces the system's buffered data of the shared file to the disk.
    virtual void FlushToDisk();

    // While a journal is attached, writes land in it instead of the file and
    // reads, seeks from the end and the size see them (TTableJournal). Null
    // detaches.
    void AttachJournal(TTableJournal *journal, int slot);
    bool Journaled() const { return journal_ != nullptr; }

    // The file itself, past any journal: what the journal uses to read the
    // disk's bytes, to put committed writes in place and to replay a log.
    // Each takes the file lock and raises 9217/9218 on a failure.
    int64_t RawRead(int64_t offset, void *buffer, int64_t count);
    void RawWrite(int64_t offset, const void *buffer, int64_t count);
    // The pieces one after another from offset on, in one write of the file.
    void RawWritev(int64_t offset, const struct iovec *pieces, int count);
    // The file ends at length (cut or grown with zeros).
    void RawCut(int64_t length);
    int64_t RawSize();
    void RawSync() { FlushToDisk(); }

    // Settings, fixed while closed.
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool v) { inMemory_ = v; }
    const std::string &FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool v) { exclusive_ = v; }
    // Requested read-only use; enforced above this layer.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool v) { temporary_ = v; }
    bool WriteThrough() const { return writeThrough_; }
    void SetWriteThrough(bool v) { writeThrough_ = v; }
    bool Sequential() const { return sequential_; }
    void SetSequential(bool v) { sequential_ = v; }

    // State.
    bool IsOpen() const { return open_; }
    // Out of Open: the file carries the read-only attribute and was opened
    // for reading only.
    bool ForcedReadOnly() const { return forcedReadOnly_; }
    int32_t Handle() const { return handle_; }
    TAbstractFile *FileObject() const { return file_.get(); }
    const std::shared_ptr<TAbstractFile> &SharedFileObject() const { return file_; }

protected:
    [[noreturn]] void Raise(uint16_t code) const;
    void RaiseIfNegative(int32_t result) const;

private:
    bool inMemory_ = false;
    std::string fileName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool forcedReadOnly_ = false;
    bool temporary_ = false;
    bool writeThrough_ = false;
    bool sequential_ = false;
    bool open_ = false;
    int32_t handle_ = 0;
    std::shared_ptr<TAbstractFile> file_;
    TTableJournal *journal_ = nullptr;
    int journalSlot_ = 0;
};

// Holds a handler's file lock for a scope (no-op while the handler is closed).
// The object is pinned so that the lock taken is the lock released.
class TFileLockGuard {
public:
    explicit TFileLockGuard(TFileHandler &handler);
    ~TFileLockGuard();
    TFileLockGuard(const TFileLockGuard &) = delete;
    TFileLockGuard &operator=(const TFileLockGuard &) = delete;

private:
    std::shared_ptr<TAbstractFile> file_;
};

} // namespace tabula
