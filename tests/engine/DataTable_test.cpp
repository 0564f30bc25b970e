// The open table's files: what create writes and when, the rebuilt index
// file, cleanup after a refused or failed create or open, buffers written at
// the last close, change detection between sessions, and transactions.

#include "engine/DataTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "TempDir.h"
#include "engine/DataSession.h"
#include "engine/DataTableFixture.h"
#include "os/LittleEndian.h"
#include "storage/FileList.h"

using namespace tabula;
using tabletest::CodeOf;
using tabletest::DictionaryDefinition;

namespace {

// The tests drive a TDataDirectory over a real temporary directory and compare what the open table
// holds in memory with what its files hold. The fixture opens the directory, Create leaves a
// closed, empty table behind, and Open adds a user that CloseTable takes away again. File bytes,
// file sizes and lock probes are read without going through the engine, so a test can tell a
// buffered change from a written one.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The active record count as the .IDX on disk holds it.
int32_t RecordCountOnDisk(const std::string &idx)
{
    std::vector<uint8_t> b = FileBytes(idx);
    // A file shorter than 4096 bytes gives -1, which matches none of the expected counts, so a
    // missing or half-written index fails the comparison instead of being read out of bounds.
    return b.size() >= 4096 ? GetI32(b.data() + 3974) : -1;
}

class DataTableTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = session_.OpenDirectory("Dict", temp_.Path()); }

    void Create(const TTableCreateDefinition &def, const std::string &name = "Dict")
    {
        TDataTable *t = nullptr;
        // CreateTable hands the table back open and its contents are written only at the close, so
        // the helper closes it at once to leave a finished table on disk.
        ASSERT_EQ(dir_->CreateTable(name, def, false, false, t), 0);
        ASSERT_EQ(dir_->CloseTable(t, false), 0);
    }

    TDataTable *Open(bool exclusive, bool shareExclusive = false, TDataDirectory *dir = nullptr)
    {
        TTableOpenOptions o;
        o.Exclusive = exclusive;
        o.ShareExclusive = shareExclusive;
        TDataTable *t = nullptr;
        // ASSERT_EQ needs a void function, so a failed open is only recorded here and the caller
        // may get a null pointer.
        EXPECT_EQ((dir ? dir : dir_)->OpenTable("Dict", o, t), 0);
        return t;
    }

    std::string Path(const char *file) const { return temp_.File(file); }

    // Members are destroyed in reverse order, so temp_ outlives session_ and the session ends
    // before the temporary directory object does. dir_ is only borrowed from the session.
    TempDir temp_;
    TDataSession session_;
    TDataDirectory *dir_ = nullptr;
};

} // namespace

TEST_F(DataTableTest, ANewTableReachesTheDiskWhenItsCreatorClosesIt)
{
    TDataTable *t = nullptr;
    ASSERT_EQ(dir_->CreateTable("Dict", DictionaryDefinition(), false, false, t), 0);
    EXPECT_TRUE(t->Exclusive());
    EXPECT_EQ(t->DataFileName(), Path("Dict.DAT"));
    // Create has made the file but written nothing to it yet; the sizes below appear only after
    // the close.
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.DAT")), 0u);
    ASSERT_EQ(dir_->CloseTable(t, false), 0);
    EXPECT_EQ(dir_->TableCount(), 0u);

    // With two fields and no records this is 127 + 1536 = 1663 bytes.
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.DAT")), 127u + 2 * 768u);
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.IDX")), 4096u);
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.BLB")), 512u);

    t = Open(false);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->IndexRebuilt());
    EXPECT_FALSE(t->ReadOnly());
    EXPECT_TRUE(t->HasBlobFields());
    EXPECT_TRUE(t->BlobFile().IsOpen());
    EXPECT_EQ(t->DataFile().FieldCount(), 2);
    EXPECT_EQ(t->IndexFile().Descriptor(0).FieldCount, 1);
    EXPECT_FALSE(t->KeepsInsertionOrder());
    dir_->CloseTable(t, false);
}

TEST_F(DataTableTest, ATableWithoutBlobFieldsHasNoBlobFile)
{
    Create(DictionaryDefinition(true));
    ASSERT_TRUE(std::filesystem::exists(Path("Dict.BLB")));
    // Made again over the old one: the old BLOB file must not stay behind.
    Create(DictionaryDefinition(false));
    EXPECT_FALSE(std::filesystem::exists(Path("Dict.BLB")));
    TDataTable *t = Open(false);
    EXPECT_FALSE(t->HasBlobFields());
    EXPECT_FALSE(t->BlobFile().IsOpen());
    // A write step must not bring the BLOB file into being for a table without BLOB fields.
    t->BeginWrite();
    EXPECT_FALSE(std::filesystem::exists(Path("Dict.BLB")));
    t->EndWrite();
    dir_->CloseTable(t, false);
}

