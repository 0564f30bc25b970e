/*
 * Exercises BLOB values held open against record images, on an in-memory BLOB file with 64-byte
 * blocks. Opening a value puts a negative in-memory reference in the record's slot, and the reads,
 * writes and truncations that follow find the value through it. Posting stores modified values,
 * closes them and leaves file offset and change number in the slot; closing without a post puts
 * the stored offset back. Tests that must see stored bytes flush and drop the cached blocks first.
 * Slots are checked as raw bytes, so the tests depend on the record layout set up here.
 */
#include "storage/BlobValue.h"
#include "storage/Record.h"

#include "storage/BlobTestSupport.h"

#include <gtest/gtest.h>

namespace tabula {
namespace {

using blobtest::CodeOf;
using blobtest::MemoryBlobFile;
using blobtest::Pattern;

// Field 1 "Word" string(10) at 9, fields 2 and 3 BLOBs at 21 and 30.
constexpr size_t kRecordLength = 39;

// Offsets are set by hand and leave one flag byte before each value: 9 + 1 + 11 = 21, 21 + 1 + 8 =
// 30, and 30 + 1 + 8 = 39, the record length. Changing a length means moving all that follows, the
// slot helpers included.
std::vector<TFieldDef> Defs()
{
    TFieldDef word;
    word.FieldNumber = 1;
    word.Name = "Word";
    word.FieldType = ft::String;
    word.Size = 10;
    word.PhysicalLength = 11;
    word.Offset = 9;
    TFieldDef desc;
    desc.FieldNumber = 2;
    desc.Name = "Description";
    desc.FieldType = ft::Blob;
    desc.PhysicalLength = 8;
    desc.Offset = 21;
    TFieldDef notes = desc;
    notes.FieldNumber = 3;
    notes.Name = "Notes";
    notes.Offset = 30;
    return {word, desc, notes};
}

// The zeroed bytes give both BLOB slots offset 0, meaning no stored value. Tests with several
// records pass different numbers, so that their values can be told apart.
std::vector<uint8_t> NewRecord(int32_t physical)
{
    std::vector<uint8_t> r(kRecordLength, 0);
    PutI32(&r[kRecordLinkOffset], physical);
    return r;
}

// Every field but 2 maps to the slot at 30, so pass only 2 or 3.
size_t SlotAt(uint16_t field) { return field == 2 ? 21 : 30; }
// The offset follows the flag byte: for field 2 it fills bytes 22 to 25, and the change number
// bytes 26 to 29.
int32_t SlotOffset(const std::vector<uint8_t> &r, uint16_t field) { return GetI32(&r[SlotAt(field) + 1]); }
int32_t SlotChange(const std::vector<uint8_t> &r, uint16_t field) { return GetI32(&r[SlotAt(field) + 5]); }
uint8_t SlotFlag(const std::vector<uint8_t> &r, uint16_t field) { return r[SlotAt(field)]; }

struct BlobValues : ::testing::Test {
    // Must stay declared before the values, which are built on its file and have to be destroyed
    // first. A 64-byte block has an 18-byte header and so holds 46 bytes of a value.
    MemoryBlobFile m{64};
    TBlobValues values{m.file.get()};

    BlobValues() { values.SetFieldDefs(Defs()); }

