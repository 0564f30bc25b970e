// Sessions and database components: names, the directory a dataset reaches,
// temporary database components, disconnection, and the password request.

#include <gtest/gtest.h>

#include "DictFixture.h"
#include "engine/DataCursor.h"
#include "engine/DataSession.h"

using namespace datasettest;
using namespace platform;
using tabula::Sessions;
using tabula::TTabulaDatabase;
using tabula::TTabulaSession;
using tabula::TTabulaTable;

TEST(TabulaSessionList, DefaultSessionAndNames)
{
    // An empty name and any casing of "Default" lead to the same object. FindSession is the
    // lookup, while GetSession raises an error for a name no session has.
    TTabulaSession &def = Sessions().DefaultSession();
    EXPECT_EQ(def.SessionName(), "Default");
    EXPECT_EQ(Sessions().FindSession(""), &def);
    EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &def);
    EXPECT_EQ(DatabaseErrorOf([] { Sessions().GetSession("Nowhere"); }), "Session name Nowhere is not valid.");

    TTabulaSession other;
    // Names are compared without regard to case, so each spelling clashes with the default
    // session, and the message quotes the name as it was typed.
    for (const char *name : {"default", "DEFAULT", "Default"})
        EXPECT_EQ(DatabaseErrorOf([&] { other.SetSessionName(name); }),
                  std::string("Session name ") + name + " already exists.");
    // None of the refused names stuck: the session is still unnamed, and that is what stops Open.
    EXPECT_EQ(DatabaseErrorOf([&] { other.Open(); }), "Session name is missing.");
    other.SetSessionName("Second");
    EXPECT_EQ(Sessions().FindSession("SECOND"), &other);
    other.Open();
    EXPECT_TRUE(other.Active());
    EXPECT_NE(other.Handle(), def.Handle());
    EXPECT_EQ(DatabaseErrorOf([&] { other.SetSessionName("Third"); }),
              "Cannot perform this operation on an active session.");
    EXPECT_EQ(other.EngineVersion(), "2.04");
}

// Values set before Open are held by the component and handed to the engine session when it opens;
// values set afterwards must reach the open handle at once. The code page takes both ways: 1251 at
// activation, then 1250 on the live session.
TEST(TabulaSessionList, SettingsReachTheEngineSessionWhenActiveAndAtActivation)
{
    TTabulaSession s;
    s.SetSessionName("Settings");
    s.SetLockRetryCount(3);
    s.SetStrictChangeDetection(true);
    s.SetNoLanguageCodePage(1251);
    s.Open();
    EXPECT_EQ(s.Handle()->LockRetryCount(), 3);
    EXPECT_TRUE(s.Handle()->StrictChangeDetection());
    EXPECT_EQ(s.Handle()->NoLanguageCodePage(), 1251);
    s.SetLockWaitTime(7);
    s.SetForceBufferFlush(true);
    s.SetNoLanguageCodePage(1250);
    EXPECT_EQ(s.Handle()->LockWaitTime(), 7);
    EXPECT_TRUE(s.Handle()->ForceBufferFlush());
    EXPECT_EQ(s.Handle()->NoLanguageCodePage(), 1250);
}

TEST(TabulaSessionList, AutoSessionNameFromTheComponentName)
{
    // The int only lends its address, as the owner that the session and the database have in
    // common. That shared owner is how the database, constructed before the automatic name is
    // switched on, comes to take the session's name.
    int form = 0;
    TTabulaSession s(&form, "Session1");
    TTabulaDatabase db(&form);
    s.SetAutoSessionName(true);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // generated suffix open.
    EXPECT_EQ(s.SessionName().rfind("Session1_", 0), 0u);
    EXPECT_EQ(db.SessionName(), s.SessionName());
    EXPECT_EQ(DatabaseErrorOf([&] { s.SetSessionName("Manual"); }),
              "Cannot perform this operation on the active auto-session.");
    // One owner can have one auto-session: constructing a second session on the same owner is
    // enough to raise the error.
    EXPECT_EQ(DatabaseErrorOf([&] { TTabulaSession again(&form, "Session2"); }), "This auto-session already exists.");
}

