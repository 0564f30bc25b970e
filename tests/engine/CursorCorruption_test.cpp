// Damaged index files under a cursor: numbered engine errors, never a hang
// or a read outside the data.

#include <gtest/gtest.h>

#include <fstream>

#include "CursorTestSupport.h"
#include "TempDir.h"

using namespace cursortest;

namespace {

void PatchI32(const std::string &path, int64_t offset, int32_t value)
{
    uint8_t b[4];
    PutI32(b, value);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char *>(b), 4);
}

struct Leaves {
    int32_t first = 0, second = 0;
};

// A table of 200 words (three leaves under one root) and its first two leaves.
Leaves MakeTable(const TempDir &dir)
{
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    for (int i = 0; i < 200; ++i)
        Insert(c, "w" + std::to_string(1000 + i));
    c.Close();
    TDataCursor &again = env.Open("Dict");
    TIndexFile &idx = again.Table()->IndexFile();
    bool restart = false;
    TPagePin root = idx.GetRootPage(nullptr, 0, false, restart);
    EXPECT_TRUE(root && !root->IsLeaf());
    Leaves l;
    l.first = root->Ref(1);
    l.second = root->Ref(2);
    return l;
}

} // namespace

TEST(CursorCorruption, LeafChainInARingIsRefused)
{
    TempDir dir;
    const Leaves l = MakeTable(dir);
    PatchI32(dir.File("Dict.IDX"), l.second + 7, l.first); // second leaf's next -> first leaf
    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    EXPECT_EQ(CodeOf([&] {
                  std::vector<uint8_t> buf(c.RecordSize());
                  c.First();
                  for (int i = 0; i < 100000 && c.GetNext(buf.data()) == 0; ++i) {
                  }
              }),
              err::IndexCorrupt);
}

TEST(CursorCorruption, KeyNamingARecordBeyondTheFileIsRefused)
{
    TempDir dir;
    const Leaves l = MakeTable(dir);
    PatchI32(dir.File("Dict.IDX"), l.first + 13 + 52, 0x7FFFFFF0); // entry 1's record number
    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    EXPECT_EQ(CodeOf([&] { c.GetNext(buf.data()); }), err::IndexCorrupt);
    // The rest of the table stays readable.
    c.MoveToOrdinal(150);
    EXPECT_EQ(CurrentWord(c), "w1149");
}

TEST(CursorCorruption, ChildOffsetOutsideTheFileIsRefused)
{
    TempDir dir;
    MakeTable(dir);
    TTableEnv probe(dir.Path());
    const int32_t root = [&] {
        TDataCursor &c = probe.Open("Dict");
        const int32_t r = c.Table()->IndexFile().Root(0);
        c.Close();
        return r;
    }();
    PatchI32(dir.File("Dict.IDX"), root + 13 + 52, 0x40000000); // root entry 1's child
    TTableEnv env(dir.Path());
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { c.Open(); }), err::IndexCorrupt);
}
