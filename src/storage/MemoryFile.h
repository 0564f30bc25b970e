#pragma once
// A shared file object kept in memory (in-memory tables). Each handle has its
// own position; the content lives until the registry deletes the object.

#include "storage/AbstractFile.h"
#include "storage/EngineBuffer.h"

namespace tabula {

class TMemoryFile : public TAbstractFile {
public:
    explicit TMemoryFile(std::string fileName);

    bool InMemory() const override { return true; }

    int32_t CreateFile() override;
    int64_t Read(int32_t handle, void *buffer, int64_t count) override;
    int64_t Write(int32_t handle, const void *buffer, int64_t count) override;

    size_t Capacity() const { return block_.Capacity(); }

private:
    TEngineBuffer block_{kMemoryFileStep};
};

} // namespace tabula
