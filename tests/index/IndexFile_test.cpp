/*
 * Checks the file layer under the trees: the header block, the page cache of each index, free
 * lists, index descriptors, and the refusal of damaged files. The usual course is to change the
 * file through a tree or the page calls, flush, and then inspect or alter the raw bytes. A page
 * still in the cache is not read again, so tests that alter bytes first discard the cached pages.
 * Pages are flushed before the header, which holds the roots, free lists and end offset that lead
 * to them.
 */
#include "index/IndexFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "IndexTestSupport.h"
#include "TempDir.h"
#include "index/Search.h"
#include "storage/WriteBackCacheFileCap.h"

namespace tabula {
namespace {

using namespace tabula::test;

// The number goes behind the leading 1, so the key needs at least 5 bytes. Longer keys are filled
// with zeros, which only makes fewer of them fit a page.
std::vector<uint8_t> NumberKey(int n, uint16_t keyLength)
{
    std::vector<uint8_t> k(keyLength, 0);
    k[0] = 1;
    EncodeKeyInt32(n, k.data() + 1);
    return k;
}

TEST(IndexFile, NewFileIsOneHeaderBlockAndTheFirstKeyAppendsAPage)
{
    TempDir dir;
    FakeIndexTable table;
    TIndexFile file(&table);
    file.SetFileName(dir.File("T.IDX"));
    file.CreateFile();
    file.WriteHeader(false);
    EXPECT_EQ(std::filesystem::file_size(dir.File("T.IDX")), 4096u);
    EXPECT_EQ(file.Header().Version(), 4);
    EXPECT_EQ(file.Header().EndOffset(), 4096);
    EXPECT_EQ(file.Header().ChangeCounter(), 1);
    // The status index is there from the start, in a slot of its own, without having been defined.
    TIndexDescriptor status = file.Descriptor(kStatusIndexSlot);
    EXPECT_EQ(status.Name, "Sys Deleted");
    EXPECT_EQ(status.KeyLength, 5);
    EXPECT_FALSE(status.Unique);
    EXPECT_EQ(status.Compression, 0);

    TKeyDef def = TKeyDef::StatusIndex();
    TBTree tree(file, def);
    uint8_t key[5] = {0, 0x80, 0, 0, 1};
    tree.InsertKey(key, 1);
    EXPECT_EQ(file.Root(kStatusIndexSlot), 4096);
    EXPECT_EQ(file.Header().EndOffset(), 8192);
    // Up to here only the cache and the header in memory know of the new page; these two calls
    // bring the file to two blocks.
    file.FlushPages();
    file.WriteHeader(false);
    EXPECT_EQ(std::filesystem::file_size(dir.File("T.IDX")), 8192u);
    file.Close();

    // A second file object shares no cache with the first, so the key can only come from the disk.
    TIndexFile again(&table);
    again.SetFileName(dir.File("T.IDX"));
    again.Open();
    again.CheckIndexVersion();
    TBTree back(again, def);
    EXPECT_TRUE(back.FindExactKey(key));
    // Opening and searching alone must not mark the header for writing.
    EXPECT_EQ(again.Header().Modified(), false);
}

TEST(IndexFile, OpenRefusesADamagedHeader)
{
    struct Case {
        const char *what;
        int64_t offset;
        std::vector<uint8_t> bytes;
        uint16_t code;
    };
    // The end offset bytes 01 10 00 00 read as 4097, one byte past a page boundary. An old version
    // does not stop Open, hence code 0 there; CheckIndexVersion is what refuses it.
    for (const Case &c :
         {Case{"31 secondary indexes", 13, {31}, err::HeaderCorrupt},
          Case{"end offset inside a page", 9, {0x01, 0x10, 0, 0}, err::HeaderCorrupt}, Case{"version 3", 8, {3}, 0}}) {
        SCOPED_TRACE(c.what);
        MemoryIndexFile mf;
        // Writes a good header first, so that each case differs from it in one place only.
        mf.file->WriteHeader(true);
        mf.Poke(c.offset, c.bytes);
        mf.file->Close();
        EXPECT_EQ(CodeOf([&] { mf.file->Open(); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(CodeOf([&] { mf.file->CheckIndexVersion(); }), err::WrongVersion);
        }
    }
}

TEST(IndexFile, EncryptedHeaderAndPagesAreEncipheredOnDisk)
{
    MemoryIndexFile mf(/*encrypted*/ true);
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree(*mf.file, def);
    for (int i = 0; i < 10; ++i)
        tree.InsertKey(NumberKey(i, 5).data(), i + 1);
    mf.Flush();
    EXPECT_NE(mf.Raw(8, 1)[0], 4) << "the version byte is enciphered";
    // Without the cached page and with the header read again, both have to be deciphered from the
    // file to give the key back.
    mf.file->DiscardPages(true);
    mf.file->ReadHeader();
    EXPECT_EQ(mf.file->Header().Version(), 4);
    EXPECT_TRUE(tree.FindExactKey(NumberKey(7, 5).data()));
}

TEST(IndexFile, ChangedPageOnDiskIsReReadAfterARestart)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree(*mf.file, def);
    for (int i = 0; i < 5; ++i)
        tree.InsertKey(NumberKey(i, 5).data(), i + 1);
    mf.Flush();
    int32_t root = mf.file->Root(slot);

    // Another process rewrites the record number of key 3 and bumps the
    // header's counter; this handle still has the page cached.
    mf.PokeI32(root + 13 + 3 * 9 + 5, 99);
    auto header = mf.Raw(0, 4);
    // The counter is the first field of the header. A handle compares it with the value it knows
    // to learn that someone else has written.
    mf.PokeI32(0, GetI32(header.data()) + 1);

    FakeCursor cursor;
    // Does what a table would do on a change: reads the header again and, if its counter moved,
    // drops the pages read before.
    cursor.onChange = [&] {
        if (mf.file->HeaderChanged())
            mf.file->DiscardPages(true);
    };
    TIndexSearch search(*mf.file, def, &cursor);
    TIndexPosition pos;
    ASSERT_TRUE(search.SeekKey(NumberKey(3, 5).data(), false, pos, 5));
    EXPECT_EQ(pos.RecordNumber(), 4) << "a cached page needs no disk read, so no check";
    EXPECT_EQ(cursor.checks, 0);

    mf.file->TrimPageCache(true);
    mf.file->DiscardPages(true); // the page must come from the disk now
    cursor.changes = 1;
    ASSERT_TRUE(search.SeekKey(NumberKey(3, 5).data(), false, pos, 5));
    // The change is noticed when a page is read from the disk. The search then starts again from
    // the root, so that it never mixes pages from before and after the change.
    EXPECT_EQ(search.Restarts(), 1);
    EXPECT_EQ(pos.RecordNumber(), 99);
    EXPECT_EQ(pos.Ordinal, 4);

    // GetPage itself answers restart with an empty pin.
    mf.file->DiscardPages(true);
    cursor.changes = 1;
    // The caller has to test the pin: an empty one means the descent must start over, not that the
    // page is missing.
    EXPECT_FALSE(mf.file->GetPage(&cursor, slot, root));
    // Strict change detection checks at every step instead, never here.
    mf.table.strict = true;
    cursor.changes = 1;
    EXPECT_TRUE(mf.file->GetPage(&cursor, slot, root));
}

// Keys of 200 bytes: at most 19 to a page, so 2000 keys make a tree of three
// levels or more, with more interior pages than the cache keeps per index.
constexpr uint16_t kWideKey = 200;

// Searches every even key 0, 2, .. 2 (count - 1) and returns the first one
// whose ordinal is not expected(i), or -1.
template <class Expected>
int FirstWrongOrdinal(TIndexSearch &search, int count, Expected expected)
{
    for (int i = 0; i < count; ++i) {
        TIndexPosition pos;
        if (!search.SeekKey(NumberKey(2 * i, kWideKey).data(), false, pos, 1) || pos.Ordinal != expected(i))
            return i;
    }
    return -1;
}

TEST(IndexFile, SearchesSeeTheFlushedPagesOnceTheCacheLostThem)
{
    // On disk, so that the pages come back through the file layer's reads.
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        TempDir dir;
        FakeIndexTable table;
        table.encrypted = encrypted;
        TIndexFile file(&table);
        file.SetFileName(dir.File("T.IDX"));
        file.CreateFile();
        TIndexDescriptor d;
        d.Name = "I1";
        d.KeyLength = kWideKey;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        file.Header().SetDescriptor(1, d);
        file.Header().SetSecondaryCount(1);
        TKeyDef def = RawKeyDef(1, kWideKey);
        TBTree tree(file, def);
        for (int i = 0; i < 2000; ++i)
            tree.InsertKey(NumberKey(2 * i, kWideKey).data(), i + 1);
        file.FlushPages();
        file.WriteHeader(false);
        TTreeCheck check(file, def);
        ASSERT_EQ(check.Run(), "");
        ASSERT_GE(check.Depth(), 3);

        TIndexSearch search(file, def, nullptr);
        // Besides checking the ordinals, this pass brings the interior pages into play in their
        // old state, so a stale copy kept anywhere would show up later.
        EXPECT_EQ(FirstWrongOrdinal(search, 2000, [](int i) { return i + 1; }), -1);
        // New keys in front change the counts (and by their splits the
        // children) of interior pages read before; the searches after the
        // flush go through those pages again once the cache lost them.
        for (int j = 0; j < 200; ++j)
            tree.InsertKey(NumberKey(2 * j + 1, kWideKey).data(), 3000 + j);
        // Once flushed, pages may leave the cache, and later searches have to get the new content
        // back from the file.
        file.FlushPages();
        file.WriteHeader(false);
        // The new keys are 1, 3, .. 399. Before key 2i there are i even keys and as many odd ones,
        // up to 200: key 10 has ordinal 5 + 1 + 5 = 11, and key 600 has 300 + 1 + 200 = 501.
        EXPECT_EQ(FirstWrongOrdinal(search, 2000, [](int i) { return i + 1 + std::min(i, 200); }), -1);
        file.Close();
    }
}

TEST(IndexFile, FullSlotFlushesOutsideATransactionAndGrowsInsideOne)
{
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "inside a transaction" : "outside");
        MemoryIndexFile mf;
        mf.table.transaction = transaction;
        uint8_t slot = mf.Define(300);
        TKeyDef def = RawKeyDef(slot, 300);
        TBTree tree(*mf.file, def);
        // 13 entries per leaf: enough keys for well over 7 pages, none flushed.
        int i = 0;
        // Stops as soon as the end offset shows seven pages behind the header, which is just as
        // many as the cache of one index holds.
        for (; mf.file->Header().EndOffset() < 4096 + 7 * 4096; ++i)
            tree.InsertKey(NumberKey(i, 300).data(), i + 1);
        EXPECT_EQ(mf.Size(), 0) << "nothing written yet";
        EXPECT_EQ(mf.file->CachedPageCount(slot), 7);
        // At 13 entries a leaf, 60 more keys need several new pages, so the full cache has to make
        // room.
        for (int k = 0; k < 60; ++k, ++i)
            tree.InsertKey(NumberKey(i, 300).data(), i + 1);
        if (transaction) {
            EXPECT_EQ(mf.Size(), 0) << "pages changed in a transaction wait for its end";
            // The cache grew from 7 pages by 64, since it may neither write the changed pages nor
            // lose them.
            EXPECT_EQ(mf.file->SlotCapacity(slot), 71);
            EXPECT_GT(mf.file->CachedPageCount(slot), 7);
        } else {
            EXPECT_GT(mf.Size(), 4096) << "room was made by a flush";
            EXPECT_EQ(mf.file->SlotCapacity(slot), 7);
            EXPECT_LE(mf.file->CachedPageCount(slot), 7);
        }
        // The transaction has to be over before the flush: only written pages can be dropped, and
        // only then can the cache go back to its normal size.
        mf.table.transaction = false;
        mf.Flush();
        mf.file->TrimPageCache(true);
        auto offsets = mf.file->CachedOffsets(slot);
        ASSERT_LE(offsets.size(), 7u);
        EXPECT_EQ(mf.file->SlotCapacity(slot), 7);
        if (transaction) {
            std::vector<int32_t> lowest;
            // Counts up from the first page: 4096, 8192 and so on to 28672.
            for (int32_t o = 4096; lowest.size() < 7; o += 4096)
                lowest.push_back(o);
            EXPECT_EQ(offsets, lowest) << "the seven lowest offsets stay";
        }
        TTreeCheck check(*mf.file, def);
        EXPECT_EQ(check.Run(), "");
    }
}