    // Truncates first, so that a shorter value does not keep the tail of a longer one. The value
    // stays open with its reference in the slot, ready for a post or a close. A failed ASSERT
    // leaves only this helper, not the calling test.
    void Write(std::vector<uint8_t> &rec, uint16_t field, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(values.OpenBlob(field, rec, TBlobOpenMode::Write), 0);
        ASSERT_EQ(values.TruncateBlob(field, rec, 0), 0);
        ASSERT_EQ(values.WriteBlob(field, rec, 0, int64_t(bytes.size()), bytes.data()), 0);
    }
    // The record is not const because opening swaps the slot's offset for a reference and closing
    // swaps it back. EXPECT is used since ASSERT cannot return from a function with a result; the
    // clamp keeps a size left at -1 from becoming a huge allocation.
    std::vector<uint8_t> Read(std::vector<uint8_t> &rec, uint16_t field)
    {
        EXPECT_EQ(values.OpenBlob(field, rec, TBlobOpenMode::Read), 0);
        int64_t size = -1;
        EXPECT_EQ(values.BlobSize(field, rec, size), 0);
        std::vector<uint8_t> out(size_t(std::max<int64_t>(size, 0)));
        int64_t got = 0;
        EXPECT_EQ(values.ReadBlob(field, rec, 0, size, out.data(), got), 0);
        EXPECT_EQ(got, size);
        EXPECT_EQ(values.CloseBlob(field, rec), 0);
        return out;
    }
};

TEST_F(BlobValues, PostStoresTheValueAndLeavesItsOffsetAndChangeNumberInTheSlot)
{
    auto rec = NewRecord(1);
    const auto bytes = Pattern(1000);
    Write(rec, 2, bytes);
    EXPECT_LT(SlotOffset(rec, 2), 0); // the in-memory reference
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(values.OpenCount(), 0u);
    EXPECT_EQ(SlotOffset(rec, 2), 512);
    EXPECT_EQ(SlotFlag(rec, 2), kFieldHasValue);
    EXPECT_EQ(SlotChange(rec, 2), 1);
    m.FlushAndForget();
    // Rounds up to whole blocks: (1000 + 45) / 46 = 22, as 21 blocks hold only 966 bytes.
    const int blocks = int((bytes.size() + 45) / 46);
    // Every block of the chain carries the change number at byte 10 of its header. The blocks lie
    // one after another because the file was empty before the post.
    for (int k = 0; k < blocks; ++k)
        EXPECT_EQ(GetI32(&m.Raw(512 + 64 * k, 18)[10]), 1) << "block " << k;
    EXPECT_EQ(Read(rec, 2), bytes);
    EXPECT_EQ(SlotOffset(rec, 2), 512);
}

TEST_F(BlobValues, PostRenumbersOnlyModifiedValues)
{
    auto rec = NewRecord(4);
    Write(rec, 2, Pattern(100, 1));
    Write(rec, 3, Pattern(50, 2));
    values.PostBlobs(rec, m.table);
    ASSERT_EQ(SlotChange(rec, 2), 1);
    ASSERT_EQ(SlotChange(rec, 3), 2);
    const int32_t notesAt = SlotOffset(rec, 3);

    const auto changed = Pattern(120, 3);
    // 120 bytes need three blocks, as the 100 bytes before them did, so the chain can be reused
    // without growing.
    Write(rec, 2, changed);
    // Opened but not changed: the post must close it and leave its number at 2, while field 2 gets
    // the next one, 3.
    ASSERT_EQ(values.OpenBlob(3, rec, TBlobOpenMode::Read), 0);
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(SlotOffset(rec, 2), 512); // rewritten in its own chain
    EXPECT_EQ(SlotChange(rec, 2), 3);
    EXPECT_EQ(SlotOffset(rec, 3), notesAt);
    EXPECT_EQ(SlotChange(rec, 3), 2);
    m.FlushAndForget();
    EXPECT_EQ(GetI32(&m.Raw(512, 18)[10]), 3);
    EXPECT_EQ(Read(rec, 2), changed);
    EXPECT_EQ(Read(rec, 3), Pattern(50, 2));
}

TEST_F(BlobValues, EmptiedValueFreesItsChainAndTheSlotReadsNull)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(100));
    values.PostBlobs(rec, m.table);
    ASSERT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::Write), 0);
    ASSERT_EQ(values.TruncateBlob(2, rec, 0), 0);
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(SlotOffset(rec, 2), 0);
    EXPECT_EQ(SlotFlag(rec, 2), kFieldNull);
    EXPECT_EQ(SlotChange(rec, 2), 2); // the number stays for the field's next value
    // The 100 bytes filled the blocks at 512, 576 and 640; the last of the chain ends up at the
    // head of the free list.
    EXPECT_EQ(m.file->Header().FreeHead(), 640);
    EXPECT_TRUE(Read(rec, 2).empty());
}

