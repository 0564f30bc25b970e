#pragma once
// The search indexes over a fresh directory reached through a database
// component named "Dict", as the window has it; text in windows-1251.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "dataset/TabulaDatabase.h"
#include "os/CodePage.h"

#include <memory>
#include <string>

namespace fulltexttest {

inline std::string Cp1251(const std::string &utf8)
{
    auto r = tabula::Utf8ToCodePage(utf8, 1251);
    EXPECT_TRUE(r.Ok()) << utf8;
    return r.Text;
}

inline std::string Utf8(const std::string &cp1251) { return tabula::CodePageToUtf8(cp1251, 1251).Text; }

class IndexTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<tabula::TTabulaDatabase> db;

    void SetUp() override
    {
        db = std::make_unique<tabula::TTabulaDatabase>();
        db->SetDatabaseName("Dict");
        db->SetDirectory(dir.Path() + "/");
        db->SetConnected(true);
    }
    void TearDown() override { db.reset(); }
};

} // namespace fulltexttest