TEST(IndexFile, FlushWritesAdjacentPagesAndLeavesPinnedOnesModified)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    // The first page lands at 4096 and the second at 8192. Only the second is released, so it
    // alone may be written by the flush.
    TPagePin a = mf.file->AllocatePage(slot);
    TPagePin b = mf.file->AllocatePage(slot);
    a->SetType(ptRootLeaf);
    b->SetType(ptLeaf);
    b.Release();
    // The result tells whether anything was written, not whether everything was: page a is still
    // waiting.
    EXPECT_TRUE(mf.file->FlushPages());
    EXPECT_TRUE(a->Modified());
    EXPECT_EQ(mf.Size(), 8192 + 4096) << "page b written at 8192, page a still held";
    a.Release();
    EXPECT_TRUE(mf.file->FlushPages());
    EXPECT_FALSE(mf.file->FlushPages()) << "nothing left to write";
    EXPECT_EQ(mf.Raw(4096, 1)[0], ptRootLeaf);
}

TEST(IndexFile, FreedPageIsReusedAtTheSameOffset)
{
    // Encrypted, the free page's entry count is checked once deciphered.
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        MemoryIndexFile mf(encrypted);
        uint8_t slot = mf.Define(5);
        TPagePin a = mf.file->AllocatePage(slot);
        int32_t offset = a->Offset();
        // The page is freed while pinned; the pin is given up afterwards, as a pinned page would
        // be left out of the flush.
        mf.file->FreePage(slot, *a);
        a.Release();
        mf.Flush();
        // Makes the allocation below read the free page back from the file instead of finding it
        // in the cache.
        mf.file->DiscardPages(true);
        int32_t end = mf.file->Header().EndOffset();
        TPagePin again = mf.file->AllocatePage(slot);
        EXPECT_EQ(again->Offset(), offset);
        EXPECT_EQ(mf.file->Header().EndOffset(), end);
        // The reused page was the only free one, so the list is empty again.
        EXPECT_EQ(mf.file->Header().FreeHead(slot), 0);
    }
}

