// The open-table registry: names, exclusive conflicts and clones, the
// in-memory directory, temporary names, and the directory list of a session.

#include "engine/DataDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "engine/DataTableFixture.h"
#include "storage/FileList.h"

using namespace tabula;
using tabletest::CodeOf;
using tabletest::DictionaryDefinition;

namespace {

// Gives each test a session with one directory opened on a fresh temporary folder. Create leaves a
// closed table on disk; tests that open tables through dir_ close them again themselves, because
// the open count decides what the directory allows.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = session_.OpenDirectory("Dict", temp_.Path()); }

    // Creates the table and closes it, as a creating cursor does.
    void Create(const std::string &name, bool withBlob = true)
    {
        TDataTable *t = nullptr;
        ASSERT_EQ(dir_->CreateTable(name, DictionaryDefinition(withBlob), false, false, t), 0);
        // Left open, the table would still count as in use, and a later exclusive open, rename or
        // delete would be refused with -11013.
        ASSERT_EQ(dir_->CloseTable(t, false), 0);
    }

    TTableOpenOptions Shared() const { return {}; }
    TTableOpenOptions Exclusive() const
    {
        TTableOpenOptions o;
        o.Exclusive = true;
        return o;
    }

    // Declared before the session and so destroyed after it: the folder is still there while the
    // session shuts down.
    TempDir temp_;
    TDataSession session_;
    TDataDirectory *dir_ = nullptr;
};

} // namespace