TEST_F(BlobValues, RecordDeleteFreesEveryValue)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(100));
    Write(rec, 3, Pattern(10));
    values.PostBlobs(rec, m.table);
    for (uint16_t f : {2, 3}) {
        // Read mode is enough here, since truncation is accepted on a value opened that way.
        ASSERT_EQ(values.OpenBlob(f, rec, TBlobOpenMode::Read), 0);
        ASSERT_EQ(values.TruncateBlob(f, rec, 0), 0);
    }
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(SlotOffset(rec, 2), 0);
    EXPECT_EQ(SlotOffset(rec, 3), 0);
    // All four blocks are free: the next four-block value fits without the
    // file growing.
    auto other = NewRecord(2);
    // The freed values took three blocks and one; 46 * 4 = 184 bytes fill exactly those four, so
    // the size stays at 512 + 256 = 768.
    Write(other, 2, Pattern(46 * 4));
    values.PostBlobs(other, m.table);
    m.Flush();
    EXPECT_EQ(m.Size(), 512 + 4 * 64);
}

TEST_F(BlobValues, ReadPastTheEndCopiesWhatThereIsAndSays8711)
{
    auto rec = NewRecord(1);
    const auto bytes = Pattern(100);
    Write(rec, 2, bytes);
    struct Case {
        int64_t offset, count, copied;
        uint16_t code;
    };
    // The end is at 100. A read reaching exactly that far succeeds, one asking for more reports
    // the end even if it copied something, and a count of zero at the end is no error.
    for (const Case &c :
         {Case{99, 10, 1, err::EndOfBlob}, Case{100, 10, 0, err::EndOfBlob}, Case{150, 1, 0, err::EndOfBlob},
          Case{90, 10, 10, 0}, Case{0, 100, 100, 0}, Case{100, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        // The filler shows that nothing is written behind the copied bytes; 128 leaves room for
        // that check even after a full read of 100.
        std::vector<uint8_t> out(128, 0xEE);
        int64_t got = -1;
        EXPECT_EQ(values.ReadBlob(2, rec, c.offset, c.count, out.data(), got), c.code);
        EXPECT_EQ(got, c.copied);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.copied, bytes.begin() + c.offset));
        EXPECT_EQ(out[size_t(c.copied)], 0xEE);
    }
}

TEST_F(BlobValues, WritePastTheEndGrowsWithZeroBytes)
{
    auto rec = NewRecord(1);
    ASSERT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::ReadWrite), 0);
    const uint8_t two[] = {7, 8};
    // Writing 2 bytes at position 10 of an empty value makes it 12 long, with bytes 0 to 9 filled
    // with zeros.
    ASSERT_EQ(values.WriteBlob(2, rec, 10, 2, two), 0);
    int64_t size = 0;
    ASSERT_EQ(values.BlobSize(2, rec, size), 0);
    EXPECT_EQ(size, 12);
    values.PostBlobs(rec, m.table);
    std::vector<uint8_t> expected(12, 0);
    expected[10] = 7;
    expected[11] = 8;
    m.FlushAndForget();
    EXPECT_EQ(Read(rec, 2), expected);
}

TEST_F(BlobValues, BytesRewrittenInPlaceAreStored)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(30, 1));
    values.PostBlobs(rec, m.table);
    ASSERT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::ReadWrite), 0);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    // The size stays at 30, so the post has to notice the write itself and not a change of length.
    ASSERT_EQ(values.WriteBlob(2, rec, 0, 5, five), 0);
    values.PostBlobs(rec, m.table);
    m.FlushAndForget();
    auto expected = Pattern(30, 1);
    std::copy(five, five + 5, expected.begin());
    EXPECT_EQ(Read(rec, 2), expected);
}