TEST(IndexFile, AppendingStopsAtTheSizeLimit)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    // The next page would have to start at 2,000,003,072, past two thousand million bytes, and is
    // refused.
    mf.file->Header().SetEndOffset(488281 * 4096); // 1,999,998,976: one more page fits
    TPagePin last = mf.file->AllocatePage(slot);
    EXPECT_EQ(last->Offset(), 1999998976);
    EXPECT_EQ(CodeOf([&] { mf.file->AllocatePage(slot); }), err::TableFull);
    // The page is dropped, not flushed: writing it at its offset would stretch the file to nearly
    // two gigabytes.
    mf.file->DiscardPages(true);
}

TEST(IndexFile, DamagedPagesGiveIndexCorruption)
{
    // Leaves a flushed tree of a root and its leaves with nothing cached, so that the damage done
    // afterwards is what the next access reads.
    auto build = [](MemoryIndexFile &mf, uint8_t &slot, TKeyDef &def) {
        slot = mf.Define(5);
        def = RawKeyDef(slot, 5);
        TBTree tree(*mf.file, def);
        for (int i = 0; i < 2000; ++i)
            tree.InsertKey(NumberKey(i, 5).data(), i + 1);
        mf.Flush();
        mf.file->DiscardPages(true);
    };
    struct Case {
        const char *what;
        std::function<void(MemoryIndexFile &, int32_t root, int32_t child)> damage;
    };
    // An interior entry starts with its 5-byte key, so the first child offset is at 13 + 5 in the
    // root page. The two offsets outside the file are multiples of 4096, and 4100 lies inside it,
    // so each case breaks one rule only. 900 entries of 9 bytes would need 8100 bytes, about twice
    // a page.
    std::vector<Case> cases = {
        {"entry count beyond the page",
         [](MemoryIndexFile &mf, int32_t, int32_t child) { mf.PokeU16(child + 1, 900); }},
        {"child offset 0", [](MemoryIndexFile &mf, int32_t root, int32_t) { mf.PokeI32(root + 13 + 5, 0); }},
        {"child outside the file",
         [](MemoryIndexFile &mf, int32_t root, int32_t) { mf.PokeI32(root + 13 + 5, 1 << 30); }},
        {"child not on a page boundary",
         [](MemoryIndexFile &mf, int32_t root, int32_t) { mf.PokeI32(root + 13 + 5, 4100); }},
        {"child is the root", [](MemoryIndexFile &mf, int32_t root, int32_t) { mf.PokeI32(root + 13 + 5, root); }},
        {"root offset outside the file",
         [](MemoryIndexFile &mf, int32_t, int32_t) { mf.file->Header().SetRoot(1, 1 << 28); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryIndexFile mf;
        uint8_t slot;
        TKeyDef def;
        build(mf, slot, def);
        int32_t root = mf.file->Root(slot);
        // Read before the damage, which may overwrite this very field.
        int32_t child = GetI32(mf.Raw(root + 13 + 5, 4).data());
        c.damage(mf, root, child);
        TIndexSearch search(*mf.file, def, nullptr);
        TIndexPosition pos;
        // Key 1 is near the beginning, so the search goes through the first entry of the root, the
        // one that was damaged.
        EXPECT_EQ(CodeOf([&] { search.SeekKey(NumberKey(1, 5).data(), true, pos, 2000); }), err::IndexCorrupt);
        mf.file->DiscardPages(true);
        TBTree tree(*mf.file, def);
        // A key below all others takes the same path through the first child. The insert must
        // notice the damage on its way down.
        EXPECT_EQ(CodeOf([&] { tree.InsertKey(NumberKey(-5, 5).data(), 1); }), err::IndexCorrupt);
        mf.file->DiscardPages(true);
    }
}

TEST(IndexFile, LoopOfSiblingLinksGivesIndexCorruption)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree(*mf.file, def);
    for (int i = 0; i < 2000; ++i)
        tree.InsertKey(NumberKey(i, 5).data(), i + 1);
    mf.Flush();
    mf.file->DiscardPages(true);
    int32_t root = mf.file->Root(slot);
    int32_t a = GetI32(mf.Raw(root + 13 + 5, 4).data());
    // Interior entries of this index are 13 bytes apart, so the second child offset follows 13
    // bytes after the first.
    int32_t b = GetI32(mf.Raw(root + 13 + 13 + 5, 4).data());
    // Two leaves pointing at each other both ways: every back link agrees,
    // only the length of the walk shows the loop.
    mf.PokeI32(a + 3, b);
    // Byte 7 of b now leads forward to a, and byte 3 of a back to b. Together with the links they
    // already had, the two leaves form a closed ring.
    mf.PokeI32(b + 7, a);
    TIndexSearch search(*mf.file, def, nullptr);
    // Refusing every record makes the search walk on from leaf to leaf, which would never end here
    // without a bound on its length.
    search.Selected = [](int32_t) { return false; };
    TIndexPosition pos;
    EXPECT_EQ(CodeOf([&] { search.SeekKey(NumberKey(1, 5).data(), true, pos, 2000); }), err::IndexCorrupt);
}

TEST(IndexFile, FreeListPointingAtALivePageIsCorruption)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree(*mf.file, def);
    tree.InsertKey(NumberKey(1, 5).data(), 1);
    mf.Flush();
    mf.file->DiscardPages(true);
    // A free page is written without entries, and the root holds one. That difference is what
    // keeps the allocation from handing out a page still in use.
    mf.file->Header().SetFreeHead(slot, mf.file->Root(slot));
    EXPECT_EQ(CodeOf([&] { mf.file->AllocatePage(slot); }), err::IndexCorrupt);
}