TEST_F(DataTableTest, ALostIndexFileIsMadeAnewWithOnlyTheDeletedRecordIndex)
{
    TTableCreateDefinition def = DictionaryDefinition();
    TIndexDefinition secondary;
    secondary.Name = "ByWord";
    secondary.FieldNumbers = {1};
    secondary.Unique = false;
    secondary.KeyLength = uint16_t(def.PrimaryIndex.KeyLength + 4);
    def.SecondaryIndexes.push_back(secondary);
    Create(def);
    // The table is closed at this point, so the next open meets a data file and a BLOB file
    // without their index.
    std::filesystem::remove(Path("Dict.IDX"));

    TDataTable *t = Open(false);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IndexRebuilt());
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.IDX")), 4096u);
    // The index definitions lived only in the lost file: slot 0 comes back with key length 0 and
    // ByWord is gone, leaving just the status index.
    const TIndexDescriptor status = t->IndexFile().Descriptor(kStatusIndexSlot);
    EXPECT_EQ(status.Name, "Sys Deleted");
    EXPECT_EQ(status.KeyLength, 5);
    EXPECT_EQ(t->IndexFile().SecondaryCount(), 0);
    EXPECT_EQ(t->IndexFile().Descriptor(0).KeyLength, 0);
    // No primary key any more: records stay in record-number order.
    EXPECT_TRUE(t->KeepsInsertionOrder());
    dir_->CloseTable(t, false);

    // IndexRebuilt tells about the open that did the rebuilding; this one finds a valid index file
    // and reports false.
    t = Open(false);
    EXPECT_FALSE(t->IndexRebuilt());
    dir_->CloseTable(t, false);
}

TEST_F(DataTableTest, ARefusedIndexDefinitionLeavesNoFilesBehind)
{
    auto blobPrimary = [] {
        TTableCreateDefinition d = DictionaryDefinition();
        // Field 2 is the Description BLOB, which cannot be a key.
        d.PrimaryIndex.FieldNumbers = {2};
        return d;
    };
    // Builds one non-unique index on Word for each name, so the names are the only thing that
    // differs between these cases.
    auto secondaryNamed = [](std::vector<std::string> names) {
        TTableCreateDefinition d = DictionaryDefinition();
        for (const std::string &n : names) {
            TIndexDefinition s;
            s.Name = n;
            s.FieldNumbers = {1};
            s.Unique = false;
            s.KeyLength = uint16_t(d.PrimaryIndex.KeyLength + 4);
            d.SecondaryIndexes.push_back(s);
        }
        return d;
    };
    struct Case {
        const char *what;
        TTableCreateDefinition def;
        uint16_t code;
    } cases[] = {
        {"primary on a BLOB", blobPrimary(), 12292},
        {"name without a letter", secondaryNamed({"1st"}), 10022},
        {"empty name", secondaryNamed({"  "}), 10010},
        {"same name twice", secondaryNamed({"ByWord", " byword "}), 10027},
    };
    // Names are compared trimmed and without regard to case: two blanks count as empty, and "
    // byword " collides with "ByWord". All cases share one directory, so each starts from the
    // emptiness the one before it had to leave.
    for (const Case &c : cases) {
        TDataTable *t = nullptr;
        EXPECT_EQ(CodeOf([&] { dir_->CreateTable("Dict", c.def, false, false, t); }), c.code) << c.what;
        EXPECT_EQ(dir_->TableCount(), 0u) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(temp_.Path())) << c.what;
    }
}

TEST_F(DataTableTest, AFailedOpenClosesWhatItOpened)
{
    Create(DictionaryDefinition());
    // A created .BLB has 512 bytes. The other two files stay whole, so it is the BLOB file that
    // makes the open fail.
    std::filesystem::resize_file(Path("Dict.BLB"), 100); // a header cut short
    TDataTable *t = nullptr;
    EXPECT_NE(CodeOf([&] { dir_->OpenTable("Dict", {}, t); }), 0);
    EXPECT_EQ(dir_->TableCount(), 0u);
    // Nothing of the table is still open: the files can go.
    EXPECT_EQ(dir_->DeleteTable("Dict", false), 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp_.Path()));
}

TEST_F(DataTableTest, OnlyTheLastCloseOfAnExclusiveTableWritesItsBuffers)
{
    Create(DictionaryDefinition());
    TDataTable *first = Open(true);
    // ShareExclusive lets a second open join the exclusive table, giving the same object two
    // users.
    TDataTable *clone = Open(true, true);
    ASSERT_EQ(first, clone);
    // The count of 7 need not agree with the single record added below; the two changes just mark
    // the index and data buffers separately.
    first->IndexFile().SetRecordCount(7);
    TRecord *r = first->DataFile().AllocateRecord(nullptr);
    ASSERT_NE(r, nullptr);
    r->SetRecordID(first->DataFile().NextRecordID());
    // The new record gets its own ID and the modified mark, so that the last close has a record to
    // write and the data file grows by one record length.
    r->SetModified(true);
    first->DataFile().ReleaseRecord(r);
    const uintmax_t empty = 127u + 2 * 768u;
    const uintmax_t recordLength = first->DataFile().RecordLength();

    // This close only takes a user away: the disk still shows a count of 0 and 1663 bytes, and
    // both changes arrive with the next close.
    dir_->CloseTable(clone, false);
    EXPECT_EQ(RecordCountOnDisk(Path("Dict.IDX")), 0);
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.DAT")), empty);
    dir_->CloseTable(first, false);
    EXPECT_EQ(RecordCountOnDisk(Path("Dict.IDX")), 7);
    EXPECT_EQ(std::filesystem::file_size(Path("Dict.DAT")), empty + recordLength);
}