// Outer spaces go, an extension other than .dat is replaced, and one that is already .dat keeps
// its letter case. A dot in the folder part is no extension: "dir.x/Dict" gets .DAT added and is
// not cut at "dir".
TEST(TableNames, NormalisedToDatAndComparedTrimmedWithoutCase)
{
    struct Case {
        const char *given, *normal;
    } cases[] = {
        {"Dict", "Dict.DAT"},
        {"  dict.dat  ", "dict.dat"},
        {"Dict.txt", "Dict.DAT"},
        {"Dict.", "Dict.DAT"},
        {"a.DaT", "a.DaT"},
        {"dir.x/Dict", "dir.x/Dict.DAT"},
        {"C:\\data\\Dict", "C:\\data\\Dict.DAT"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NormalizeTableName(c.given), c.normal) << c.given;
    EXPECT_TRUE(SameTableName(" DICT.DAT ", "dict.dat"));
    EXPECT_FALSE(SameTableName("Dict.DAT", "Dicts.DAT"));
    EXPECT_EQ(TableFileName("dir.x/Dict.DAT", ".IDX"), "dir.x/Dict.IDX");
}

// Three spellings give the same table object with an open count of 3. Each close takes one off,
// and the entry leaves the registry only with the last. A fourth close finds no entry and returns
// -11010.
TEST_F(DataDirectoryTest, EverySpellingOfANameReachesOneEntry)
{
    Create("Dict");
    TDataTable *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(dir_->OpenTable("dict.dat", Shared(), a), 0);
    ASSERT_EQ(dir_->OpenTable("  Dict  ", Shared(), b), 0);
    ASSERT_EQ(dir_->OpenTable(" DICT.DAT ", Shared(), c), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->OpenCount(), 3);
    EXPECT_EQ(dir_->TableCount(), 1u);

    EXPECT_EQ(dir_->CloseTable(a, false), 0);
    EXPECT_EQ(dir_->CloseTable(a, false), 0);
    EXPECT_EQ(dir_->TableCount(), 1u);
    EXPECT_EQ(dir_->CloseTable(a, false), 0);
    EXPECT_EQ(dir_->TableCount(), 0u);
    EXPECT_EQ(dir_->CloseTable(a, false), -11010);
}

// While a table is open exclusively, any further plain open is refused with -11013, shared or
// exclusive, and the output pointer stays null. The refusals are returned as negative codes and
// not thrown.
TEST_F(DataDirectoryTest, ExclusiveOpenIsRefusedASecondTimeButSharedWithAClone)
{
    Create("Dict");
    TDataTable *first = nullptr, *second = nullptr, *clone = nullptr;
    ASSERT_EQ(dir_->OpenTable("Dict.DAT", Exclusive(), first), 0);
    EXPECT_EQ(dir_->OpenTable("Dict.DAT", Exclusive(), second), -11013);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(dir_->OpenTable("Dict.DAT", Shared(), second), -11013);

    TTableOpenOptions cloneOptions = Exclusive();
    // ShareExclusive lets a further exclusive opener join the existing entry: it gets the same
    // table object and raises the open count to 2.
    cloneOptions.ShareExclusive = true;
    ASSERT_EQ(dir_->OpenTable("Dict.DAT", cloneOptions, clone), 0);
    EXPECT_EQ(clone, first);
    EXPECT_EQ(first->OpenCount(), 2);

    // Open here: nothing may replace, delete or rename it.
    TDataTable *made = nullptr;
    EXPECT_EQ(dir_->CreateTable("Dict", DictionaryDefinition(), false, false, made), -11013);
    EXPECT_EQ(dir_->DeleteTable("Dict", false), -11013);
    EXPECT_EQ(dir_->RenameTable("Dict", "Words", false, false), -11013);

    EXPECT_EQ(dir_->CloseTable(clone, false), 0);
    EXPECT_EQ(dir_->CloseTable(first, false), 0);
    // Possible again only because both the clone and the first opener have closed.
    EXPECT_EQ(dir_->OpenTable("Dict.DAT", Exclusive(), second), 0);
    EXPECT_EQ(dir_->CloseTable(second, false), 0);
}

// The conflict also works the other way round: one shared opener is enough to refuse an exclusive
// one. The refused attempt leaves the entry usable, so the next shared open joins it.
TEST_F(DataDirectoryTest, ASharedTableRefusesAnExclusiveOpener)
{
    Create("Dict");
    TDataTable *shared = nullptr, *other = nullptr;
    ASSERT_EQ(dir_->OpenTable("Dict", Shared(), shared), 0);
    EXPECT_EQ(dir_->OpenTable("Dict", Exclusive(), other), -11013);
    EXPECT_EQ(dir_->OpenTable("Dict", Shared(), other), 0);
    EXPECT_EQ(other, shared);
    dir_->CloseTable(other, false);
    dir_->CloseTable(shared, false);
}

TEST_F(DataDirectoryTest, MemoryTablesLiveOnlyInTheMemoryFileRegistry)
{
    // The name "memory" with an empty path gives the directory without a disk folder.
    TDataDirectory *memory = session_.OpenDirectory("memory", "");
    EXPECT_TRUE(memory->IsMemory());
    EXPECT_TRUE(memory->DirectoryPath().empty());
    // The process id makes it unlikely that the name matches a file already in the current folder,
    // where the test checks that none was written.
    const std::string name = "MemOnly" + std::to_string(::getpid());

    TDataTable *t = nullptr;
    // Asked without the in-memory flag: the pseudo-directory has no disk.
    ASSERT_EQ(memory->CreateTable(name, DictionaryDefinition(), false, false, t), 0);
    EXPECT_TRUE(t->InMemory());
    ASSERT_EQ(memory->CloseTable(t, false), 0);

    EXPECT_TRUE(memory->HasTable(name, true));
    // The flag picks between in-memory and disk files. All three files of the table are found as
    // in-memory ones after the close, and the .DAT is not found as a disk file.
    EXPECT_NE(TFileList::Instance().Find(name + ".DAT", true), nullptr);
    EXPECT_NE(TFileList::Instance().Find(name + ".IDX", true), nullptr);
    EXPECT_NE(TFileList::Instance().Find(name + ".BLB", true), nullptr);
    EXPECT_EQ(TFileList::Instance().Find(name + ".DAT", false), nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / (name + ".DAT")));
    EXPECT_FALSE(dir_->HasTable(name, false));

    // The table outlives its last close: opening it again finds both fields.
    ASSERT_EQ(memory->OpenTable(name, Shared(), t), 0);
    EXPECT_EQ(t->DataFile().FieldCount(), 2);
    ASSERT_EQ(memory->CloseTable(t, false), 0);

    // Closing does not remove in-memory files, so without this delete they would stay in the
    // process-wide file list.
    ASSERT_EQ(memory->DeleteTable(name, true), 0);
    EXPECT_FALSE(memory->HasTable(name, true));
    EXPECT_EQ(TFileList::Instance().Find(name + ".DAT", true), nullptr);
    EXPECT_EQ(session_.ReleaseDirectory(memory), 0);
}

// The sign is dropped, at most five digits are kept and a counter from 0 is appended: 123456 gives
// "12345" and then "123450", while -42 gives "420". Each name already taken moves the counter on
// by one.
TEST_F(DataDirectoryTest, TemporaryNamesCountUpFromTheThreadId)
{
    EXPECT_EQ(dir_->TemporaryTableName(false, 123456), "123450.DAT");
    Create("123450");
    EXPECT_EQ(dir_->TemporaryTableName(false, 123456), "123451.DAT");
    EXPECT_EQ(dir_->TemporaryTableName(false, -42), "420.DAT");
    // A name only registered (not yet on disk) is taken as well.
    TDataTable *t = nullptr;
    ASSERT_EQ(dir_->CreateTable("123451", DictionaryDefinition(), false, false, t), 0);
    EXPECT_EQ(dir_->TemporaryTableName(false, 123456), "123452.DAT");
    dir_->CloseTable(t, false);
}

