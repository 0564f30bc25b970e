#pragma once
// The dictionary's two components as the window sets them up, over a fresh
// directory: a database component "Dict" naming the directory, and a table
// component on Dict.DAT with the persistent fields Word (string 50,
// required) and Description (BLOB), exclusive, with the primary unique index
// on Word added before creation. Plus small helpers: the engine code an
// action raises, the bytes of a file, text in windows-1251.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "EngineErrorCode.h"
#include "TempDir.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaSession.h"
#include "dataset/TabulaTable.h"
#include "errors/EngineError.h"
#include "os/CodePage.h"

namespace datasettest {

using testsupport::CodeOf;

template <class F>
std::string DatabaseErrorOf(F &&f)
{
    try {
        f();
    } catch (const platform::EDatabaseError &e) {
        return e.Message();
    }
    return {};
}

inline std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-8 source text as the dictionary stores it.
inline std::string Cp1251(const std::string &utf8)
{
    auto r = tabula::Utf8ToCodePage(utf8, 1251);
    EXPECT_TRUE(r.Ok()) << utf8;
    return r.Text;
}

// Adds the dictionary's persistent fields and settings to a table component.
inline void SetUpDictTable(tabula::TTabulaTable &t, const std::string &databaseName = "Dict")
{
    t.Name = "taDict";
    t.SetDatabaseName(databaseName);
    t.SetTableName("Dict.DAT");
    t.SetExclusive(true);
    t.AddField<platform::TStringField>("Word", 50).SetRequired(true);
    t.AddField<platform::TBlobField>("Description");
}

class DictTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<tabula::TTabulaDatabase>();
        db->SetDatabaseName("Dict");
        db->SetDirectory(dir.Path() + "/");
        db->SetConnected(true);
        table = std::make_unique<tabula::TTabulaTable>();
        SetUpDictTable(*table);
    }
    void TearDown() override
    {
        table.reset();
        db.reset();
        tabula::Sessions().DefaultSession().SetNoLanguageCodePage(1252);
    }

    void Create()
    {
        table->IndexDefs().Add("", "Word", platform::ixPrimary | platform::ixUnique);
        table->CreateTableFromDefs();
    }
    void CreateAndOpen()
    {
        Create();
        table->Open();
    }
    void AddWord(const std::string &word, const std::string &description = {})
    {
        table->Append();
        table->FieldByName("Word").SetAsString(word);
        if (!description.empty())
            table->FieldByName("Description").SetAsString(description);
        table->Post();
    }
    std::string CurrentWord() { return table->FieldByName("Word").AsString(); }
    std::string Path(const char *name) const { return dir.File(name); }

    TempDir dir;
    std::unique_ptr<tabula::TTabulaDatabase> db;
    std::unique_ptr<tabula::TTabulaTable> table;
};

} // namespace datasettest