TEST_F(DataTableTest, ASessionEndingUnderAnOpenExclusiveTableKeepsItsChanges)
{
    Create(DictionaryDefinition());
    {
        // The table is never closed here. The session's destructor at the end of the block has to
        // write the count of 3.
        auto session = std::make_unique<TDataSession>();
        TDataDirectory *dir = session->OpenDirectory("Dict", temp_.Path());
        TDataTable *t = Open(true, false, dir);
        t->IndexFile().SetRecordCount(3);
    }
    EXPECT_EQ(RecordCountOnDisk(Path("Dict.IDX")), 3);
}

TEST_F(DataTableTest, AnotherSessionsWriteIsSeenAtTheNextLock)
{
    Create(DictionaryDefinition());
    // A second session gets its own table object with its own buffers, so the reader can learn of
    // the write only through the files.
    TDataSession other;
    TDataTable *writer = Open(false, false, other.OpenDirectory("Dict", temp_.Path()));
    TDataTable *reader = Open(false);
    ASSERT_NE(writer, reader);

    // False means nothing has changed since this object last looked, which sets the baseline for
    // the true expected after the write.
    EXPECT_FALSE(reader->BeginRead());
    reader->EndRead();

    EXPECT_FALSE(writer->BeginWrite());
    writer->IndexFile().IncRecordCount();
    // The buffers are flushed before EndWrite, so the new count is in the file before the write
    // lock goes and the reader can take its own.
    writer->FlushBuffers(false, true, true);
    writer->EndWrite();

    // The first lock after the write reports the change and loads the count of 1; the second
    // returns false because the change has already been taken in.
    EXPECT_TRUE(reader->BeginRead());
    EXPECT_EQ(reader->IndexFile().RecordCount(), 1);
    reader->EndRead();
    EXPECT_FALSE(reader->BeginRead());
    reader->EndRead();
    dir_->CloseTable(reader, false);
}

TEST_F(DataTableTest, TransactionsHoldTheirChangesUntilCommitAndDropThemOnRollback)
{
    Create(DictionaryDefinition());
    TDataTable *t = Open(false);
    dir_->StartTransaction();
    EXPECT_TRUE(dir_->InTransaction());
    // Starting a transaction locks tables that are already open, t among them. The probe opens the
    // file anew, so it sees this process's own lock as another user would.
    EXPECT_TRUE(t->TransactionLockHeld());
    EXPECT_TRUE(tabletest::ProbeLock(Path("Dict.DAT"), 0x7FFFFFFF, 1).Found);

    t->IndexFile().SetRecordCount(5);
    // Inside a transaction even an explicit flush is held back, so the disk still shows 0.
    t->FlushBuffers(true, true, true);
    EXPECT_EQ(RecordCountOnDisk(Path("Dict.IDX")), 0);
    dir_->RollbackTransaction();
    EXPECT_FALSE(t->TransactionLockHeld());
    EXPECT_FALSE(tabletest::HasEngineLock(Path("Dict.DAT")));
    // Rollback discards the 5 in memory too, not just the pending writes.
    EXPECT_EQ(t->IndexFile().RecordCount(), 0);

    dir_->StartTransaction();
    t->IndexFile().SetRecordCount(9);
    // A record unlocked inside the transaction stays locked until its end.
    t->LockRecord(4);
    t->EndRead();
    t->UnlockRecord(4);
    EXPECT_TRUE(t->HoldsRecordLock(4));
    dir_->CommitTransaction();
    // Commit writes the 9 and then nothing may stay locked: neither the record nor any engine
    // range in the data or index file.
    EXPECT_EQ(RecordCountOnDisk(Path("Dict.IDX")), 9);
    EXPECT_FALSE(t->HoldsRecordLock(4));
    EXPECT_FALSE(tabletest::HasEngineLock(Path("Dict.DAT")));
    EXPECT_FALSE(tabletest::HasEngineLock(Path("Dict.IDX")));

    // The last user leaving inside a transaction keeps the entry until it ends.
    dir_->StartTransaction();
    EXPECT_EQ(dir_->CloseTable(t, false), 0);
    // The closed table is still listed so that the commit can finish it; t must not be used once
    // the entry is gone.
    EXPECT_EQ(dir_->TableCount(), 1u);
    dir_->CommitTransaction();
    EXPECT_EQ(dir_->TableCount(), 0u);
}
