#include "os/FileMap.h"
#include "storage/BlobBuffer.h"
#include "storage/BlobFile.h"
#include "storage/TableCipher.h"

#include "storage/BlobTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

namespace tabula {
namespace {

using blobtest::CodeOf;
using blobtest::FakeCursor;
using blobtest::MemoryBlobFile;
using blobtest::Pattern;

// Stores bytes as a new value (no first block yet) with change number c.
TBlobBuffer StoreNew(TBlobFile &file, const std::vector<uint8_t> &bytes, int32_t c = 1, int32_t first = 0)
{
    TBlobBuffer b(2, first, TBlobOpenMode::Write, c, 1);
    b.SetBlobSize(int64_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), b.Data());
    b.StoreBlob(file);
    return b;
}

std::vector<uint8_t> Load(TBlobFile &file, int32_t first, int32_t c = 1, TCursorLink *cursor = nullptr)
{
    TBlobBuffer b(2, first, TBlobOpenMode::Read, c, 1);
    b.LoadBlob(file, cursor);
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

TEST(BlobFile, NewFileIsExactlyTheHeaderAfterItsFirstFlush)
{
    MemoryBlobFile m;
    EXPECT_EQ(m.Size(), 0);
    m.Flush();
    ASSERT_EQ(m.Size(), 512);
    const auto h = m.Raw(0, 512);
    EXPECT_EQ(GetI32(&h[0]), 1);    // change counter, bumped by the write
    EXPECT_EQ(h[8], 4);             // version
    EXPECT_EQ(GetI32(&h[9]), 0);    // no free block
    EXPECT_EQ(GetI32(&h[13]), 512); // end offset
    EXPECT_EQ(h[17], 1);            // the modified mark travels with the image
    EXPECT_TRUE(std::all_of(h.begin() + 18, h.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(m.file->Header().Modified());
}

TEST(BlobFile, ValueTakesOneBlockPerBlockSizeMinusHeader)
{
    struct Case {
        uint32_t blockSize;
        size_t bytes;
        int blocks;
        uint16_t lastUsed;
    };
    // A block size that is no power of two walks its chains by division.
    for (const Case &c : {Case{512, 494, 1, 494}, Case{512, 495, 2, 1}, Case{64, 46, 1, 46}, Case{64, 47, 2, 1},
                          Case{64, 46 * 3, 3, 46}, Case{100, 82, 1, 82}, Case{100, 82 * 3 + 1, 4, 1}}) {
        SCOPED_TRACE(std::to_string(c.blockSize) + "/" + std::to_string(c.bytes));
        MemoryBlobFile m(c.blockSize);
        const auto bytes = Pattern(c.bytes);
        TBlobBuffer b = StoreNew(*m.file, bytes);
        EXPECT_EQ(b.FirstBlock(), 512);
        m.Flush();
        ASSERT_EQ(m.Size(), 512 + int64_t(c.blocks) * c.blockSize);
        const auto first = m.Raw(512, 18);
        EXPECT_EQ(GetI32(&first[0]), 0);                 // no previous
        EXPECT_EQ(GetI32(&first[14]), int32_t(c.bytes)); // total in the first block
        const int64_t lastAt = 512 + int64_t(c.blocks - 1) * c.blockSize;
        const auto last = m.Raw(lastAt, 18);
        EXPECT_EQ(GetI32(&last[4]), 0); // no next
        EXPECT_EQ(GetU16(&last[8]), c.lastUsed);
        if (c.blocks > 1) {
            EXPECT_EQ(GetI32(&last[0]), lastAt - int32_t(c.blockSize));
            EXPECT_EQ(GetI32(&last[14]), 0);
        }
        m.file->DropCachedBlocks();
        EXPECT_EQ(Load(*m.file, 512), bytes);
    }
}

TEST(BlobFile, OneMegabyteRoundTripsWithSmallBlocks)
{
    MemoryBlobFile m(64);
    const auto bytes = Pattern(1 << 20, 7);
    TBlobBuffer b = StoreNew(*m.file, bytes);
    m.FlushAndForget();
    EXPECT_EQ(m.Size(), 512 + int64_t((bytes.size() + 45) / 46) * 64);
    EXPECT_EQ(Load(*m.file, b.FirstBlock()), bytes);
}

TEST(BlobFile, ShorterRewriteKeepsFirstBlockAndFreedBlocksAreReusedFirst)
{
    MemoryBlobFile m(64);
    TBlobBuffer v = StoreNew(*m.file, Pattern(120)); // blocks 512, 576, 640
    m.Flush();
    ASSERT_EQ(m.Size(), 512 + 3 * 64);

    v.SetBlobSize(10);
    std::fill(v.Data(), v.Data() + 10, uint8_t(0x5A));
    v.StoreBlob(*m.file);
    EXPECT_EQ(v.FirstBlock(), 512);
    // The third block went on the free chain after the second, so it heads it.
    EXPECT_EQ(m.file->Header().FreeHead(), 640);
    m.FlushAndForget();
    EXPECT_EQ(GetI32(&m.Raw(640, 8)[4]), 576);
    EXPECT_EQ(GetI32(&m.Raw(576, 8)[4]), 0);
    EXPECT_EQ(GetI32(&m.Raw(512, 8)[4]), 0);
    EXPECT_EQ(Load(*m.file, 512), std::vector<uint8_t>(10, 0x5A));

    const auto next = Pattern(60, 3);
    TBlobBuffer w = StoreNew(*m.file, next, 2);
    EXPECT_EQ(w.FirstBlock(), 640);
    m.FlushAndForget();
    EXPECT_EQ(m.Size(), 512 + 3 * 64);
    EXPECT_EQ(Load(*m.file, 640, 2), next);
    EXPECT_EQ(m.file->Header().FreeHead(), 0);
}

TEST(BlobFile, DeletingAValueFreesItsWholeChain)
{
    MemoryBlobFile m(64);
    TBlobBuffer v = StoreNew(*m.file, Pattern(100)); // 3 blocks
    v.DeleteBlob(*m.file);
    EXPECT_EQ(v.FirstBlock(), 0);
    EXPECT_EQ(m.file->Header().FreeHead(), 640);
    TBlobBuffer w = StoreNew(*m.file, Pattern(130, 2), 2);
    EXPECT_EQ(w.FirstBlock(), 640);
    m.Flush();
    EXPECT_EQ(m.Size(), 512 + 3 * 64);
}

// A three-block value (B = 64) at 512, 576, 640, damaged on disk.
TEST(BlobFile, DamagedChainsFailWithAnEngineError)
{
    struct Case {
        const char *what;
        int64_t at;
        int32_t value;
        bool u16;
        uint16_t code;
    };
    const Case cases[] = {
        {"next points back at the first block", 576 + 4, 512, false, err::BlobCorrupt},
        {"next points at itself", 576 + 4, 576, false, err::BlobCorrupt},
        {"next points into the header", 576 + 4, 100, false, err::BlobCorrupt},
        {"next points past the end", 576 + 4, 512 + 64 * 40, false, err::BlobCorrupt},
        {"next is not on a block boundary", 576 + 4, 641, false, err::BlobCorrupt},
        {"used count beyond the block", 576 + 8, 60000, true, err::BlobCorrupt},
        {"total larger than the chain", 512 + 14, 46 * 4, false, err::EndOfBlob},
        {"total larger than the file", 512 + 14, 2'000'000'000, false, err::EndOfBlob},
        {"negative total", 512 + 14, -5, false, err::EndOfBlob},
        {"chain ends early", 576 + 4, 0, false, err::EndOfBlob},
        {"a later block of another value", 640 + 10, 99, false, err::RecordChanged},
        {"first block of another value", 512 + 10, 99, false, err::RecordChanged},
    };
    // Blocks missing from the cache are read into it from a memory file, and
    // copied straight out of the map of a file on disk: both ways check.
    auto run = [&](auto &m, const Case &c) {
        StoreNew(*m.file, Pattern(46 * 3));
        m.FlushAndForget();
        if (c.u16)
            m.PokeU16(c.at, uint16_t(c.value));
        else
            m.PokeI32(c.at, c.value);
        EXPECT_EQ(CodeOf([&] { Load(*m.file, 512); }), c.code);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBlobFile memory(64);
        run(memory, c);
        blobtest::MappedBlobFile disk(64);
        run(disk, c);
    }
}

// From the map, a value's blocks are copied out without cache objects; a
// block the cache holds (changed and not yet written, here) is newer than
// the file and is the one read.
TEST(BlobFile, AValueReadsItsBlocksFromTheCacheOrTheMap)
{
    blobtest::MappedBlobFile m(64);
    const auto bytes = Pattern(46 * 3);
    StoreNew(*m.file, bytes);
    m.FlushAndForget();
    EXPECT_EQ(Load(*m.file, 512), bytes);
    EXPECT_EQ(m.file->Cache().Count(), os::TFileMap::Usable() ? 0u : 3u);

    const auto changed = Pattern(46 * 3, 5);
    StoreNew(*m.file, changed, 1, 512);
    ASSERT_TRUE(m.file->Cache().Find(576)->Modified());
    EXPECT_EQ(Load(*m.file, 512), changed);
    m.Flush();
    m.file->DropCachedBlocks();
    EXPECT_EQ(Load(*m.file, 512), changed);
}

// Far into a long chain, where the blocks seen are many.
TEST(BlobFile, ALongChainThatComesBackOnItselfFails)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(46 * 40));
    m.FlushAndForget();
    const int64_t block30 = 512 + 29 * 64, block20 = 512 + 19 * 64;
    m.PokeI32(block30 + 4, int32_t(block20));
    EXPECT_EQ(CodeOf([&] { Load(*m.file, 512); }), err::BlobCorrupt);
}

TEST(BlobFile, FreeingALoopingChainChangesNothing)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(46 * 3));
    StoreNew(*m.file, Pattern(10), 2).DeleteBlob(*m.file); // a free chain to keep: 704
    m.FlushAndForget();
    m.PokeI32(640 + 4, 576); // third block points back at the second
    EXPECT_EQ(CodeOf([&] { m.file->FreeChain(512, 1); }), err::BlobCorrupt);
    EXPECT_EQ(m.file->Header().FreeHead(), 704);
    m.Flush();
    EXPECT_EQ(GetI32(&m.Raw(512, 8)[4]), 576);
}

TEST(BlobFile, OffsetsOutsideTheFileAreRefusedBeforeAnyRead)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(46));
    m.FlushAndForget();
    EXPECT_EQ(CodeOf([&] { m.file->GetBlock(nullptr, 0); }), err::BlobCorrupt);
    EXPECT_EQ(CodeOf([&] { m.file->GetBlock(nullptr, 512 + 64 * 5); }), err::BlobCorrupt);
    EXPECT_EQ(CodeOf([&] { m.file->GetBlock(nullptr, 530); }), err::BlobCorrupt);
    // An end offset in the header beyond the real file: only a reader that
    // may see a short file (exclusive or holding the write lock) gets as far
    // as finding the block missing.
    m.file->Header().SetEndOffset(512 + 64 * 4);
    EXPECT_EQ(CodeOf([&] { m.file->GetBlock(nullptr, 512 + 64 * 2); }), err::ReadError);
    m.table.writeLock = true;
    EXPECT_EQ(CodeOf([&] { m.file->GetBlock(nullptr, 512 + 64 * 2); }), err::BlobCorrupt);
    // A free chain that leads outside the file.
    m.file->Header().SetFreeHead(100);
    EXPECT_EQ(CodeOf([&] { m.file->AllocateBlock(); }), err::BlobCorrupt);
}

