// Memory files: per-handle positions, reads at and past the end, growth of
// the block, and the recorded byte-range locks.

#include <gtest/gtest.h>

#include "storage/FileHandler.h"
#include "storage/FileList.h"
#include "storage/FileTestUtil.h"
#include "storage/MemoryFile.h"

namespace {

using namespace tabula;
using filetest::Pattern;

// Every test gets a file named after itself, because memory files are found by name and keep their
// content after the last handle closes; with a shared name one test would start on another's
// bytes.
class FileMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        name_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".DAT";
        writer_ = std::make_unique<TFileHandler>(name_, true);
        // Created files are exclusive; the tests want company.
        writer_->CreateFile();
        writer_->Close();
        writer_->Open();
    }
    // The unchecked cast relies on SetUp having built writer_ with true, which selects a memory
    // file rather than one on disk.
    TMemoryFile &File() { return *static_cast<TMemoryFile *>(writer_->FileObject()); }
    std::string name_;
    std::unique_ptr<TFileHandler> writer_;
};

TEST_F(FileMemoryTest, EveryHandleHasItsOwnPosition)
{
    writer_->Write("abcdef", 6);
    TFileHandler reader(name_, true);
    reader.Open();
    EXPECT_EQ(reader.Seek(0, soFromCurrent), 0) << "a new handle starts at 0";
    char buf[3];
    reader.Read(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(writer_->Seek(0, soFromCurrent), 6) << "the other handle did not move";
    EXPECT_EQ(File().OpenCount(), 2);
    // A handle number the file has not given out is answered with 0 by all three calls instead of
    // an error, and the positions of the open handles stay as they are.
    EXPECT_EQ(File().Read(987654, buf, 3), 0) << "an unknown handle moves nothing";
    EXPECT_EQ(File().Seek(987654, 2, soFromBeginning), 0);
    EXPECT_EQ(File().Write(987654, "x", 1), 0);
}

TEST_F(FileMemoryTest, ReadsAtAndPastTheEnd)
{
    writer_->Write("0123456789", 10);
    struct Case {
        int64_t position, count, expected;
    };
    // Expected is what remains between the position and the end at 10, capped by the count: from 4
    // a read of 10 gives 10 - 4 = 6. Positions at the end, past it or before the start give 0.
    const Case cases[] = {{0, 10, 10}, {4, 10, 6}, {9, 5, 1}, {10, 5, 0}, {11, 5, 0}, {-1, 5, 0}, {3, 0, 0}};
    char buf[16];
    for (const Case &c : cases) {
        writer_->Seek(c.position, soFromBeginning);
        EXPECT_EQ(writer_->Read(buf, c.count, true), c.expected) << "at " << c.position;
        // The position advances by the bytes delivered, not by those asked for: the read of 10 at
        // 4 ends at 10, and a read at 11 or -1 leaves it there.
        EXPECT_EQ(writer_->Seek(0, soFromCurrent), c.position + c.expected) << "at " << c.position;
        if (c.expected > 0) {
            EXPECT_EQ(buf[0], char('0' + c.position));
        }
    }
    EXPECT_EQ(writer_->Seek(-4, soFromEnd), 6);
    EXPECT_EQ(writer_->Seek(-20, soFromEnd), -10) << "a memory position may lie before the start";
    EXPECT_EQ(writer_->Read(buf, 4, true), 0);
    EXPECT_EQ(filetest::CodeOf([&] { writer_->Write("x", 1); }), 9218) << "nor can it be written there";
}

TEST_F(FileMemoryTest, BlockGrowsInStepsAndIsFreedByACutAtZero)
{
    auto data = Pattern(65536);
    writer_->Write(data.data(), 10);
    EXPECT_EQ(File().Capacity(), 65535u);
    writer_->Seek(0, soFromBeginning);
    // One byte more than a single step of 65535 holds, so the block must take a second step while
    // the size stays at the exact 65536.
    writer_->Write(data.data(), 65536);
    EXPECT_EQ(File().Capacity(), 2 * 65535u);
    EXPECT_EQ(File().Size(), 65536);
    writer_->Seek(100, soFromBeginning);
    // A write of zero bytes cuts the file at the current position, here to 100 bytes, so the Seek
    // before it decides what survives.
    writer_->Write(nullptr, 0);
    EXPECT_EQ(File().Capacity(), 2 * 65535u) << "a cut keeps the block";
    writer_->Seek(0, soFromBeginning);
    writer_->Write(nullptr, 0);
    EXPECT_EQ(File().Capacity(), 0u);
    EXPECT_EQ(File().Size(), 0);
}

TEST_F(FileMemoryTest, ContentOutlivesItsHandlesUntilDeleted)
{
    writer_->Write("keep", 4);
    writer_->Close();
    EXPECT_TRUE(TFileHandler::FileExists(name_, true));
    TFileHandler again(name_, true);
    again.Open();
    EXPECT_EQ(again.FileSize(), 4);
    again.Close();
    again.DeleteFile();
    EXPECT_FALSE(TFileHandler::FileExists(name_, true));
    EXPECT_EQ(filetest::CodeOf([&] { again.Open(); }), 11010);
}

TEST_F(FileMemoryTest, OverlappingLocksAndMismatchedUnlocksAreRefused)
{
    // This lock stays in place through the whole table below; every refusal with a valid range
    // comes from overlapping it.
    ASSERT_TRUE(writer_->LockRegion(100, 10)); // bytes 100..109
    struct Case {
        int64_t offset, length;
        bool granted;
    };
    // 95+6 ends on byte 100 and so collides, while 90+10 ends on 99 and 110+5 starts just behind
    // 109, so both neighbours are granted. A negative offset and a length of zero or less are
    // refused without any overlap.
    const Case cases[] = {{100, 10, false}, {95, 6, false}, {109, 1, false}, {90, 100, false}, {105, 2, false},
                          {90, 10, true},   {110, 5, true}, {-5, 3, false},  {200, 0, false},  {200, -1, false}};
    for (const Case &c : cases) {
        bool got = writer_->LockRegion(c.offset, c.length);
        EXPECT_EQ(got, c.granted) << c.offset << "+" << c.length;
        if (got) {
            // Given back at once, so that later cases are measured against the first lock alone.
            ASSERT_TRUE(writer_->UnlockRegion(c.offset, c.length));
        }
    }
    TFileHandler other(name_, true);
    other.Open();
    EXPECT_FALSE(other.LockRegion(105, 1)) << "locks of a memory file bind every handle";
    // An unlock must name exactly the offset and length that were locked; a part of the range is
    // refused and leaves the lock whole.
    EXPECT_FALSE(writer_->UnlockRegion(100, 9));
    EXPECT_FALSE(writer_->UnlockRegion(101, 9));
    EXPECT_TRUE(writer_->UnlockRegion(100, 10));
    EXPECT_FALSE(writer_->UnlockRegion(100, 10)) << "nothing left to unlock";
    EXPECT_TRUE(other.LockRegion(105, 1));
}

TEST_F(FileMemoryTest, HandleNumbersAreNeverSharedByOpenHandles)
{
    std::vector<std::unique_ptr<TFileHandler>> open;
    for (int i = 0; i < 5; ++i) {
        open.push_back(std::make_unique<TFileHandler>(name_, true));
        open.back()->Open();
    }
    // Closing two from the middle leaves gaps in the numbering, so the three opened next show
    // whether a reused number can collide with one still open.
    open[1]->Close();
    open[3]->Close();
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<TFileHandler>(name_, true));
        open.back()->Open();
    }
    std::vector<int32_t> numbers{writer_->Handle()};
    for (auto &h : open)
        if (h->IsOpen())
            numbers.push_back(h->Handle());
    // Sorting puts equal numbers side by side, which is what adjacent_find needs to see a
    // duplicate. Seven are expected: the writer, three survivors and three new ones.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(File().OpenCount(), int32_t(numbers.size()));
}

} // namespace
