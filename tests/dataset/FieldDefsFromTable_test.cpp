// The fields a table component makes of definitions it did not write: a
// repeated name is numbered, a hidden definition and one of a type the
// framework has no kind for get no field, and every field still reads and
// writes its own column, the index naming it by its new name.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DictFixture.h"
#include "storage/FieldDefs.h"

using namespace datasettest;
using namespace platform;

namespace {

void PokeBytes(const std::string &path, size_t offset, const std::string &bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

size_t DefinitionAt(int fieldNumber)
{
    return tabula::kFieldDefsOffset + size_t(fieldNumber - 1) * tabula::kFieldDefSize;
}

class FieldDefsFromTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<tabula::TTabulaDatabase>();
        db->SetDatabaseName("Defs");
        db->SetDirectory(dir.Path() + "/");
        db->SetConnected(true);
    }
    std::unique_ptr<tabula::TTabulaTable> NewTable()
    {
        auto t = std::make_unique<tabula::TTabulaTable>();
        t->SetDatabaseName("Defs");
        t->SetTableName("T.DAT");
        t->SetExclusive(true);
        return t;
    }

    TempDir dir;
    std::unique_ptr<tabula::TTabulaDatabase> db;
};

TEST_F(FieldDefsFromTableTest, RepeatedNamesAreNumberedAndHiddenDefinitionsSkipped)
{
    const std::vector<std::string> made = {"A", "B", "C", "D", "E", "F", "G"};
    {
        auto t = NewTable();
        for (const std::string &name : made)
            t->FieldDefs().Add(name, ftString, name == "G" ? 9 : 5);
        t->IndexDefs().Add("", "F", ixPrimary | ixUnique);
        t->CreateTableFromDefs();
        t->Open();
        for (const char *row : {"1", "2"}) {
            t->Append();
            for (const std::string name : {"A", "B", "C", "D", "E", "F"})
                t->FieldByName(name).SetAsString(name + row);
            t->Post();
        }
        t->Close();
    }
    // As another writer might have left them: four definitions named A
    // (one of them a), E flagged hidden, G of type 14, which has no kind.
    const std::string dat = dir.File("T.DAT");
    for (int field : {2, 3, 6})
        PokeBytes(dat, DefinitionAt(field) + tabula::fdo::Name,
                  std::string("\x01"
                              "A",
                              2));
    PokeBytes(dat, DefinitionAt(4) + tabula::fdo::Name,
              std::string("\x01"
                          "a",
                          2));
    PokeBytes(dat, DefinitionAt(5) + tabula::fdo::Hidden, "\x01");
    PokeBytes(dat, DefinitionAt(7) + tabula::fdo::FieldType, "\x0E");

    auto t = NewTable();
    t->Open();
    struct Shown {
        std::string name;
        std::string firstRow;
    };
    // "a" is taken by "A" and, case aside, so are "a_1" and "a_2".
    const std::vector<Shown> shown = {{"A", "A1"}, {"A_1", "B1"}, {"A_2", "C1"}, {"a_3", "D1"}, {"A_4", "F1"}};
    ASSERT_EQ(t->FieldDefs().Count(), int(shown.size()));
    ASSERT_EQ(t->Fields().Count(), int(shown.size()));
    t->First();
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(t->FieldDefs()[int(i)].Name, shown[i].name);
        EXPECT_EQ(t->FieldByName(shown[i].name).AsString(), shown[i].firstRow) << shown[i].name;
    }
    ASSERT_EQ(t->IndexDefs().Count(), 1);
    EXPECT_EQ(t->IndexDefs()[0].Fields, "A_4");

    // The key field under its new name finds and writes its own column.
    EXPECT_TRUE(t->FindByKey({TVariant{std::string("F2")}}));
    EXPECT_EQ(t->FieldByName("A_2").AsString(), "C2");
    t->Append();
    t->FieldByName("A_4").SetAsString("F3");
    t->FieldByName("a_3").SetAsString("D3");
    t->Post();
    EXPECT_TRUE(t->Locate("A_4", TVariant{std::string("F3")}, {}));
    EXPECT_EQ(t->FieldByName("a_3").AsString(), "D3");
    EXPECT_TRUE(t->FieldByName("A").IsNull());
    EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(FieldDefsFromTableTest, VarBytesValueMustFitBesideItsLength)
{
    {
        auto t = NewTable();
        t->FieldDefs().Add("K", ftString, 5);
        t->FieldDefs().Add("vb", ftVarBytes, 8);
        t->IndexDefs().Add("", "K", ixPrimary | ixUnique);
        t->CreateTableFromDefs();
    }
    auto t = NewTable();
    t->Open();
    t->Append();
    t->FieldByName("K").SetAsString("k");
    TField &vb = t->FieldByName("vb");
    for (const char *tooLong : {"1234567", "12345678"})
        EXPECT_EQ(DatabaseErrorOf([&] { vb.SetAsString(tooLong); }), "Field 'vb': the value has " +
                                                                         std::to_string(std::string(tooLong).size()) +
                                                                         " bytes, the field holds 6");
    vb.SetAsString("123456");
    t->Post();
    t->Close();

    // A stored length beyond the slot (a damaged record) reads as what the
    // slot holds, with no bytes made up after it.
    const std::string dat = dir.File("T.DAT");
    const size_t record = tabula::kFieldDefsOffset + 2 * tabula::kFieldDefSize;
    const size_t vbValue = record + 9 + 7 + 1; // header, K's slot, vb's null flag
    ASSERT_EQ(FileBytes(dat).substr(vbValue, 8), std::string("\x06\x00"
                                                             "123456",
                                                             8));
    PokeBytes(dat, vbValue, std::string("\x08\x00", 2));
    t->Open();
    t->First();
    EXPECT_EQ(t->FieldByName("vb").AsString(), "123456");
}

} // namespace