TEST(IndexFile, EmptyIndexFileCutsBackToTheHeader)
{
    MemoryIndexFile mf;
    uint8_t slot = mf.Define(5);
    TKeyDef def = RawKeyDef(slot, 5);
    TBTree tree(*mf.file, def);
    for (int i = 0; i < 500; ++i)
        tree.InsertKey(NumberKey(i, 5).data(), i + 1);
    mf.file->SetRecordCount(500);
    mf.Flush();
    // Resets roots, free lists, record count and end offset, and empties the cache. The header
    // still has to be written, as the next line does.
    mf.file->EmptyIndexFile();
    mf.file->WriteHeader(false);
    EXPECT_EQ(mf.Size(), 4096);
    EXPECT_EQ(mf.file->Root(slot), 0);
    EXPECT_EQ(mf.file->Header().FreeHead(slot), 0);
    EXPECT_EQ(mf.file->RecordCount(), 0);
    EXPECT_EQ(mf.file->Header().EndOffset(), 4096);
    EXPECT_EQ(mf.file->CachedPageCount(slot), 0);
}

TEST(IndexFile, RecordCountMarksTheHeaderOnlyWhenItChanges)
{
    MemoryIndexFile mf;
    mf.file->WriteHeader(true);
    // The count is 0 already, and setting the same value must not cause a write of the header.
    mf.file->SetRecordCount(0);
    EXPECT_FALSE(mf.file->HeaderModified());
    mf.file->IncRecordCount();
    mf.file->IncRecordCount();
    mf.file->DecRecordCount();
    EXPECT_TRUE(mf.file->HeaderModified());
    EXPECT_EQ(mf.file->RecordCount(), 1);
    mf.file->WriteHeader(false);
    // The record count is kept in the header block at byte 3974.
    EXPECT_EQ(GetI32(mf.Raw(3974, 4).data()), 1);
    EXPECT_EQ(mf.Raw(3979, 1)[0], 1) << "a header written because it changed carries the mark";
    EXPECT_FALSE(mf.file->HeaderChanged());
    mf.PokeI32(0, 12345);
    EXPECT_TRUE(mf.file->HeaderChanged());
    // HeaderChanged does more than compare: afterwards the header in memory has the counter found
    // on the disk.
    EXPECT_EQ(mf.file->Header().ChangeCounter(), 12345);
}

