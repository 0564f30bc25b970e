// Descriptions through BLOB streams: what is written, posted and read back
// is the same bytes at the block-size edges and beyond, and a cancelled edit
// keeps nothing of what it wrote.

#include <gtest/gtest.h>

#include "DictFixture.h"

using namespace datasettest;
using namespace platform;

namespace {

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 7) & 0xFF);
    return s;
}

} // namespace

TEST_F(DictTest, WrittenDescriptionReadsBackByteForByte)
{
    // 494 and 495 straddle what one 512-byte block holds after its header.
    const size_t sizes[] = {0, 1, 494, 495, 1024 * 1024};
    CreateAndOpen();
    for (size_t n : sizes) {
        table->Append();
        table->FieldByName("Word").SetAsString("w" + std::to_string(n));
        {
            auto s = table->CreateBlobStream(table->FieldByName("Description"), bmWrite);
            const std::string bytes = Pattern(n);
            // In pieces, so positions advance across writes.
            const size_t half = n / 2;
            EXPECT_EQ(s->Write(bytes.data(), int64_t(half)), int64_t(half));
            EXPECT_EQ(s->Write(bytes.data() + half, int64_t(n - half)), int64_t(n - half));
        }
        table->Post();
    }
    table->Close(); // from the files, not the caches
    table->Open();
    for (size_t n : sizes) {
        ASSERT_TRUE(table->FindByKey({TVariant{"w" + std::to_string(n)}}));
        TField &d = table->FieldByName("Description");
        EXPECT_EQ(d.IsNull(), n == 0) << n;
        auto s = table->CreateBlobStream(d, bmRead);
        EXPECT_EQ(s->Size(), int64_t(n));
        EXPECT_TRUE(s->ReadAll() == Pattern(n)) << n;
    }
}

TEST_F(DictTest, ReadWriteModeKeepsTheValueAndSeeksFromTheEnd)
{
    CreateAndOpen();
    AddWord("w", "hello");
    table->Edit();
    {
        auto s = table->CreateBlobStream(table->FieldByName("Description"), bmReadWrite);
        s->Seek(0, soEnd);
        s->WriteString(" world");
    }
    table->Post();
    EXPECT_EQ(table->FieldByName("Description").AsString(), "hello world");
    EXPECT_EQ(DatabaseErrorOf([&] { table->CreateBlobStream(table->FieldByName("Description"), bmWrite); }),
              "Dataset not in edit or insert mode");
}

TEST_F(DictTest, CancelDropsUnpostedDescriptions)
{
    CreateAndOpen();
    AddWord("kept", "old text");
    // Edit: the new text is dropped, the old one stays.
    table->Edit();
    table->FieldByName("Description").SetAsString(Pattern(5000));
    table->Cancel();
    EXPECT_EQ(table->FieldByName("Description").AsString(), "old text");
    // Insert: nothing of the new record remains.
    table->Append();
    table->FieldByName("Word").SetAsString("dropped");
    table->FieldByName("Description").SetAsString(Pattern(3000));
    table->Cancel();
    EXPECT_EQ(table->RecordCount(), 1);
    const std::string blb = FileBytes(Path("Dict.BLB"));
    table->Close();
    table->Open();
    EXPECT_EQ(table->FieldByName("Description").AsString(), "old text");
    EXPECT_FALSE(table->FindByKey({TVariant{std::string("dropped")}}));
    // The cancelled values never reached the BLOB file.
    EXPECT_EQ(FileBytes(Path("Dict.BLB")).find(Pattern(3000).substr(0, 64)), std::string::npos);
    (void)blb;
}

TEST_F(DictTest, CopyOnAppendCopiesTheWordButNotTheDescriptionsChain)
{
    CreateAndOpen();
    AddWord("a", "shared?");
    table->CopyOnAppend = true;
    table->Append();
    EXPECT_EQ(CurrentWord(), "a");
    EXPECT_TRUE(table->FieldByName("Description").IsNull());
    table->FieldByName("Word").SetAsString("b");
    table->Post();
    // Deleting the copy must not take the original's blocks with it.
    table->Delete();
    table->Close();
    table->Open();
    EXPECT_EQ(CurrentWord(), "a");
    EXPECT_EQ(table->FieldByName("Description").AsString(), "shared?");
}
