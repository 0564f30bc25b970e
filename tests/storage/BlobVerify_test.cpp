/*
 * Damages BLOB files at known byte offsets and checks what the verifier logs, what it repairs and
 * what still loads afterwards. A value is stored through TBlobBuffer, bytes in the file are
 * overwritten, and a TBlobVerifier then checks the header first and the record slots next. The
 * free chain is rebuilt last, because a block that no checked slot has claimed by then counts as
 * unused. Blocks start at offset 512, and with 64-byte blocks each holds an 18-byte header and 46
 * bytes of data.
 */
#include "storage/BlobBuffer.h"
#include "storage/BlobVerify.h"
#include "storage/Record.h"

#include "storage/BlobTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace tabula {
namespace {

using blobtest::MemoryBlobFile;
using blobtest::Pattern;

// These prefixes contain record number 7, so they match only findings from a CheckSlot call that
// passes 7, as Damaged::Run does.
const std::string kOffset = "Invalid BLOB offset in BLOB file for physical record # 7, ";
const std::string kSize = "Invalid block size in BLOB file for physical record # 7, ";
const std::string kPointer = "Invalid intra-block pointer in BLOB file for physical record # 7, ";
const std::string kRecursive = "Recursive intra-block pointer in BLOB file for physical record # 7, ";
const std::string kMismatch = "BLOB size mismatch in BLOB file for physical record # 7, ";

// A file (B = 64) holding one three-block value at 512, 576, 640 with change
// number 5, and the 9-byte slot of the record that owns it.
struct Damaged {
    MemoryBlobFile m{64};
    // Byte 0 is the has-value flag, bytes 1 to 4 hold the offset of the first block and bytes 5 to
    // 8 the change number.
    std::vector<uint8_t> slot = std::vector<uint8_t>(9, 0);
    std::vector<std::string> log;

    Damaged()
    {
        // A first block of 0 makes the buffer store a new value. 138 bytes fill exactly three
        // blocks of 46.
        TBlobBuffer b(2, 0, TBlobOpenMode::Write, 5, 7);
        b.SetBlobSize(46 * 3);
        const auto bytes = Pattern(46 * 3);
        std::copy(bytes.begin(), bytes.end(), b.Data());
        b.StoreBlob(*m.file);
        // The blocks have to be in the file itself before a test pokes bytes there, and the
        // verifier must not meet older cached copies.
        m.FlushAndForget();
        slot[0] = kFieldHasValue;
        PutI32(&slot[1], 512);
        PutI32(&slot[5], 5);
    }
    bool Run(bool verifyOnly)
    {
        // Each run gets its own verifier, so blocks claimed in an earlier run do not count against
        // this one. The log, however, grows across runs until a test clears it.
        TBlobVerifier v(
            *m.file, [this](const std::string &line) { log.push_back(line); }, verifyOnly);
        v.CheckHeader();
        return v.CheckSlot(slot.data(), 7);
    }
    int32_t LoadedSize()
    {
        // Dropping the cached blocks first makes the load depend on what the repair really left in
        // the file.
        m.FlushAndForget();
        TBlobBuffer b(2, GetI32(&slot[1]), TBlobOpenMode::Read, GetI32(&slot[5]), 7);
        b.LoadBlob(*m.file, nullptr);
        return b.Size();
    }
};

TEST(BlobVerify, SoundChainLogsNothing)
{
    Damaged d;
    EXPECT_FALSE(d.Run(true));
    EXPECT_TRUE(d.log.empty());
    EXPECT_FALSE(d.Run(false));
    EXPECT_TRUE(d.log.empty());
}

TEST(BlobVerify, FindingsAreLoggedAndRepairedAsTheyShouldBe)
{
    struct Case {
        const char *what;
        int64_t at;
        int32_t value;
        // The used count is a two-byte field at offset 8 of a block. A four-byte poke there would
        // also overwrite half of the change number at offset 10.
        bool u16;
        std::vector<std::string> lines; // without the "error (not) fixed" ending
        int32_t sizeAfterRepair;        // -1: the slot is cleared
    };
    // Offsets are block start plus field: next at 4, used at 8, change number at 10, total size at
    // 14. A repair keeps the chain up to the bad spot. A used count of 10 in the second block
    // leaves 46 + 10 = 56 bytes and drops the third block, while 300 is cut to a full block, 46 +
    // 46 = 92. The link back to 512 loses no data, so all 138 bytes stay and no size mismatch is
    // logged.
    const Case cases[] = {
        {"first block of another value", 512 + 10, 9, false, {kOffset}, -1},
        {"next outside the file", 576 + 4, 512 + 64 * 50, false, {kPointer, kMismatch}, 92},
        {"next block of another value", 640 + 10, 9, false, {kPointer, kMismatch}, 92},
        {"next back to the first block", 640 + 4, 512, false, {kRecursive}, 138},
        {"used count short", 576 + 8, 10, true, {kSize, kMismatch}, 56},
        {"used count beyond the block", 576 + 8, 300, true, {kSize, kMismatch}, 92},
        {"total beyond the chain", 512 + 14, 46 * 4, false, {kMismatch}, 138},
    };
    for (const Case &c : cases) {
        for (bool verifyOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (verifyOnly ? " (verify)" : " (repair)"));
            // A repair changes the file, so each mode starts from freshly made damage.
            Damaged d;
            if (c.u16)
                d.m.PokeU16(c.at, uint16_t(c.value));
            else
                d.m.PokeI32(c.at, c.value);
            const bool slotChanged = d.Run(verifyOnly);
            std::vector<std::string> expected;
            for (const std::string &l : c.lines)
                expected.push_back(l + (verifyOnly ? "error not fixed" : "error fixed"));
            EXPECT_EQ(d.log, expected);
            if (verifyOnly) {
                EXPECT_FALSE(slotChanged);
                continue;
            }
            // The slot changes only when the value is given up. Shortening a chain leaves its
            // first block and change number as they were.
            EXPECT_EQ(slotChanged, c.sizeAfterRepair < 0);
            if (c.sizeAfterRepair < 0) {
                EXPECT_EQ(GetI32(&d.slot[1]), 0);
                EXPECT_EQ(d.slot[0], kFieldNull);
                continue;
            }
            EXPECT_EQ(d.LoadedSize(), c.sizeAfterRepair);
            // A second run finds the repaired chain sound.
            d.log.clear();
            d.Run(true);
            // The streamed message is evaluated only if the expectation fails, so front() is not
            // called on an empty log.
            EXPECT_TRUE(d.log.empty()) << d.log.front();
        }
    }
}