// Offers three fields to index: number 1 a string of 20, number 2 an integer, number 3 a blob,
// which no index accepts.
struct Descriptors : testing::Test {
    MemoryIndexFile mf;
    std::vector<TFieldDef> fields;
    Descriptors()
    {
        for (uint8_t type : {ft::String, ft::Integer, ft::Blob}) {
            TFieldDef d;
            d.FieldNumber = uint16_t(fields.size() + 1);
            d.FieldType = type;
            d.Size = type == ft::String ? 20 : 0;
            d.PhysicalLength = PhysicalLengthOf(type, d.Size);
            fields.push_back(d);
        }
    }
    // By default a non-unique index on the integer field, with a key of 5 bytes.
    TIndexDefinition Def(const std::string &name, std::vector<uint16_t> numbers = {2})
    {
        TIndexDefinition d;
        d.Name = name;
        d.FieldNumbers = std::move(numbers);
        d.KeyLength = 5;
        d.Unique = false;
        return d;
    }
};

TEST_F(Descriptors, PrimaryIndex)
{
    // Both refused definitions must leave the file as it was, or the valid one below would find a
    // primary index already there. The second has 17 fields, one more than allowed.
    EXPECT_EQ(CodeOf([&] { mf.file->DefinePrimaryIndex(Def("", {3}), fields); }), err::InvalidIndexFieldType);
    EXPECT_EQ(CodeOf([&] { mf.file->DefinePrimaryIndex(Def("", std::vector<uint16_t>(17, 1)), fields); }),
              err::IndexLimits);
    // The primary index is stored without a name and as unique, although the definition gives a
    // name and asks for non-unique.
    mf.file->DefinePrimaryIndex(Def("ignored", {1}), fields);
    TIndexDescriptor d = mf.file->Descriptor(0);
    EXPECT_EQ(d.Name, "");
    EXPECT_TRUE(d.Unique);
    EXPECT_EQ(d.FieldCount, 1);
    EXPECT_EQ(CodeOf([&] { mf.file->DefinePrimaryIndex(Def("", {1}), fields); }), err::PrimaryIndexExists);

    MemoryIndexFile none;
    // An empty field list is accepted and is recorded in the header as having no primary index.
    none.file->DefinePrimaryIndex(Def("", {}), fields);
    EXPECT_TRUE(none.file->Header().NoPrimaryIndex());
}