TEST(BlobFile, NoBlockBeyondTwoBillionBytes)
{
    MemoryBlobFile m(512);
    m.file->Header().SetEndOffset(512 + 3'906'249 * 512); // exactly 2,000,000,000
    EXPECT_NO_THROW(m.file->AllocateBlock());
    EXPECT_EQ(CodeOf([&] { m.file->AllocateBlock(); }), err::TableFull);
}

TEST(BlobFile, NewBlockAtAnOffsetStillCachedReplacesTheStaleOne)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(46));
    m.file->Header().SetEndOffset(512);
    TBlockPin b = m.file->AllocateBlock();
    EXPECT_EQ(b->Offset(), 512);
    EXPECT_EQ(b->Used(), 0);
    EXPECT_EQ(m.file->Cache().Count(), 1u);
    EXPECT_EQ(m.file->Header().EndOffset(), 576);
}

TEST(BlobFile, LoadStartsOverWhenTheCursorReportsAChange)
{
    MemoryBlobFile m(64);
    const auto bytes = Pattern(46 * 5);
    StoreNew(*m.file, bytes);
    m.FlushAndForget();
    FakeCursor cursor;
    cursor.changesToReport = 1;
    // Asked before the first block (a change: start over), again before the
    // first block, and before the read that takes the other four at once.
    EXPECT_EQ(Load(*m.file, 512, 1, &cursor), bytes);
    EXPECT_EQ(cursor.checks, 3);
    // Cached now: no disk read, so no question to the cursor.
    EXPECT_EQ(Load(*m.file, 512, 1, &cursor), bytes);
    EXPECT_EQ(cursor.checks, 3);
    m.table.strict = true;
    m.file->DropCachedBlocks();
    EXPECT_EQ(Load(*m.file, 512, 1, &cursor), bytes);
    EXPECT_EQ(cursor.checks, 3);
}