TEST_F(BlobValues, UnchangedValueIsNotRewritten)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(30));
    values.PostBlobs(rec, m.table);
    // Clears the blocks modified by the first post, so that the last check sees only what the
    // second one touched.
    m.Flush();
    ASSERT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::Read), 0);
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(SlotChange(rec, 2), 1);
    EXPECT_EQ(m.table.lastChange, 1);
    EXPECT_FALSE(m.file->WriteModifiedBlocks());
}

TEST_F(BlobValues, FieldAndReferenceErrors)
{
    auto rec = NewRecord(1);
    int64_t n = 0;
    uint8_t byte = 0;
    // No field 0, a string field, the first number past the definitions, and one far beyond them.
    for (uint16_t field : {0, 1, 4, 999}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(values.OpenBlob(field, rec, TBlobOpenMode::Read), err::InvalidBlobField);
        EXPECT_EQ(values.CloseBlob(field, rec), err::InvalidBlobField);
        EXPECT_EQ(values.ReadBlob(field, rec, 0, 1, &byte, n), err::InvalidBlobField);
        EXPECT_EQ(values.WriteBlob(field, rec, 0, 1, &byte), err::InvalidBlobField);
        EXPECT_EQ(values.TruncateBlob(field, rec, 0), err::InvalidBlobField);
        EXPECT_EQ(values.BlobSize(field, rec, n), err::InvalidBlobField);
    }
    // The status leaves the names for the caller's raise.
    values.OpenBlob(1, rec, TBlobOpenMode::Read);
    // The message takes its names from the latest failing call, which is why field 1 is opened
    // again after the loop ended on 999.
    EXPECT_EQ(EngineErrorMessage(err::InvalidBlobField), "Invalid blob field 'Word' specified for table 'Blobs'");

    // Nothing open.
    EXPECT_EQ(values.CloseBlob(2, rec), err::InvalidBlobHandle);
    EXPECT_EQ(values.ReadBlob(2, rec, 0, 1, &byte, n), err::InvalidBlobHandle);
    EXPECT_EQ(values.WriteBlob(2, rec, 0, 1, &byte), err::InvalidBlobHandle);
    EXPECT_EQ(values.TruncateBlob(2, rec, 0), err::InvalidBlobHandle);
    EXPECT_EQ(values.BlobSize(2, rec, n), err::InvalidBlobHandle);

    // Opening twice is harmless; a reference of another cursor is not ours.
    ASSERT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::Read), 0);
    EXPECT_EQ(values.OpenBlob(2, rec, TBlobOpenMode::Read), 0);
    EXPECT_EQ(values.OpenCount(), 1u);
    TBlobValues other(m.file.get());
    other.SetFieldDefs(Defs());
    // The slot holds a reference that this object did not hand out. Opening reports it as a bad
    // offset, while the other calls report a bad handle.
    EXPECT_EQ(other.OpenBlob(2, rec, TBlobOpenMode::Read), err::InvalidBlobOffset);
    EXPECT_EQ(other.CloseBlob(2, rec), err::InvalidBlobHandle);
    EXPECT_EQ(other.BlobSize(2, rec, n), err::InvalidBlobHandle);
    // A reference carried into another field's slot is not that field's.
    std::copy(rec.begin() + 22, rec.begin() + 26, rec.begin() + 31);
    EXPECT_EQ(values.BlobSize(3, rec, n), err::InvalidBlobHandle);
    // Negative positions and sizes.
    EXPECT_EQ(values.ReadBlob(2, rec, -1, 1, &byte, n), err::InvalidBlobLength);
    // Not negative, but the end would be 2147483648, one more than a signed 32-bit number can
    // hold.
    EXPECT_EQ(values.WriteBlob(2, rec, 0x7FFFFFFF, 1, &byte), err::InvalidBlobLength);
    EXPECT_EQ(values.TruncateBlob(2, rec, -1), err::InvalidBlobLength);
}