TEST_F(Descriptors, SecondaryIndexNamesAndLimits)
{
    struct Case {
        std::string name;
        std::vector<uint16_t> fields;
        uint16_t code;
    };
    mf.file->AddSecondaryIndex(Def("ByNumber"), fields);
    // Names are trimmed and compared without regard to case, so " bynumber " is the index defined
    // above. The last case, with code 0, is accepted and becomes the second index.
    for (const Case &c : {Case{"  ", {2}, err::IndexNameMissing}, Case{"1st", {2}, err::InvalidIndexName},
                          Case{" bynumber ", {2}, err::IndexExists}, Case{"ByBlob", {3}, err::InvalidIndexFieldType},
                          Case{"\x81Name", {2}, 0}}) {
        EXPECT_EQ(CodeOf([&] { mf.file->AddSecondaryIndex(Def(c.name, c.fields), fields); }), c.code) << c.name;
    }
    EXPECT_EQ(mf.file->SecondaryCount(), 2);
    // Fills the file up to 30 secondary indexes, the most it takes, since the next slot belongs to
    // the status index.
    for (int i = 3; i <= 30; ++i)
        mf.file->AddSecondaryIndex(Def("I" + std::to_string(i)), fields);
    EXPECT_EQ(CodeOf([&] { mf.file->AddSecondaryIndex(Def("OneTooMany"), fields); }), err::IndexLimits);
    EXPECT_EQ(mf.file->Descriptor(kStatusIndexSlot).Name, "Sys Deleted") << "slot 31 untouched";
}