TEST(BlobVerify, PartialBlockAtTheEndIsCutOffAndTheHeaderReset)
{
    Damaged d;
    // Ten stray bytes after the third block make the file end at 714, and the cut brings it back
    // to 704.
    d.m.Poke(512 + 3 * 64, std::vector<uint8_t>(10, 0xAB));
    d.m.file->Header().SetFreeHead(576);
    d.m.file->Header().SetEndOffset(512 + 64 * 9);
    d.m.file->Header().SetVersion(3);
    // Even a verify-only run cuts the tail and resets the header, hence the "error fixed" in the
    // expected line.
    d.Run(true);
    EXPECT_EQ(d.log, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
    EXPECT_EQ(d.m.Size(), 512 + 3 * 64);
    const TBlobHeader &h = d.m.file->Header();
    EXPECT_EQ(h.Version(), 4);
    EXPECT_EQ(h.FreeHead(), 0);
    EXPECT_EQ(h.EndOffset(), 512 + 3 * 64);
    EXPECT_TRUE(h.Modified());
}

TEST(BlobVerify, RepairPutsEveryUnusedBlockOnANewFreeChain)
{
    Damaged d;
    // Two more values at 704 and 768; the first is dropped from its record
    // without its blocks being freed, the second stays.
    for (int32_t c : {6, 7}) {
        TBlobBuffer b(2, 0, TBlobOpenMode::Write, c, 8);
        // 40 bytes fit into one block, so each value takes a single one.
        b.SetBlobSize(40);
        b.StoreBlob(*d.m.file);
    }
    d.m.FlushAndForget();
    std::vector<uint8_t> kept(9, 0);
    kept[0] = kFieldHasValue;
    PutI32(&kept[1], 768);
    PutI32(&kept[5], 7);

    TBlobVerifier v(*d.m.file, nullptr, false);
    v.CheckHeader();
    v.CheckSlot(d.slot.data(), 7);
    v.CheckSlot(kept.data(), 8);
    v.RebuildFreeChain();
    EXPECT_EQ(d.m.file->Header().FreeHead(), 704);
    // The lost block is reused before the file grows; then the file grows.
    EXPECT_EQ(d.m.file->AllocateBlock()->Offset(), 704);
    // The only unused block, 704, is gone by now, so the file grows behind the kept value: 768 +
    // 64 = 832.
    EXPECT_EQ(d.m.file->AllocateBlock()->Offset(), 832);
}

TEST(BlobVerify, BlocksOfOneChainClaimedByAnotherAreRecursive)
{
    Damaged d;
    std::vector<uint8_t> other(9, 0);
    other[0] = kFieldHasValue;
    PutI32(&other[1], 576); // points into the first value's chain
    // The change number matches the one in block 576, so that comparison alone would not expose
    // the wrong slot.
    PutI32(&other[5], 5);
    std::vector<std::string> log;
    TBlobVerifier v(
        *d.m.file, [&](const std::string &l) { log.push_back(l); }, true);
    v.CheckHeader();
    v.CheckSlot(d.slot.data(), 7);
    v.CheckSlot(other.data(), 9);
    // Record 7 is checked first and keeps its chain. The later slot is reported with an invalid
    // offset, not with the recursive pointer message.
    EXPECT_EQ(log,
              std::vector<std::string>{"Invalid BLOB offset in BLOB file for physical record # 9, error not fixed"});
}

// Whatever the damage, a repair leaves every slot loadable, a second verify
// silent, and a free chain that hands out only blocks no value uses.
TEST(BlobVerify, RepairOfRandomDamageLeavesASoundFile)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        MemoryBlobFile m(64);
        std::vector<std::vector<uint8_t>> slots;
        for (int32_t c = 1; c <= 5; ++c) {
            TBlobBuffer b(2, 0, TBlobOpenMode::Write, c, c);
            // The sizes 50, 90, 130, 170 and 210 need 2, 2, 3, 4 and 5 blocks, so the chains
            // differ in length and the file ends at 512 + 16 * 64 = 1536.
            b.SetBlobSize(10 + 40 * c);
            b.StoreBlob(*m.file);
            std::vector<uint8_t> slot(9, 0);
            slot[0] = kFieldHasValue;
            PutI32(&slot[1], b.FirstBlock());
            PutI32(&slot[5], c);
            slots.push_back(slot);
        }
        m.Flush();
        const int64_t size = m.Size();
        for (int hits = 0; hits < 3; ++hits) {
            std::vector<uint8_t> junk(1 + random() % 3);
            for (auto &b : junk)
                b = uint8_t(random() % 4 == 0 ? 0 : random());
            // Hits start at 512 or later and so spare the file header. One that starts in the last
            // two bytes can run past the end and leave a partial block.
            m.Poke(512 + int64_t(random() % uint32_t(size - 512)), junk);
        }
        m.file->DropCachedBlocks();

        TBlobVerifier repair(*m.file, nullptr, false);
        repair.CheckHeader();
        for (size_t i = 0; i < slots.size(); ++i)
            repair.CheckSlot(slots[i].data(), int32_t(i + 1));
        repair.RebuildFreeChain();
        m.FlushAndForget();

        std::vector<std::string> log;
        TBlobVerifier verify(
            *m.file, [&](const std::string &l) { log.push_back(l); }, true);
        verify.CheckHeader();
        for (size_t i = 0; i < slots.size(); ++i)
            verify.CheckSlot(slots[i].data(), int32_t(i + 1));
        EXPECT_TRUE(log.empty()) << log.front();

        std::vector<std::vector<uint8_t>> before;
        for (auto &slot : slots) {
            TBlobBuffer b(2, GetI32(&slot[1]), TBlobOpenMode::Read, GetI32(&slot[5]), 1);
            // A first block of 0 means that the repair cleared the slot, so there is nothing to
            // load.
            if (b.FirstBlock() != 0) {
                EXPECT_NO_THROW(b.LoadBlob(*m.file, nullptr));
            }
            before.emplace_back(b.Data(), b.Data() + b.Size());
        }
        // Fill the free chain and more; no surviving value may change.
        TBlobBuffer filler(2, 0, TBlobOpenMode::Write, 99, 9);
        filler.SetBlobSize(46 * 12);
        filler.StoreBlob(*m.file);
        m.FlushAndForget();
        for (size_t i = 0; i < slots.size(); ++i) {
            TBlobBuffer b(2, GetI32(&slots[i][1]), TBlobOpenMode::Read, GetI32(&slots[i][5]), 1);
            if (b.FirstBlock() != 0) {
                EXPECT_NO_THROW(b.LoadBlob(*m.file, nullptr));
            }
            EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), before[i]);
        }
    }
}

} // namespace
} // namespace tabula
