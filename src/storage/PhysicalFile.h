#pragma once
// A shared file object backed by a file on disk. All handles of the object
// share one descriptor and therefore one position; the handler's file lock
// keeps each seek together with its transfer.
//
// Read window: when small reads walk the file (each just after the last, or
// just before it, a few in a row), the next kReadWindowBytes in the walk's direction come
// from one pread, so that a walk over neighbouring records, pages or blocks
// costs one system call per window instead of one per object. It is kept coherent with everything that
// goes through this object: a write updates the bytes it covers (and a failed
// one drops the window), a cut clips it, and it never holds bytes past the
// end the file had when they were read. What other processes write is seen
// once the table notices their change counters moving and drops its caches,
// which drops the window with them (DropReadWindow). A read at offset 0 - the
// header with the change counter, by which a table notices such a change -
// always comes from the file.
//
// Where the system allows it, reads come from a map of the file instead
// (os/FileMap.h) and the window stays unused: the map shares the page cache
// with every write, ours and other processes', so it needs no coherence of
// its own. It is read only below the length this object knows the file to
// have (learnt from the system, and moved by its own writes and cuts, and
// by reads that found more); anything beyond, or a copy that finds the file
// cut shorter, goes to the file with pread. A file opened exclusively, which
// nothing else changes, answers a seek from its end with that length too.

#include <atomic>
#include <cstdint>
#include <memory>

#include "os/FileMap.h"
#include "os/OsFile.h"
#include "storage/AbstractFile.h"

namespace tabula {

class TFileHandler;

class TPhysicalFile : public TAbstractFile {
public:
    explicit TPhysicalFile(std::string fileName);
    ~TPhysicalFile() override;

    bool InMemory() const override { return false; }

    int32_t CreateFile() override;
    int32_t OpenHandle() override;
    void CloseHandle(int32_t handle) override;
    int32_t RenameFile(const std::string &newName) override;
    int32_t DeleteFile() override;
    int64_t Read(int32_t handle, void *buffer, int64_t count) override;
    void Prefetch(int64_t offset, int64_t count) override;
    bool Peek(int64_t offset, void *buffer, int64_t count) override;
    bool ReadMapped(int64_t offset, void *buffer, int64_t count) override;
    // Leaves the position alone.
    int64_t ReadAt(int32_t handle, int64_t offset, void *buffer, int64_t count) override;
    int64_t Write(int32_t handle, const void *buffer, int64_t count) override;
    // Leaves the position alone.
    int64_t WriteAtv(int32_t handle, int64_t offset, const struct iovec *pieces, int count) override;
    int64_t Seek(int32_t handle, int64_t offset, int origin) override;
    bool LockRegion(int32_t handle, int64_t offset, int64_t length) override;
    // Every open of the file holds the share byte (exclusive or shared).
    bool OpenElsewhere() override;
    bool UnlockRegion(int32_t handle, int64_t offset, int64_t length) override;
    int32_t FlushToDisk() override;

    // The descriptor while open (-1 otherwise); for tests and diagnostics.
    int Descriptor() const { return file_.Fd(); }
    // True when the descriptor was opened for reading only.
    bool OpenedReadOnly() const { return file_.IsOpen() && file_.ReadOnly(); }

    static constexpr int64_t kReadWindowBytes = 64 * 1024;
    // How far past the last read (or before it) a read still counts as the
    // next step of a walk.
    static constexpr int64_t kWalkGap = 4096;
    static constexpr int kWalkSteps = 2;
    // Forgets the window; the next read comes from the file.
    void DropReadWindow();
    // For tests and diagnostics: the system reads this object made.
    uint64_t SystemReads() const { return systemReads_; }
    // True when reads come from the map of the file (no window then).
    bool ReadsFromMap() const { return map_.Mapped() && os::TFileMap::Usable(); }
    // Reads after an open before the file is mapped: a table opened to look
    // at one record reads each file a few times, and mapping and unmapping
    // it (with the faults in between) would cost more than those reads.
    static constexpr int kReadsBeforeMap = 16;

private:
    // The name on disk: the registry name, or its case-blind match in the
    // directory when only that exists.
    std::string DiskPath() const;
    int32_t OpenOs(bool create);

    // A read of count bytes at offset through the window; -1 on an error.
    int64_t ReadThroughWindow(void *buffer, int64_t count, int64_t offset);
    // A read from the map; false when it must go to the file instead.
    bool ReadFromMap(void *buffer, int64_t count, int64_t offset);
    void Unmap();
    // Every change of the known length goes through here, so that the
    // lock-free reads see it.
    void SetKnownLength(int64_t length);
    int ReadFromFile(void *buffer, size_t count, int64_t offset, size_t &done);
    void UpdateWindow(const void *buffer, int64_t count, int64_t offset);

    os::TOsFile file_;
    os::TFileMap map_;
    int64_t knownLength_ = -1; // -1: ask the system before the next mapped read
    // The known length while the map is there, else 0: what ReadMapped may
    // copy without the lock.
    std::atomic<int64_t> mappedEnd_{0};
    int readsSinceOpen_ = 0; // up to kReadsBeforeMap
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0; // bytes valid from windowStart_; 0 = no window
    int64_t lastReadStart_ = -1;
    int walkSteps_ = 0;
    int64_t lastReadEnd_ = -1;
    uint64_t systemReads_ = 0;
    bool deleteOnClose_ = false;
    std::string openedPath_;
};

// Drops the read window of the handler's file object when it is a file on
// disk (a memory file has none).
void DropReadWindow(TFileHandler &handler);

} // namespace tabula