TEST_F(Descriptors, DeletedSecondaryLeavesItsFreePagesToTheNextIndexInItsSlot)
{
    uint8_t a = mf.file->AddSecondaryIndex(Def("A"), fields);
    uint8_t b = mf.file->AddSecondaryIndex(Def("B"), fields);
    TKeyDef defA = RawKeyDef(a, 5, false), defB = RawKeyDef(b, 5, false);
    TBTree treeA(*mf.file, defA), treeB(*mf.file, defB);
    // Inserting into both trees in turn mixes their pages in the file, so B's pages lie among
    // those that A gives back.
    for (int i = 0; i < 1500; ++i) {
        treeA.InsertKey(NumberKey(i, 5).data(), i + 1);
        treeB.InsertKey(NumberKey(i, 5).data(), i + 1);
    }
    // The tree has to be freed before its index is deleted: this puts the pages on the slot's free
    // list, and the list is what the next index inherits.
    treeA.FreeTree();
    int32_t freedHead = mf.file->Header().FreeHead(a);
    ASSERT_NE(freedHead, 0);
    mf.file->DeleteIndex(a);
    EXPECT_EQ(mf.file->SecondaryCount(), 1);
    EXPECT_EQ(mf.file->Descriptor(1).Name, "B") << "later slots move down";
    EXPECT_EQ(mf.file->Descriptor(2).Name, "A") << "the removed descriptor is kept above n";
    // defB and treeB still name slot 2, which is no longer B's. Going on with B takes a key
    // definition for slot 1.
    TKeyDef movedB = RawKeyDef(1, 5, false);
    TTreeCheck check(*mf.file, movedB);
    std::vector<TLeafEntry> entries;
    EXPECT_EQ(check.Run(&entries), "");
    EXPECT_EQ(entries.size(), 1500u);

    int32_t end = mf.file->Header().EndOffset();
    uint8_t c = mf.file->AddSecondaryIndex(Def("C"), fields);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(mf.file->Header().FreeHead(c), freedHead);
    EXPECT_EQ(mf.file->Root(c), 0);
    TKeyDef defC = RawKeyDef(c, 5, false);
    TBTree treeC(*mf.file, defC);
    // 1000 keys need fewer pages than the 1500 that A held, so the file has no reason to grow.
    for (int i = 0; i < 1000; ++i)
        treeC.InsertKey(NumberKey(i, 5).data(), i + 1);
    EXPECT_EQ(mf.file->Header().EndOffset(), end) << "the inherited pages were used";
    mf.file->ReplaceIndexNameAndFields(c, "Renamed", std::vector<uint16_t>{1});
    EXPECT_EQ(mf.file->Descriptor(c).Name, "Renamed");
    EXPECT_EQ(mf.file->Descriptor(c).FieldNumbers[0], 1);
}

