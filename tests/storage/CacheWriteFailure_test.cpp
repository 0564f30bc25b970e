// A write-back the disk refuses part-way (here: a file-size cap, as a full
// disk would) reports its error and leaves every object it did not write
// modified, so that the next write-back, once there is room, puts everything
// on disk.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/LittleEndian.h"
#include "storage/BlobBuffer.h"
#include "storage/BlobFile.h"
#include "storage/BlobTestSupport.h"
#include "storage/DataFile.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"
#include "storage/WriteBackCacheFileCap.h"

namespace tabula {
namespace {

using cachetest::TFileSizeCap;
using testing::CodeOf;
using testing::Field;
using testing::TTableDouble;

TEST(CacheWriteFailure, RecordsTheDiskRefusedAreWrittenByTheNextFlush)
{
    TempDir dir;
    TTableDouble table;
    std::vector<TFieldDef> defs = {Field(1, "N", ft::Integer), Field(2, "Raw", ft::Bytes, 5)};
    ValidateFieldDefs("T.DAT", defs);
    TDataFile file(&table);
    file.SetFileName(dir.File("T.DAT"));
    file.SetExclusive(true);
    file.CreateDataHeader(0, 0, 1, 0, false, "", "", 512, defs);
    auto put = [&](TRecord *r, int32_t value) {
        r->Image()[kRecordHeaderSize] = kFieldHasValue;
        PutI32(r->Image() + kRecordHeaderSize + 1, value);
        r->SetModified(true);
        file.ReleaseRecord(r);
    };
    for (int i = 0; i < 200; ++i) {
        TRecord *r = file.AllocateRecord(nullptr);
        r->ClearImage(true);
        put(r, r->RecordNumber());
    }
    file.WriteModifiedRecords();
    file.WriteHeader(false);
    file.WriteFieldDefs();
    const int64_t size = file.FileSize();

    // A rewrite inside the file and new records past its end: two runs, the
    // second of which meets the cap after one and a half records.
    for (int32_t n = 1; n <= 5; ++n)
        put(file.GetRecord(nullptr, n, TReadDirection::None, false, false), 1000 + n);
    for (int i = 0; i < 40; ++i) {
        TRecord *r = file.AllocateRecord(nullptr);
        r->ClearImage(true);
        put(r, r->RecordNumber());
    }
    {
        TFileSizeCap cap(size + file.RecordLength() * 3 / 2);
        EXPECT_EQ(CodeOf([&] { file.WriteModifiedRecords(); }), err::WriteError);
    }
    EXPECT_FALSE(file.FindCachedRecord(1)->Modified());
    EXPECT_TRUE(file.FindCachedRecord(201)->Modified());
    EXPECT_TRUE(file.FindCachedRecord(240)->Modified());
    EXPECT_TRUE(file.WriteModifiedRecords());
    file.WriteHeader(false);
    file.CloseDataFile();

    TDataFile again(&table);
    again.SetFileName(dir.File("T.DAT"));
    again.OpenDataFile();
    ASSERT_EQ(again.PhysicalRecordCount(), 240);
    for (int32_t n = 1; n <= 240; ++n) {
        TRecordPin r(again.GetRecord(nullptr, n, TReadDirection::Forward, true, false));
        EXPECT_EQ(GetI32(r->Image() + kRecordHeaderSize + 1), n <= 5 ? 1000 + n : n) << n;
    }
}

TEST(CacheWriteFailure, BlocksTheDiskRefusedAreWrittenByTheNextFlush)
{
    TempDir dir;
    blobtest::FakeTable table;
    TBlobFile file(&table);
    file.SetFileName(dir.File("T.BLB"));
    file.SetBlockSize(512);
    file.CreateFile();
    auto store = [&](const std::vector<uint8_t> &bytes, int32_t first) {
        TBlobBuffer b(2, first, TBlobOpenMode::Write, 1, 1);
        b.SetBlobSize(int64_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), b.Data());
        b.StoreBlob(file);
        return b.FirstBlock();
    };
    // Eight values of three blocks; then the first is rewritten (a run
    // inside the file) and eight more are added past its end.
    std::vector<int32_t> firsts;
    std::vector<std::vector<uint8_t>> values;
    for (uint32_t i = 0; i < 8; ++i) {
        values.push_back(blobtest::Pattern(1400, i + 1));
        firsts.push_back(store(values.back(), 0));
    }
    file.WriteModifiedBlocks();
    file.WriteHeader(false);
    const int64_t size = file.FileSize();
    values[0] = blobtest::Pattern(1400, 99);
    store(values[0], firsts[0]);
    for (uint32_t i = 8; i < 16; ++i) {
        values.push_back(blobtest::Pattern(1400, i + 1));
        firsts.push_back(store(values.back(), 0));
    }
    {
        TFileSizeCap cap(size + 512 * 4 + 100);
        EXPECT_EQ(CodeOf([&] { file.WriteModifiedBlocks(); }), err::WriteError);
    }
    EXPECT_TRUE(file.WriteModifiedBlocks());
    file.WriteHeader(false);
    file.CloseBlobFile();

    TBlobFile again(&table);
    again.SetFileName(dir.File("T.BLB"));
    again.SetBlockSize(512);
    again.OpenBlobFile();
    for (size_t i = 0; i < values.size(); ++i) {
        TBlobBuffer b(2, firsts[i], TBlobOpenMode::Read, 1, 1);
        b.LoadBlob(again, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), values[i]) << "value " << i;
    }
}

} // namespace
} // namespace tabula