TEST_F(BlobValues, SixtyFifthOpenValueIsRefused)
{
    std::vector<std::vector<uint8_t>> recs;
    for (int i = 0; i < 65; ++i)
        recs.push_back(NewRecord(i + 1));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(values.OpenBlob(2, recs[size_t(i)], TBlobOpenMode::Read), 0) << i;
    EXPECT_EQ(values.OpenBlob(2, recs[64], TBlobOpenMode::Read), err::TooManyBlobsOpen);
    // A refused open leaves the slot as it was. Closing any one of the 64 open values makes room
    // again.
    EXPECT_EQ(SlotOffset(recs[64], 2), 0);
    ASSERT_EQ(values.CloseBlob(2, recs[10]), 0);
    EXPECT_EQ(values.OpenBlob(2, recs[64], TBlobOpenMode::Read), 0);
}

TEST_F(BlobValues, ClosingDropsUnpostedChanges)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(20, 1));
    values.PostBlobs(rec, m.table);
    Write(rec, 2, Pattern(200, 2));
    ASSERT_EQ(values.CloseBlob(2, rec), 0);
    // Closing restores the stored offset, so the first posted 20 bytes are read again.
    EXPECT_EQ(SlotOffset(rec, 2), 512);
    EXPECT_EQ(SlotFlag(rec, 2), kFieldHasValue);
    EXPECT_EQ(Read(rec, 2), Pattern(20, 1));
    // Nor for the next value opened, which may reuse the closed one's room.
    Write(rec, 2, Pattern(200, 3));
    ASSERT_EQ(values.CloseBlob(2, rec), 0);
    ASSERT_EQ(values.OpenBlob(3, rec, TBlobOpenMode::Read), 0);
    values.PostBlobs(rec, m.table);
    EXPECT_EQ(SlotOffset(rec, 3), 0);
    EXPECT_EQ(SlotFlag(rec, 3), kFieldNull);
}

TEST_F(BlobValues, PostRefusesValuesOfTwoRecords)
{
    auto one = NewRecord(1);
    auto two = NewRecord(2);
    Write(one, 2, Pattern(10, 1));
    Write(two, 3, Pattern(10, 2));
    // Copies the whole nine-byte slot, so record one now refers to a value that was opened for
    // record two.
    std::copy(two.begin() + 30, two.begin() + 39, one.begin() + 30);
    EXPECT_EQ(CodeOf([&] { values.PostBlobs(one, m.table); }), err::BlobCorrupt);
    // The refusal comes before any number is drawn, even for field 2, whose value does belong to
    // the record.
    EXPECT_EQ(m.table.lastChange, 0);
}

TEST_F(BlobValues, OpeningAValueRewrittenBySomeoneElseFails)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(100));
    values.PostBlobs(rec, m.table);
    auto stale = rec;
    // The stored blocks carry number 1, so 77 in the slot no longer matches. This failure is
    // thrown, not returned as a status, and must leave no value open and the slot's offset
    // untouched.
    PutI32(&stale[SlotAt(2) + 5], 77);
    EXPECT_EQ(CodeOf([&] { values.OpenBlob(2, stale, TBlobOpenMode::Read); }), err::RecordChanged);
    EXPECT_EQ(values.OpenCount(), 0u);
    EXPECT_EQ(SlotOffset(stale, 2), 512);
}

TEST_F(BlobValues, SizeOfAnOpenValueIsKnownThroughItsReference)
{
    auto rec = NewRecord(1);
    Write(rec, 2, Pattern(33));
    // Saved now because closing puts the old offset back in the slot. The size is looked up
    // without the values object: a file offset such as 512, or a reference already closed, gives
    // -1.
    const int32_t ref = SlotOffset(rec, 2);
    EXPECT_EQ(TBlobValues::ReferencedSize(ref), 33);
    EXPECT_EQ(TBlobValues::ReferencedSize(512), -1);
    ASSERT_EQ(values.CloseBlob(2, rec), 0);
    EXPECT_EQ(TBlobValues::ReferencedSize(ref), -1);
}

} // namespace
} // namespace tabula