TEST(IndexFile, PagesTheDiskRefusedAreWrittenByTheNextFlush)
{
    TempDir dir;
    FakeIndexTable table;
    TIndexFile file(&table);
    file.SetFileName(dir.File("T.IDX"));
    file.CreateFile();
    TKeyDef def = TKeyDef::StatusIndex();
    TBTree tree(file, def);
    for (int n = 1; n <= 1500; ++n)
        tree.InsertKey(NumberKey(n, 5).data(), n);
    file.FlushPages();
    file.WriteHeader(false);
    const int64_t size = file.FileSize();

    // Inside a transaction nothing is written early, so every page the next
    // keys touch or add waits for the capped flush.
    table.transaction = true;
    for (int n = 1501; n <= 3000; ++n)
        tree.InsertKey(NumberKey(n, 5).data(), n);
    table.transaction = false;
    {
        // The cap lets the file grow by one and a half blocks, so the flush fails part of the way,
        // with some pages written and others not. It ends with this scope.
        cachetest::TFileSizeCap cap(size + kIndexBlockSize * 3 / 2);
        EXPECT_EQ(CodeOf([&] { file.FlushPages(); }), err::WriteError);
    }
    // Pages the failed flush did not write must still be marked as modified, or this call would
    // pass them over and their keys would be lost.
    EXPECT_TRUE(file.FlushPages());
    file.WriteHeader(false);
    file.Close();

    TIndexFile again(&table);
    again.SetFileName(dir.File("T.IDX"));
    again.Open();
    TBTree back(again, def);
    // Looks up every key through a fresh file object, so that a page that never reached the disk
    // cannot be covered up by the old cache.
    for (int n = 1; n <= 3000; ++n)
        ASSERT_TRUE(back.FindExactKey(NumberKey(n, 5).data())) << n;
}

} // namespace
} // namespace tabula
