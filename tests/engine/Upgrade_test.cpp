// The upgrade check a program runs on its tables at every start: a current
// table gets one log line and not a byte changed; a table someone else holds
// is 11013; other format versions are refused; an encrypted table needs its
// password.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"
#include "engine/Maintenance.h"

using namespace cursortest;

namespace {

// Compared as a whole line, so the file name with its extension and the wording of the version
// both count.
const char *const kCurrentLine = "Dict.DAT is already at the highest table version of 2.00, upgrade aborted";

// Writes two records, each with a blob in field 2, so that the data, index and blob files all have
// contents to compare. The environment lives only as long as the call, so the caller finds the
// table free. An ASSERT here ends this helper only, and the calling test goes on.
void MakeDictionary(const std::string &dir)
{
    TTableEnv env(dir);
    CreateKept(env, DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const char *w : {"apple", "pear"}) {
        std::vector<uint8_t> buf = NewRecord(c, w);
        const std::string text = std::string("about ") + w;
        // The blob is written against the record buffer first, and the insert then stores the
        // buffer that refers to it.
        ASSERT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite), 0);
        ASSERT_EQ(c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())),
                  0);
        c.InsertRecord(buf.data(), true);
    }
}

struct TUpgradeRun {
    std::vector<std::string> Lines;
    uint16_t Code = 0;
};

// The program's way: a closed, exclusive cursor named "Dict.DAT".
TUpgradeRun Upgrade(TDataDirectory &directory, const std::string &name = "Dict.DAT")
{
    TUpgradeRun run;
    TDataCursor c(directory);
    c.SetTableName(name);
    c.SetExclusive(true);
    // The callback holds a reference to run, which is declared before the cursor and so outlives
    // it.
    c.SetLogCallback([&](const std::string &line) { run.Lines.push_back(line); });
    run.Code = CodeOf([&] { UpgradeTable(c); });
    // The upgrade has to leave the cursor closed, after a refusal as well as after success.
    EXPECT_FALSE(c.IsOpen());
    return run;
}

class UpgradeTest : public ::testing::Test {
protected:
    // Takes the three files together, so that a change in any of them shows in one comparison.
    std::vector<std::string> Snapshot() const
    {
        return {FileBytes(dir_.File("Dict.DAT")), FileBytes(dir_.File("Dict.IDX")), FileBytes(dir_.File("Dict.BLB"))};
    }
    TempDir dir_;
};

} // namespace

TEST_F(UpgradeTest, CurrentTableLogsOneLineAndKeepsEveryByte)
{
    MakeDictionary(dir_.Path());
    const std::vector<std::string> before = Snapshot();
    TTableEnv env(dir_.Path());
    const TUpgradeRun run = Upgrade(env.Directory());
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Lines, std::vector<std::string>{kCurrentLine});
    // The files are compared before Walk opens the table, so that only the upgrade can account for
    // a difference.
    EXPECT_EQ(Snapshot(), before);
    // And the table opens as before.
    EXPECT_EQ(Walk(env.Open("Dict")), (std::vector<std::string>{"apple", "pear"}));
}

