#pragma once
// Doubles and helpers shared by the BLOB tests: an in-memory .BLB file with a
// table and a cursor standing in for the engine layer.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineErrorCode.h"
#include "TempDir.h"
#include "errors/EngineError.h"
#include "storage/BlobFile.h"
#include "storage/FileTestUtil.h"

namespace tabula::blobtest {

struct FakeTable : TBlobTableLink {
    std::string name = "Blobs";
    bool writeLock = false;
    bool strict = false;
    bool encrypted = false;
    int32_t lastChange = 0;

    std::string BlobTableName() const override { return name; }
    bool BlobWriteLockHeld() const override { return writeLock; }
    bool StrictChangeDetection() const override { return strict; }
    bool BlobEncrypted() const override { return encrypted; }
    int32_t NextBlobChangeNumber() override { return ++lastChange; }
};

struct FakeCursor : TCursorLink {
    int changesToReport = 0;
    int checks = 0;
    // What the cursor does when it finds a change (re-reads headers).
    std::function<void()> onChange;
    bool CheckTableChanged() override
    {
        ++checks;
        if (changesToReport > 0 && onChange)
            onChange();
        if (changesToReport > 0) {
            --changesToReport;
            return true;
        }
        return false;
    }
    uint32_t ReadAheadEstimate(TReadDirection) override { return 1; }
};

inline std::string UniqueName()
{
    static int n = 0;
    return "BLOBTEST" + std::to_string(++n) + ".BLB";
}

// A fresh in-memory BLOB file, created as a new table's would be.
struct MemoryBlobFile : filetest::TRawFileBytes<MemoryBlobFile> {
    FakeTable table;
    std::unique_ptr<TBlobFile> file;

    explicit MemoryBlobFile(uint32_t blockSize = 512, bool encrypted = false)
    {
        table.encrypted = encrypted;
        file = std::make_unique<TBlobFile>(&table);
        file->SetInMemory(true);
        file->SetFileName(UniqueName());
        file->SetBlockSize(blockSize);
        file->CreateFile();
    }
    ~MemoryBlobFile()
    {
        file->CloseBlobFile();
        try {
            file->DeleteFile();
        } catch (...) {
        }
    }

    void Flush()
    {
        file->WriteModifiedBlocks();
        file->WriteHeader(false);
    }
    // Flushes, then forgets every cached block so that the next read comes
    // from the file.
    void FlushAndForget()
    {
        Flush();
        file->DropCachedBlocks();
    }
};

// The same on disk, read often enough that on the system's file system the
// reads of blocks missing from the cache come from the file's map.
struct MappedBlobFile : filetest::TRawFileBytes<MappedBlobFile> {
    TempDir dir;
    FakeTable table;
    std::unique_ptr<TBlobFile> file;

    explicit MappedBlobFile(uint32_t blockSize = 512)
    {
        file = std::make_unique<TBlobFile>(&table);
        file->SetFileName(dir.File("Dict.BLB"));
        file->SetBlockSize(blockSize);
        file->CreateFile();
        file->WriteHeader(true);
        for (int i = 0; i < TPhysicalFile::kReadsBeforeMap; ++i)
            Raw(0, 4);
    }
    ~MappedBlobFile() { file->CloseBlobFile(); }

    void Flush()
    {
        file->WriteModifiedBlocks();
        file->WriteHeader(false);
    }
    // Flushes and forgets every cached block; one read through the file
    // learns its length again, so that the next reads may use the map.
    void FlushAndForget()
    {
        Flush();
        file->DropCachedBlocks();
        Raw(0, 4);
    }
};

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

using testsupport::CodeOf;

} // namespace tabula::blobtest