TEST(BlobFile, ValueBeyondAStaleEndOffsetIsFoundAfterTheHeaderIsReread)
{
    MemoryBlobFile m(64);
    const auto bytes = Pattern(46 * 3);
    StoreNew(*m.file, bytes);
    m.FlushAndForget();
    // As if another process wrote the value after we last read the header.
    m.file->Header().SetEndOffset(512);
    EXPECT_EQ(CodeOf([&] { Load(*m.file, 512); }), err::BlobCorrupt);
    FakeCursor cursor;
    cursor.changesToReport = 1;
    cursor.onChange = [&] { m.file->ReadHeader(); };
    EXPECT_EQ(Load(*m.file, 512, 1, &cursor), bytes);
    // No new block was made at the old end on the way.
    EXPECT_EQ(m.file->Header().EndOffset(), 512 + 3 * 64);
}

TEST(BlobFile, ReadAheadFetchesTheRestOfTheValueInOneRead)
{
    // The first read takes the first block, which tells the value's size;
    // the rest of the chain comes in one more read.
    for (const auto &[blocks, reads] : {std::pair{1, 1u}, std::pair{2, 2u}, std::pair{20, 2u}, std::pair{90, 2u}}) {
        SCOPED_TRACE(blocks);
        MemoryBlobFile m(64);
        const auto bytes = Pattern(size_t(46 * blocks));
        StoreNew(*m.file, bytes);
        m.FlushAndForget();
        const uint32_t before = m.file->Stats().ReadsDone;
        EXPECT_EQ(Load(*m.file, 512), bytes);
        EXPECT_EQ(m.file->Stats().ReadsDone - before, reads);
    }
}