TEST_F(UpgradeTest, TableHeldElsewhereIs11013AndStaysUnchanged)
{
    MakeDictionary(dir_.Path());
    const std::vector<std::string> before = Snapshot();

    // Another cursor of this process.
    {
        TTableEnv env(dir_.Path());
        // A shared open is enough to get in the way, because Upgrade asks for the table
        // exclusively.
        env.Open("Dict", false);
        TTableEnv other(dir_.Path());
        const TUpgradeRun run = Upgrade(other.Directory());
        EXPECT_EQ(run.Code, err::AccessDenied);
        EXPECT_TRUE(run.Lines.empty());
    }

    // Another process, holding the table exclusively or shared.
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string path = dir_.Path();
        TChildProcess child([&](const TChildPipe &pipe) {
            TTableEnv env(path);
            env.Open("Dict", exclusive);
            // The letter is sent only once the table is open, and the parent waits for it, so the
            // upgrade cannot run before the table is held. The Receive that follows keeps the
            // child, and with it the open table, in place until the parent answers.
            pipe.Send('o');
            pipe.Receive();
            return 0;
        });
        ASSERT_EQ(child.Receive(), 'o');
        TTableEnv env(dir_.Path());
        const TUpgradeRun run = Upgrade(env.Directory());
        EXPECT_EQ(run.Code, err::AccessDenied);
        EXPECT_TRUE(run.Lines.empty());
        // The child ends only after this letter, so sending has to come before Wait, or each side
        // would wait for the other.
        child.Send('x');
        EXPECT_EQ(child.Wait(), 0);
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(UpgradeTest, OtherFormatVersionsAreRefusedWith12035)
{
    MakeDictionary(dir_.Path());
    for (uint8_t version : {0, 1, 2, 3, 5, 255}) {
        SCOPED_TRACE(int(version));
        {
            // Opening for both in and out keeps the existing contents, where out alone would empty
            // the file. The block closes the stream, so the patched byte is in the file before the
            // snapshot is taken.
            std::fstream f(dir_.File("Dict.DAT"), std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(8);
            f.put(char(version));
        }
        // Taken anew in each pass, after the patch, so that the comparison covers only what the
        // upgrade does.
        const std::vector<std::string> before = Snapshot();
        TTableEnv env(dir_.Path());
        const TUpgradeRun run = Upgrade(env.Directory());
        EXPECT_EQ(run.Code, err::WrongVersion);
        EXPECT_TRUE(run.Lines.empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(UpgradeTest, MissingOrTruncatedTableAndOpenCursor)
{
    TTableEnv env(dir_.Path());
    EXPECT_EQ(Upgrade(env.Directory(), "Nothing").Code, err::InvalidPath);

    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // 100 bytes before the upgrade reads them.
    std::ofstream(dir_.File("Short.DAT"), std::ios::binary) << std::string(100, '\4');
    EXPECT_EQ(Upgrade(env.Directory(), "Short").Code, err::HeaderCorrupt);

    MakeDictionary(dir_.Path());
    // Called directly, because the Upgrade helper makes a closed cursor of its own.
    TDataCursor &open = env.Open("Dict");
    EXPECT_EQ(CodeOf([&] { UpgradeTable(open); }), err::TableInUse);
}

TEST(Upgrade, EncryptedTableNeedsItsPasswordFromTheSessionOrTheRequest)
{
    TTableEnv env; // in memory
    TCreateTableParams p = DictParams();
    p.Encrypted = true;
    p.Password = "Secret";
    env.Create("Dict", p);
    // Creating the table with a password must not leave that password in the session.
    ASSERT_FALSE(env.Session().HasPassword("Secret"));

    struct TCase {
        const char *Name;
        // When false, no callback is set at all, and the next two fields have no effect.
        bool HasRequest;
        bool Gives;
        bool Answer; // what the request returns
        uint16_t Code;
    };
    // One that claims success without giving the password is asked once,
    // not for as long as the session lacks it.
    for (const TCase &k :
         {TCase{"no request", false, false, false, err::PasswordRequired},
          TCase{"refused", true, false, false, err::PasswordRequired},
          TCase{"claimed, not given", true, false, true, err::PasswordRequired}, TCase{"given", true, true, true, 0}}) {
        SCOPED_TRACE(k.Name);
        // Each case starts without passwords. The last one adds the password and nothing clears it
        // afterwards, which the check after the loop relies on.
        env.Session().ClearPasswords();
        int asked = 0;
        std::vector<std::string> lines;
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        c.SetExclusive(true);
        c.SetLogCallback([&](const std::string &line) { lines.push_back(line); });
        if (k.HasRequest)
            c.SetPasswordRequest([&](TDataCursor &cursor) {
                ++asked;
                if (k.Gives)
                    cursor.Session().AddPassword("Secret");
                return k.Answer;
            });
        EXPECT_EQ(CodeOf([&] { UpgradeTable(c); }), k.Code);
        EXPECT_EQ(asked, k.HasRequest ? 1 : 0);
        EXPECT_EQ(lines, k.Code == 0 ? std::vector<std::string>{kCurrentLine} : std::vector<std::string>{});
    }

    // A session that knows the password asks nobody.
    TDataCursor c(env.Directory());
    // The session still holds the password from the "given" case, so that row has to stay last.
    c.SetTableName("Dict");
    c.SetExclusive(true);
    c.SetPasswordRequest([](TDataCursor &) -> bool { throw std::logic_error("asked"); });
    EXPECT_EQ(CodeOf([&] { c.UpgradeTable(); }), 0);
}
