#pragma once
// The auto-replace table as the main window sets it up, over a fresh
// directory: AutoComplete.DAT with ACShort (string 30, required) and ACLong
// (string 50), its primary unique index on ACShort, opened exclusively, with
// its data source and the handlers of BindAutoCompleteTable. The program's
// message boxes and exception handler are replaced by recorders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/AutoComplete.h"
#include "app/Translation.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaTable.h"
#include "os/CodePage.h"
#include "dataaccess/DataSource.h"
#include "widgets/AppEvents.h"
#include "widgets/MessageBox.h"

namespace actest {

// UTF-8 text as the table stores it, and back.
inline std::string Cp1251(const QString &text)
{
    auto r = tabula::Utf16ToCodePage(text.toStdU16String(), 1251);
    EXPECT_TRUE(r.Ok()) << text.toStdString();
    return r.Text;
}
inline QString FromCp1251(const std::string &bytes)
{
    return QString::fromStdU16String(tabula::CodePageToUtf16(bytes, 1251).Text16);
}

struct Shown {
    QString text, caption;
};

class AutoCompleteTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<tabula::TTabulaDatabase>();
        db->SetDatabaseName("Dict");
        db->SetDirectory(dir.Path() + "/");
        db->SetConnected(true);
        ta = std::make_unique<tabula::TTabulaTable>();
        ta->Name = "taAutoComlete";
        ta->SetDatabaseName("Dict");
        ta->SetTableName("AutoComplete.DAT");
        ta->SetExclusive(true);
        ta->AddField<platform::TStringField>("ACShort", 30).SetRequired(true);
        ta->AddField<platform::TStringField>("ACLong", 50);
        ta->IndexDefs().Add("", "ACShort", platform::ixPrimary | platform::ixUnique);
        ta->CreateTableFromDefs();
        ta->Open();
        ds = std::make_unique<platform::TDataSource>(ta.get());
        BindAutoCompleteTable(*ta, [this] {
            ++flushes;
            ta->FlushBuffers();
        });
        previousHook =
            platform::SetMessageBoxHook([this](const QString &text, const QString &caption, platform::TMessageIcon) {
                shown.push_back({text, caption});
            });
        events.OnException = [this](const std::exception &e) { handled.push_back(e.what()); };
    }
    void TearDown() override
    {
        platform::SetMessageBoxHook(std::move(previousHook));
        SetLanguage(liNative);
        ds.reset();
        ta.reset();
        db.reset();
    }

    void AddPair(const QString &abbreviation, const QString &longForm)
    {
        ta->Append();
        ta->FieldByName("ACShort").SetAsString(Cp1251(abbreviation));
        ta->FieldByName("ACLong").SetAsString(Cp1251(longForm));
        ta->Post();
    }
    // The rows of the dialog's grid, as the main window reads them.
    platform::TRowReader Rows()
    {
        return [this](int row, const platform::TField &field) { return ta->FieldTextAt(row + 1, field); };
    }
    QString Current(const char *field) const { return FromCp1251(ta->FieldByName(field).AsString()); }
    // The pairs in index order, "short=long".
    std::vector<QString> Pairs()
    {
        std::vector<QString> out;
        ta->First();
        while (!ta->Eof()) {
            out.push_back(Current("ACShort") + "=" + Current("ACLong"));
            ta->Next();
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<tabula::TTabulaDatabase> db;
    std::unique_ptr<tabula::TTabulaTable> ta;
    std::unique_ptr<platform::TDataSource> ds;
    platform::TAppEvents events;
    platform::TMessageBoxHook previousHook;
    std::vector<Shown> shown;
    std::vector<std::string> handled; // what reached the application's handler
    int flushes = 0;
};

} // namespace actest