TEST(BlobFile, ModifiedBlocksAreWrittenOneRunOfAdjacentBlocksAtATime)
{
    MemoryBlobFile m(64);
    TBlobBuffer a = StoreNew(*m.file, Pattern(46 * 3, 1), 1); // 512..640
    TBlobBuffer gap = StoreNew(*m.file, Pattern(46, 2), 2);   // 704
    TBlobBuffer c = StoreNew(*m.file, Pattern(46 * 2, 3), 3); // 768, 832
    m.Flush();
    const auto newA = Pattern(46 * 3, 4);
    const auto newC = Pattern(46 * 2, 5);
    std::copy(newA.begin(), newA.end(), a.Data());
    std::copy(newC.begin(), newC.end(), c.Data());
    a.StoreBlob(*m.file);
    c.StoreBlob(*m.file);
    const uint32_t before = m.file->Stats().WritesDone;
    EXPECT_TRUE(m.file->WriteModifiedBlocks());
    EXPECT_EQ(m.file->Stats().WritesDone - before, 2u);
    EXPECT_FALSE(m.file->WriteModifiedBlocks());
    m.file->DropCachedBlocks();
    EXPECT_EQ(Load(*m.file, 512, 1), newA);
    EXPECT_EQ(Load(*m.file, 704, 2), Pattern(46, 2));
    EXPECT_EQ(Load(*m.file, 768, 3), newC);
}

