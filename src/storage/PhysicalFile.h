#pragma once
// A shared file object backed by a file on disk. All handles of the object
// share one descriptor and therefore one position; the handler's file lock
// keeps each seek together with its transfer.

#include "os/OsFile.h"
#include "storage/AbstractFile.h"

namespace tabula {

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
    int64_t Write(int32_t handle, const void *buffer, int64_t count) override;
    int64_t Seek(int32_t handle, int64_t offset, int origin) override;
    bool LockRegion(int32_t handle, int64_t offset, int64_t length) override;
    bool UnlockRegion(int32_t handle, int64_t offset, int64_t length) override;
    int32_t FlushToDisk() override;

    // The descriptor while open (-1 otherwise); for tests and diagnostics.
    int Descriptor() const { return file_.Fd(); }
    // True when the descriptor was opened for reading only.
    bool OpenedReadOnly() const { return file_.IsOpen() && file_.ReadOnly(); }

private:
    // The name on disk: the registry name, or its case-blind match in the
    // directory when only that exists.
    std::string DiskPath() const;
    int32_t OpenOs(bool create);

    os::TOsFile file_;
    int64_t position_ = 0;
    bool deleteOnClose_ = false;
    std::string openedPath_;
};

} // namespace tabula
