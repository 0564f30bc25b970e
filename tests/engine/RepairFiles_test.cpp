// What the next open does with what a killed repair left beside a table:
// copies without the marker are thrown away and the originals stay; with
// the marker the copies not yet renamed replace their originals and an old
// journal goes; while someone holds the table nothing is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "CursorTestSupport.h"
#include "TempDir.h"
#include "engine/RepairFiles.h"
#include "os/OsFile.h"

using namespace cursortest;

namespace {

namespace fs = std::filesystem;

void Write(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::string> Files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = FileBytes(e.path().string());
    return files;
}

class RepairFilesTest : public ::testing::Test {
protected:
    std::string Path(const std::string &name) const { return dir_.File(name); }
    void Originals()
    {
        Write(Path("Dict.DAT"), "old dat");
        Write(Path("Dict.IDX"), "old idx");
        Write(Path("Dict.BLB"), "old blb");
    }
    TempDir dir_;
};

TEST_F(RepairFilesTest, CopiesWithoutTheMarkerAreThrownAway)
{
    Originals();
    Write(Path("Dict~R.DAT"), "new dat");
    Write(Path("Dict~R.IDX"), "half a new idx");
    FinishInterruptedRepair(Path("Dict.DAT"));
    EXPECT_EQ(Files(dir_.Path()), (std::map<std::string, std::string>{
                                      {"Dict.BLB", "old blb"}, {"Dict.DAT", "old dat"}, {"Dict.IDX", "old idx"}}));
}

TEST_F(RepairFilesTest, WithTheMarkerTheRenamesAreFinishedAndTheOldJournalGoes)
{
    // Killed after the .BLB was renamed: the .IDX and .DAT copies remain.
    Originals();
    Write(Path("Dict.BLB"), "new blb");
    Write(Path("Dict~R.IDX"), "new idx");
    Write(Path("Dict~R.DAT"), "new dat");
    Write(Path("Dict.LOG"), "journal of the old files");
    Write(Path("Dict~R.SWP"), "");
    FinishInterruptedRepair(Path("Dict.DAT"));
    EXPECT_EQ(Files(dir_.Path()), (std::map<std::string, std::string>{
                                      {"Dict.BLB", "new blb"}, {"Dict.DAT", "new dat"}, {"Dict.IDX", "new idx"}}));

    // Every rename done, only the marker left.
    Write(Path("Dict~R.SWP"), "");
    FinishInterruptedRepair(Path("Dict.DAT"));
    EXPECT_FALSE(fs::exists(Path("Dict~R.SWP")));
}

TEST_F(RepairFilesTest, NothingIsTouchedWhileSomeoneHoldsTheTable)
{
    Originals();
    Write(Path("Dict~R.DAT"), "new dat");
    Write(Path("Dict~R.SWP"), "");
    const auto before = Files(dir_.Path());
    tabula::os::TOsFile holder;
    ASSERT_EQ(holder.OpenExisting(Path("Dict.DAT"), {}), 0);
    ASSERT_EQ(holder.TakeShareLock(false), 0);
    FinishInterruptedRepair(Path("Dict.DAT"));
    EXPECT_EQ(Files(dir_.Path()), before);
}

TEST_F(RepairFilesTest, OpeningTheTableFinishesAnInterruptedSwap)
{
    {
        TTableEnv env(dir_.Path());
        CreateKept(env, DictParams());
        Insert(env.Open("Dict"), "apple");
    }
    // The repaired copy holds apple; the original gets pear as well.
    fs::create_directory(Path("aside"));
    for (const char *ext : {".DAT", ".IDX", ".BLB"})
        fs::copy_file(Path(std::string("Dict") + ext), Path(std::string("aside/Dict") + ext));
    {
        TTableEnv env(dir_.Path());
        Insert(env.Open("Dict"), "pear");
    }
    for (const char *ext : {".DAT", ".IDX", ".BLB"})
        fs::rename(Path(std::string("aside/Dict") + ext), Path(std::string("Dict~R") + ext));
    Write(Path("Dict~R.SWP"), "");
    TTableEnv env(dir_.Path());
    EXPECT_EQ(Walk(env.Open("Dict")), std::vector<std::string>{"apple"});
    EXPECT_FALSE(fs::exists(Path("Dict~R.SWP")));
    EXPECT_FALSE(fs::exists(Path("Dict~R.DAT")));
}

} // namespace