TEST(BlobFile, EncryptedTableEnciphersHeaderAndEachBlockPart)
{
    MemoryBlobFile m(64, true);
    const auto bytes = Pattern(60);
    StoreNew(*m.file, bytes, 7);
    m.FlushAndForget();

    auto header = m.Raw(0, 512);
    EXPECT_NE(header[8], 4);
    RecordCipherRun(header.data(), header.size());
    EXPECT_EQ(header[8], 4);
    EXPECT_EQ(GetI32(&header[13]), 512 + 2 * 64);

    auto block = m.Raw(512, 64);
    auto oneRun = block;
    RecordCipherRun(oneRun.data(), oneRun.size());
    RecordCipherRun(block.data(), 18);
    RecordCipherRun(block.data() + 18, 46);
    EXPECT_EQ(GetI32(&block[4]), 576);
    EXPECT_EQ(GetU16(&block[8]), 46);
    EXPECT_EQ(GetI32(&block[10]), 7);
    EXPECT_EQ(GetI32(&block[14]), 60);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 46, block.begin() + 18));
    // The data part starts the cipher afresh, so one run over the whole
    // block does not give the plain data.
    EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + 46, oneRun.begin() + 18));

    m.file->ReadHeader();
    EXPECT_EQ(m.file->Header().EndOffset(), 512 + 2 * 64);
    EXPECT_EQ(Load(*m.file, 512, 7), bytes);
}

TEST(BlobFile, HeaderChangeIsSeenThroughTheChangeCounter)
{
    MemoryBlobFile m;
    m.Flush();
    EXPECT_FALSE(m.file->HeaderChanged());
    m.PokeI32(0, 41);
    m.PokeI32(13, 512 + 512);
    EXPECT_TRUE(m.file->HeaderChanged());
    EXPECT_EQ(m.file->Header().ChangeCounter(), 41);
    EXPECT_EQ(m.file->Header().EndOffset(), 1024);
    EXPECT_FALSE(m.file->HeaderChanged());
}

TEST(BlobFile, EmptyingCutsTheFileToItsHeader)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(200));
    m.Flush();
    m.file->EmptyBlobFile();
    m.Flush();
    EXPECT_EQ(m.Size(), 512);
    EXPECT_EQ(m.file->Header().EndOffset(), 512);
    EXPECT_EQ(m.file->Header().FreeHead(), 0);
    EXPECT_EQ(StoreNew(*m.file, Pattern(10)).FirstBlock(), 512);
}

TEST(BlobFile, VersionOtherThanFourIsRefused)
{
    MemoryBlobFile m;
    EXPECT_NO_THROW(m.file->CheckBlobVersion());
    m.file->Header().SetVersion(3);
    EXPECT_EQ(CodeOf([&] { m.file->CheckBlobVersion(); }), err::WrongVersion);
}

TEST(BlobFile, BlockSizeOutsideWhatATableCanHaveIsRefused)
{
    TBlobFile f;
    EXPECT_EQ(CodeOf([&] { f.SetBlockSize(63); }), err::HeaderCorrupt);
    EXPECT_EQ(CodeOf([&] { f.SetBlockSize(65536); }), err::HeaderCorrupt);
    f.SetBlockSize(0);
    EXPECT_EQ(f.BlockSize(), 512);
}

TEST(BlobFile, CacheFullOfPinnedBlocksGrowsInsteadOfFailing)
{
    MemoryBlobFile m(65535); // room for two cached blocks
    std::vector<TBlockPin> pins;
    for (int i = 0; i < 4; ++i)
        pins.push_back(m.file->AllocateBlock());
    EXPECT_GE(m.file->Cache().Capacity(), 4);
    EXPECT_EQ(pins[3]->Offset(), 512 + 3 * 65535);
}

TEST(BlobFile, DroppingTheCacheWhileABlockIsPinnedKeepsThePinSafe)
{
    MemoryBlobFile m(64);
    StoreNew(*m.file, Pattern(46 * 2));
    m.Flush();
    TBlockPin p = m.file->GetBlock(nullptr, 512);
    m.file->DropCachedBlocks();
    EXPECT_EQ(m.file->Cache().Count(), 0u);
    EXPECT_EQ(p->Next(), 576);
    p.Release();
    TBlockPin q = m.file->GetBlock(nullptr, 512);
    EXPECT_EQ(q->PinCount(), 1);
}