// "  " and ".DAT" both leave nothing in front of the extension, so creation is refused with a
// returned -11010 and nothing is registered.
TEST_F(DataDirectoryTest, EmptyNamesAndUnknownTablesAreRefused)
{
    TDataTable *t = nullptr;
    EXPECT_EQ(dir_->CreateTable("  ", DictionaryDefinition(), false, false, t), -11010);
    EXPECT_EQ(dir_->CreateTable(".DAT", DictionaryDefinition(), false, false, t), -11010);
    EXPECT_EQ(dir_->TableCount(), 0u);
    // For a missing table the error is thrown, so CodeOf sees the positive 11010. The failed open
    // must not leave an entry behind, hence the count of 0 afterwards.
    EXPECT_EQ(CodeOf([&] { dir_->OpenTable("Missing", Shared(), t); }), 11010);
    EXPECT_EQ(dir_->TableCount(), 0u);
    EXPECT_EQ(dir_->CloseTable(nullptr, false), -11010);
    EXPECT_FALSE(dir_->HasTable("Missing", false));
    EXPECT_EQ(CodeOf([&] { dir_->DeleteTable("Missing", false); }), 11010);
}

TEST_F(DataDirectoryTest, RenameMovesEveryFileAndBackupUsesTheBackupNames)
{
    Create("Dict");
    ASSERT_EQ(dir_->RenameTable("Dict", "Words", false, false), 0);
    for (const char *gone : {"Dict.DAT", "Dict.IDX", "Dict.BLB"})
        EXPECT_FALSE(std::filesystem::exists(temp_.File(gone))) << gone;
    for (const char *made : {"Words.DAT", "Words.IDX", "Words.BLB"})
        EXPECT_TRUE(std::filesystem::exists(temp_.File(made))) << made;
    EXPECT_TRUE(dir_->HasTable("words", false));

    // With the backup flag set the new name is not used: the files keep the base name "Words" and
    // change only their extensions. Under those the directory no longer sees a table of that name.
    ASSERT_EQ(dir_->RenameTable("Words", "ignored", true, false), 0);
    for (const char *made : {"Words.DBK", "Words.IBK", "Words.BBK"})
        EXPECT_TRUE(std::filesystem::exists(temp_.File(made))) << made;
    EXPECT_FALSE(dir_->HasTable("Words", false));

    // A table without BLOB fields has no .BLB to move.
    Create("Plain", false);
    EXPECT_FALSE(std::filesystem::exists(temp_.File("Plain.BLB")));
    // The rename and the delete must both succeed with only two files present; the absent .BLB is
    // no error.
    ASSERT_EQ(dir_->RenameTable("Plain", "Plain2", false, false), 0);
    EXPECT_TRUE(std::filesystem::exists(temp_.File("Plain2.IDX")));
    ASSERT_EQ(dir_->DeleteTable("Plain2", false), 0);
    EXPECT_FALSE(std::filesystem::exists(temp_.File("Plain2.DAT")));
    EXPECT_FALSE(std::filesystem::exists(temp_.File("Plain2.IDX")));
}

TEST_F(DataDirectoryTest, ARenameThatCannotFinishLeavesTheTableWhereItWas)
{
    Create("Dict");
    // Serves only to supply an index file that can be copied into the way.
    Create("Other");
    // Words.IDX is in the way: the rename of Dict.IDX is refused, so the
    // Dict.DAT already moved goes back.
    std::filesystem::copy_file(temp_.File("Other.IDX"), temp_.File("Words.IDX"));
    EXPECT_NE(CodeOf([&] { dir_->RenameTable("Dict", "Words", false, false); }), 0);
    EXPECT_TRUE(std::filesystem::exists(temp_.File("Dict.DAT")));
    EXPECT_FALSE(std::filesystem::exists(temp_.File("Words.DAT")));
    TDataTable *t = nullptr;
    // Opening the table shows more than the file names do: its files still belong together, and
    // the failed rename has not left it marked as in use.
    ASSERT_EQ(dir_->OpenTable("Dict", Shared(), t), 0);
    dir_->CloseTable(t, false);
}