TEST_F(DictTest, ChangingDirectoryOfAConnectedDatabaseIsRefused)
{
    EXPECT_EQ(DatabaseErrorOf([&] { db->SetDirectory("/tmp/"); }),
              "Cannot perform this operation on an open database.");
    db->SetConnected(false);
    db->SetDirectory(dir.Path());
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
}

TEST_F(DictTest, DatabaseNamesAreUniqueAndValid)
{
    TTabulaDatabase second;
    // The fixture's database already holds "Dict" in this session, and case does not tell names
    // apart. Both refusals leave the component unnamed, hence the last error.
    EXPECT_EQ(DatabaseErrorOf([&] { second.SetDatabaseName("dict"); }), "Database name dict already exists.");
    EXPECT_EQ(DatabaseErrorOf([&] { second.SetDatabaseName("a:b"); }), "Database name a:b is not valid.");
    EXPECT_EQ(DatabaseErrorOf([&] { second.Open(); }), "Database name is missing.");
}

TEST_F(DictTest, DisconnectingClosesItsTables)
{
    CreateAndOpen();
    TTabulaTable other;
    SetUpDictTable(other);
    other.SetExclusive(false);
    // A file of its own, since the fixture's Dict.DAT is already open through the other component.
    other.SetTableName("Other.DAT");
    other.IndexDefs().Add("", "Word", ixPrimary | ixUnique);
    other.CreateTableFromDefs();
    other.Open();
    ASSERT_EQ(db->DataSets().size(), 2u);
    // Disconnecting closes both tables, and closing takes them off the database's list, which goes
    // from 2 entries to 0.
    db->SetConnected(false);
    EXPECT_FALSE(table->Active());
    EXPECT_FALSE(other.Active());
    EXPECT_TRUE(db->DataSets().empty());
    // Reconnecting on the next open.
    table->Open();
    EXPECT_TRUE(db->Connected());
}

TEST_F(DictTest, ADirectoryPathGetsATemporaryDatabase)
{
    const std::string path = dir.Path() + "/";
    TTabulaTable byPath;
    // The path stands where a database name would. No component has that name, so the session
    // makes one, found later under the same string, slash included.
    SetUpDictTable(byPath, path);
    byPath.IndexDefs().Add("", "Word", ixPrimary | ixUnique);
    byPath.CreateTableFromDefs();
    byPath.Open();
    TTabulaDatabase *temp = Sessions().DefaultSession().FindDatabase(path);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(temp->Temporary());
    EXPECT_EQ(byPath.Database(), temp);
    byPath.Close();
    // Kept by default, still connected for the next dataset.
    ASSERT_EQ(Sessions().DefaultSession().FindDatabase(path), temp);
    EXPECT_TRUE(temp->Connected());
    temp->SetKeepConnection(false); // frees it: nobody uses it
    // temp may no longer be dereferenced here, so the check looks the database up by name.
    EXPECT_EQ(Sessions().DefaultSession().FindDatabase(path), nullptr);

    TTabulaSession s;
    s.SetSessionName("NoKeep");
    // Set before the table opens, so the temporary database made for it is dropped with its last
    // dataset instead of being kept.
    s.SetKeepConnections(false);
    TTabulaTable inOther;
    SetUpDictTable(inOther, path);
    inOther.SetSessionName("NoKeep");
    // The table created through byPath is opened again, now in session NoKeep. The session is not
    // opened by hand; opening the table is enough.
    inOther.Open();
    ASSERT_NE(s.FindDatabase(path), nullptr);
    EXPECT_TRUE(s.FindDatabase(path)->Temporary());
    inOther.Close();
    EXPECT_EQ(s.FindDatabase(path), nullptr);
}

TEST_F(DictTest, MissingTableName)
{
    TTabulaTable t;
    t.SetDatabaseName("Dict");
    EXPECT_FALSE(t.TableExists());
    EXPECT_EQ(DatabaseErrorOf([&] { t.Open(); }), "Missing table name.");
    EXPECT_EQ(DatabaseErrorOf([&] { t.CreateTableFromDefs(); }), "Missing table name.");
}