TEST(BlobFile, LockRegionsSitAtTheTopOfTheFirstTwoGigabytes)
{
    MemoryBlobFile m;
    ASSERT_TRUE(m.file->LockWrite());
    // The writer range is 7FFF0000..7FFFFFFE; its neighbours stay free.
    EXPECT_FALSE(m.file->LockRegion(0x7FFF0000, 1));
    EXPECT_FALSE(m.file->LockRegion(0x7FFFFFFE, 1));
    EXPECT_TRUE(m.file->LockRegion(0x7FFEFFFF, 1));
    EXPECT_TRUE(m.file->LockRegion(0x7FFFFFFF, 1));
    EXPECT_TRUE(m.file->UnlockWrite());
    EXPECT_TRUE(m.file->LockRegion(0x7FFF8000, 1));
    EXPECT_TRUE(m.file->UnlockRegion(0x7FFF8000, 1));

    // Readers each draw a byte 7FFFFFFF - s, s in 1..65534; a byte already
    // taken makes the reader draw again.
    std::set<int32_t> slots;
    for (int i = 0; i < 1000; ++i) {
        int32_t s = 0;
        ASSERT_TRUE(m.file->LockRead(s));
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 65534);
        EXPECT_TRUE(slots.insert(s).second);
    }
    for (int32_t s : slots)
        EXPECT_TRUE(m.file->UnlockRead(s));
    EXPECT_FALSE(m.file->UnlockRead(*slots.begin()));
}

TEST(BlobFile, ValuesSurviveClosingAndReopeningTheFileOnDisk)
{
    char dirTemplate[] = "/tmp/blobtest.XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string path = std::string(dirTemplate) + "/Dict.BLB";
    blobtest::FakeTable table;
    const auto bytes = Pattern(5000, 9);
    {
        TBlobFile f(&table);
        f.SetFileName(path);
        f.SetBlockSize(512);
        f.CreateFile();
        f.WriteHeader(false);
        EXPECT_EQ(std::filesystem::file_size(path), 512u);
        StoreNew(f, bytes, 3);
        f.WriteModifiedBlocks();
        f.WriteHeader(false);
        f.CloseBlobFile();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 512u + 11 * 512);
    {
        TBlobFile f(&table);
        f.SetFileName(path);
        f.SetBlockSize(512);
        f.OpenBlobFile();
        f.CheckBlobVersion();
        EXPECT_EQ(f.Header().ChangeCounter(), 2);
        EXPECT_EQ(f.Header().EndOffset(), 512 + 11 * 512);
        EXPECT_EQ(Load(f, 512, 3), bytes);
    }
    std::filesystem::remove_all(dirTemplate);
}

// Random damage anywhere in a file with several values: every operation on it
// either works or raises an engine error, and never reads or writes outside a
// buffer (the sanitizers watch) or loops.
TEST(BlobFile, RandomDamageGivesEngineErrorsOnly)
{
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        MemoryBlobFile m(64);
        std::vector<int32_t> firsts;
        for (int32_t c = 1; c <= 4; ++c)
            firsts.push_back(StoreNew(*m.file, Pattern(size_t(20 + 50 * c), uint32_t(c)), c).FirstBlock());
        StoreNew(*m.file, Pattern(90), 9).DeleteBlob(*m.file);
        m.Flush();
        const int64_t size = m.Size();
        for (int hits = 0; hits < 4; ++hits) {
            std::vector<uint8_t> junk(1 + random() % 4);
            for (auto &b : junk)
                b = uint8_t(random());
            m.Poke(int64_t(random() % uint32_t(size)), junk);
        }
        m.file->DropCachedBlocks();
        m.file->ReadHeader();
        for (int32_t c = 1; c <= 4; ++c) {
            TBlobBuffer b(2, firsts[size_t(c - 1)], TBlobOpenMode::ReadWrite, c, 1);
            uint16_t code = CodeOf([&] { b.LoadBlob(*m.file, nullptr); });
            if (code == 0) {
                b.SetBlobSize(b.Size() + 70);
                code = CodeOf([&] { b.StoreBlob(*m.file); });
            }
            if (code == 0)
                code = CodeOf([&] { b.DeleteBlob(*m.file); });
            EXPECT_TRUE(code == 0 || code == err::BlobCorrupt || code == err::EndOfBlob || code == err::RecordChanged ||
                        code == err::ReadError || code == err::TableFull)
                << code;
        }
        EXPECT_EQ(CodeOf([&] { m.Flush(); }), 0);
    }
}

} // namespace
} // namespace tabula
