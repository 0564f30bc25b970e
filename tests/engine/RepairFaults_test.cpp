// A repair that the disk fails part way, or that the power cuts, never costs
// the table it was repairing: after every single failed write or sync and
// every power cut, what the next open finds is the damaged table byte for
// byte or the whole repaired one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "CursorTestSupport.h"
#include "engine/Maintenance.h"
#include "engine/RepairFiles.h"
#include "os/LittleEndian.h"
#include "support/FaultMatrix.h"

using namespace cursortest;

namespace {

namespace fs = std::filesystem;

constexpr int kWords = 12;

// Adding 100 keeps each number three digits long, word100 to word111, so the words sort in the
// order of i.
std::string WordAt(int i) { return "word" + std::to_string(100 + i); }
// Some descriptions span several blocks.
std::string DescriptionAt(int i) { return "about " + WordAt(i) + std::string(size_t(i * 97), char('a' + i)); }

// Raw bytes of the table's three files by extension, so that comparing two maps tells whether one
// of them changed.
std::map<std::string, std::string> MainFiles(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const char *ext : {".DAT", ".IDX", ".BLB"})
        files[ext] = FileBytes(dir + "/Dict" + ext);
    return files;
}

// Reads the whole table through the cursor, word to description. A description that can't be
// opened or sized stays an empty text, which then differs from the expected row instead of
// stopping the walk.
std::map<std::string, std::string> Contents(TDataCursor &c)
{
    std::map<std::string, std::string> rows;
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    while (c.GetNext(buf.data()) == 0) {
        std::string text;
        int64_t size = 0;
        if (c.OpenBlob(2, buf.data(), TBlobOpenMode::Read) == 0 && c.BlobSize(2, buf.data(), size) == 0) {
            text.resize(size_t(size));
            int64_t got = 0;
            c.ReadBlob(2, buf.data(), 0, size, reinterpret_cast<uint8_t *>(text.data()), got);
        }
        c.CloseBlob(2, buf.data());
        rows[WordOf(c, buf.data())] = text;
    }
    return rows;
}

TEST(RepairFaults, EveryFailedWriteOrSyncAndEveryPowerCutLeavesTheOldTableOrTheRepairedOne)
{
    std::map<std::string, std::string> all;
    for (int i = 0; i < kWords; ++i)
        all[WordAt(i)] = DescriptionAt(i);
    // Filled by setup and read by check, both of which hold it by reference, so check compares
    // with the files of the latest setup.
    std::map<std::string, std::string> damaged;

    // Each run starts from the same twelve rows with the same damage; the inner block ends the
    // session before the index file is changed from outside.
    const auto setup = [&](const std::string &dir) {
        {
            TTableEnv env(dir);
            CreateKept(env, DictParams());
            TDataCursor &c = env.Open("Dict");
            for (int i = 0; i < kWords; ++i) {
                std::vector<uint8_t> buf = NewRecord(c, WordAt(i));
                const std::string text = DescriptionAt(i);
                ASSERT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite), 0);
                ASSERT_EQ(
                    c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())),
                    0);
                c.InsertRecord(buf.data(), true);
            }
        }
        // The index's record count and first page lost.
        std::fstream idx(dir + "/Dict.IDX", std::ios::binary | std::ios::in | std::ios::out);
        // Puts 7 where the index header keeps its record count, though twelve records were
        // inserted.
        idx.seekp(3974);
        idx.write("\x07\0\0\0", 4);
        idx.seekp(4096);
        idx.write(std::string(4096, '\0').data(), 4096);
        idx.close();
        damaged = MainFiles(dir);
    };
    const auto repair = [](const std::string &dir) {
        TTableEnv env(dir);
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        c.SetExclusive(true);
        RepairTable(c, false);
    };
    int old = 0;
    int repaired = 0;
    const auto check = [&](const std::string &dir, const faultfs::TFaultCase &c) {
        // What every open does first.
        FinishInterruptedRepair(dir + "/Dict.DAT");
        for (const auto &e : fs::directory_iterator(dir))
            ASSERT_EQ(e.path().filename().string().find("~R"), std::string::npos) << e.path() << " left behind";
        // Equal bytes mean the repair never took effect, which is one of the two allowed outcomes.
        // Anything else has to pass as a complete repair below: a clean check and all twelve rows.
        if (MainFiles(dir) == damaged) {
            ++old;
            return;
        }
        TTableEnv env(dir);
        TDataCursor cursor(env.Directory());
        cursor.SetTableName("Dict");
        cursor.SetExclusive(true);
        EXPECT_EQ(CheckTable(cursor), 0) << "neither the old table nor a repaired one; " << c.Error;
        EXPECT_EQ(Contents(env.Open("Dict")), all);
        ++repaired;
    };
    faultfs::TFaultMatrixOptions options;
    options.TearSeeds = {1, 2};
    const faultfs::TFaultMatrixRun run = faultfs::RunFaultMatrix(setup, repair, check, options);
    EXPECT_GT(run.Writes, 0);
    // Both outcomes have to turn up; a repair that never replaced the table, or faults that never
    // stopped one, would otherwise pass unnoticed.
    EXPECT_GT(old, 0);
    EXPECT_GT(repaired, 0);
}

} // namespace