// An encrypted table is made directly through an engine cursor, then opened through a component
// that has to obtain the password. The cursor is local to SetUp, so its exclusive hold is gone
// before a test opens the table.
class PasswordTest : public DictTest {
protected:
    void SetUp() override
    {
        DictTest::SetUp();
        tabula::TDataCursor c(*db->Handle());
        c.SetTableName("Secret.DAT");
        c.SetExclusive(true);
        tabula::TCreateTableParams p;
        p.PrimaryMayBeEmpty = true;
        tabula::TFieldDef f;
        f.FieldNumber = 1;
        f.Name = "Word";
        f.FieldType = tabula::ft::String;
        f.Size = 10;
        p.Fields.push_back(f);
        p.Encrypted = true;
        p.Password = "s3cret";
        c.CreateTable(p);
        // The session must know no password at the start, or the open could succeed without asking
        // anyone.
        Sessions().DefaultSession().RemoveAllPasswords();
        secret.SetDatabaseName("Dict");
        secret.SetTableName("Secret.DAT");
    }
    void TearDown() override
    {
        secret.Close();
        // The dialog and the handler live in global objects but capture locals of the test body by
        // reference, so they must be cleared before another test can call them.
        Sessions().SetPasswordDialog(nullptr);
        Sessions().DefaultSession().OnPassword = nullptr;
        Sessions().DefaultSession().RemoveAllPasswords();
        DictTest::TearDown();
    }
    TTabulaTable secret;
};

TEST_F(PasswordTest, NoHandlerAndNoDialogRefusesWith10498)
{
    EXPECT_EQ(CodeOf([&] { secret.Open(); }), tabula::err::PasswordRequired);
    EXPECT_FALSE(secret.Active());
}

TEST_F(PasswordTest, TheRegisteredDialogIsAskedWhenTheSessionHasNoHandler)
{
    int asked = 0;
    Sessions().SetPasswordDialog([&](TTabulaSession &s) {
        ++asked;
        // The password is passed on by adding it to the session; the return value only lets the
        // open carry on. One call is enough, as the count shows.
        s.AddPassword("s3cret");
        return true;
    });
    secret.Open();
    EXPECT_TRUE(secret.Active());
    EXPECT_EQ(asked, 1);
}

TEST_F(PasswordTest, OnPasswordComesBeforeTheDialogAndMayGiveUp)
{
    int dialog = 0, handler = 0;
    // The comma expression counts the call and returns true, so a dialog wrongly consulted would
    // show up in the count.
    Sessions().SetPasswordDialog([&](TTabulaSession &) { return ++dialog, true; });
    Sessions().DefaultSession().OnPassword = [&](TTabulaSession &, bool &again) {
        ++handler;
        // Clearing again ends the attempt: the open fails with PasswordRequired and does not fall
        // back to the dialog.
        again = false;
    };
    EXPECT_EQ(CodeOf([&] { secret.Open(); }), tabula::err::PasswordRequired);
    EXPECT_EQ(handler, 1);
    EXPECT_EQ(dialog, 0);
}

TEST_F(DictTest, TwoSessionsShareATableThroughTheFiles)
{
    Create();
    // Must come before Open: an exclusive hold would keep the second session out.
    table->SetExclusive(false);
    table->Open();
    TTabulaSession s;
    s.SetSessionName("Reader");
    TTabulaDatabase readerDb;
    // The session is named before the database. Names are unique per session, so "Dict" is free in
    // Reader but would clash with the fixture's database in the default session.
    readerDb.SetSessionName("Reader");
    readerDb.SetDatabaseName("Dict");
    readerDb.SetDirectory(dir.Path());
    TTabulaTable reader;
    SetUpDictTable(reader);
    reader.SetSessionName("Reader");
    reader.SetExclusive(false);
    reader.Open();
    EXPECT_TRUE(reader.IsEmpty());

    AddWord("shared", "seen by the other session");
    // No FlushBuffers is called here: a post to a shared table is visible to the other session
    // once that one refreshes.
    reader.Refresh();
    ASSERT_EQ(reader.RecordCount(), 1);
    EXPECT_EQ(reader.FieldByName("Word").AsString(), "shared");
    EXPECT_EQ(reader.FieldByName("Description").AsString(), "seen by the other session");
    // An exclusive open elsewhere is refused while the table is shared.
    reader.Close();
    // The mode changes while the reader is closed, so what refuses the open is the hold of the
    // table still open in the default session.
    reader.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { reader.Open(); }), tabula::err::AccessDenied);
}
