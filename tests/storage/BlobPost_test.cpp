// The BLOB post against a real data file: change numbers come from the data
// file's header, and the record image the data file caches carries the slot.

#include "storage/BlobValue.h"
#include "storage/DataFile.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"
#include "storage/RecordCache.h"

#include "storage/BlobTestSupport.h"

#include <gtest/gtest.h>

namespace tabula {
namespace {

using blobtest::Pattern;

// The open table as both files see it: the data file hands out the BLOB
// change numbers.
struct TableDouble : TDataTableLink, TBlobTableLink {
    // Set only after the data file exists, because that file takes this link in its constructor;
    // no change number may be asked for before then.
    TDataFile *data = nullptr;
    std::string DataTableName() const override { return "Dict.DAT"; }
    bool DataWriteLockHeld() const override { return false; }
    bool KeepsInsertionOrder() const override { return false; }
    std::string BlobTableName() const override { return "Dict.DAT"; }
    bool BlobWriteLockHeld() const override { return false; }
    bool BlobEncrypted() const override { return false; }
    bool StrictChangeDetection() const override { return false; }
    int32_t NextBlobChangeNumber() override { return data->NextBlobChangeNumber(); }
};

// Takes one record through allocate, post, flush and re-read, so the slot checked at the end has
// been through the data file and not just through the caller's buffer.
TEST(BlobPost, ChangeNumbersComeFromTheDataFileAndTheSlotReachesItsRecord)
{
    TableDouble table;
    TDataFile data(&table);
    table.data = &data;
    std::vector<TFieldDef> defs(2);
    defs[0].FieldNumber = 1;
    defs[0].Name = "Word";
    defs[0].FieldType = ft::String;
    defs[0].Size = 50;
    defs[1].FieldNumber = 2;
    defs[1].Name = "Description";
    defs[1].FieldType = ft::Blob;
    ValidateFieldDefs("Dict.DAT", defs);
    data.SetInMemory(true);
    data.SetFileName(blobtest::UniqueName() + ".DAT");
    data.CreateDataHeader(0, 0, 1, 0, false, "", "", 512, defs);

    TBlobFile blobs(&table);
    blobs.SetInMemory(true);
    blobs.SetFileName(blobtest::UniqueName());
    // The block size is taken from the data file, so its header must be created before the BLOB
    // file is.
    blobs.SetBlockSize(data.BlobBlockSize());
    blobs.CreateFile();

    TBlobValues values(&blobs);
    values.SetFieldDefs(data.FieldDefs());
    const TFieldDef &desc = data.FieldDefs()[1];
    const auto text = Pattern(700);

    TRecord *rec = data.AllocateRecord(nullptr);
    ASSERT_NE(rec, nullptr);
    std::span<uint8_t> image(rec->Image(), rec->ImageLength());
    ASSERT_EQ(values.OpenBlob(2, image, TBlobOpenMode::Write), 0);
    ASSERT_EQ(values.WriteBlob(2, image, 0, int64_t(text.size()), text.data()), 0);
    // Posting replaces the in-memory reference that OpenBlob put in the slot, so it has to come
    // before the record is marked modified and released. The number is drawn through the table
    // from the data file, which moves its header's last number to 1.
    values.PostBlobs(image, table);
    rec->SetModified(true);
    data.ReleaseRecord(rec);
    EXPECT_EQ(data.Header().LastBlobChangeNumber(), 1);
    EXPECT_TRUE(data.HeaderModified());

    // Everything modified is written before the caches are dropped; otherwise the record and the
    // BLOB blocks read below would not hold the posted value.
    data.WriteModifiedRecords();
    data.WriteHeader(false);
    data.WriteFieldDefs();
    blobs.WriteModifiedBlocks();
    blobs.WriteHeader(false);
    data.DropCachedRecords();
    blobs.DropCachedBlocks();

    rec = data.GetRecord(nullptr, 1, TReadDirection::Forward, false, false);
    ASSERT_NE(rec, nullptr);
    // The image belongs to the cached record, so it is copied before the release. OpenBlob below
    // then writes its reference into the copy and not into the cache.
    std::vector<uint8_t> copy(rec->Image(), rec->Image() + rec->ImageLength());
    data.ReleaseRecord(rec);
    EXPECT_EQ(copy[desc.Offset], kFieldHasValue);
    // The slot is a flag byte, then the value's offset and its change number, four bytes each. 512
    // is the first block, right after the BLOB file's header.
    EXPECT_EQ(GetI32(&copy[desc.ValueOffset()]), 512);
    EXPECT_EQ(GetI32(&copy[desc.ValueOffset() + 4]), 1);

    ASSERT_EQ(values.OpenBlob(2, copy, TBlobOpenMode::Read), 0);
    std::vector<uint8_t> back(text.size());
    int64_t got = 0;
    EXPECT_EQ(values.ReadBlob(2, copy, 0, int64_t(back.size()), back.data(), got), 0);
    EXPECT_EQ(back, text);

    data.CloseDataFile();
    blobs.CloseBlobFile();
    data.DeleteFile();
    blobs.DeleteFile();
}

} // namespace
} // namespace tabula
