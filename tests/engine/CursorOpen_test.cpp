// Opening a cursor: the checks of a table's first open on damaged or
// foreign files, and the password of an encrypted table.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "CursorTestSupport.h"
#include "TempDir.h"
#include "os/FileSystem.h"

using namespace cursortest;

namespace {

void PatchFile(const std::string &path, std::streamoff offset, const std::string &bytes)
{
    // Opening for both reading and writing keeps the existing contents. With out alone the stream
    // would empty the file before the patch is written.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

void AppendFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::app | std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST(CursorOpen, FirstOpenRefusesDamagedOrForeignFiles)
{
    struct Case {
        const char *what;
        std::function<void(const TempDir &)> damage;
        uint16_t code;
    };
    // Each case damages a freshly made table in one place and names the error expected. The last
    // patch contains a zero byte, so its length is given explicitly; built from the bare literal,
    // the string would end after 0A.
    const Case cases[] = {
        {"data file of format 3", [](const TempDir &d) { PatchFile(d.File("Dict.DAT"), 8, "\x03"); },
         err::WrongVersion},
        {"index file of format 3", [](const TempDir &d) { PatchFile(d.File("Dict.IDX"), 8, "\x03"); },
         err::WrongVersion},
        {"locale not installed", [](const TempDir &d) { PatchFile(d.File("Dict.DAT"), 103, "\x77\x77"); },
         err::LanguageNotAvailable},
        {"bytes after the last record", [](const TempDir &d) { AppendFile(d.File("Dict.DAT"), "xyz"); },
         err::HeaderCorrupt},
        {"field offset moved",
         [](const TempDir &d) { PatchFile(d.File("Dict.DAT"), 127 + 768 + 90, std::string("\x0A\x00", 2)); },
         err::HeaderCorrupt},
    };
    for (const Case &k : cases) {
        TempDir dir;
        {
            // This scope ends the environment before the damage is done, so the files are changed
            // between two uses and the second environment starts with no knowledge of them.
            TTableEnv env(dir.Path());
            env.Create("Dict", DictParams());
            TDataCursor &c = env.Open("Dict");
            Insert(c, "word");
        }
        k.damage(dir);
        TTableEnv env(dir.Path());
        // The cursor is built directly and not through the environment, so that it still exists
        // after the failed open and can be asked about its state.
        TDataCursor c(env.Directory());
        c.SetTableName("Dict");
        c.SetExclusive(true);
        EXPECT_EQ(CodeOf([&] { c.Open(); }), k.code) << k.what;
        EXPECT_FALSE(c.IsOpen()) << k.what;
        // A refused first open must also take the table out of the directory's list; an entry left
        // there would be found by the next open.
        EXPECT_EQ(env.Directory().TableCount(), 0u) << k.what;
    }
}

TEST(CursorOpen, EncryptedTableAsksForItsPassword)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        TCreateTableParams p = DictParams();
        p.Encrypted = true;
        p.Password = "secret";
        env.Create("Dict", p);
        EXPECT_FALSE(env.Session().HasPassword("secret")); // known only while creating
    }
    TTableEnv env(dir.Path());
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { c.Open(); }), err::PasswordRequired);

    int asked = 0;
    // Returning false means that the user gives up, so the open fails after a single question.
    c.SetPasswordRequest([&](TDataCursor &) {
        ++asked;
        return false;
    });
    EXPECT_EQ(CodeOf([&] { c.Open(); }), err::PasswordRequired);
    EXPECT_EQ(asked, 1);

    // The counter stands at 1 here. The first call raises it to 2 and adds the wrong password, the
    // second raises it to 3 and adds the right one. As long as the answer is true, the open tries
    // again and asks again if it still cannot go on.
    c.SetPasswordRequest([&](TDataCursor &cursor) {
        ++asked;
        cursor.Session().AddPassword(asked == 2 ? "wrong" : "secret");
        return true;
    });
    c.Open();
    EXPECT_EQ(asked, 3);
    Insert(c, "hidden");
    EXPECT_EQ(Walk(c), std::vector<std::string>{"hidden"});
    c.Close();
    // The session knows it now.
    c.Open();
    EXPECT_EQ(c.RecordCount(), 1);
}

TEST(CursorOpen, AnOpenRefusedForItsPasswordMakesNoIndexFile)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        TCreateTableParams p = DictParams();
        p.Encrypted = true;
        p.Password = "secret";
        env.Create("Dict", p);
    }
    // With the index file gone beforehand, its presence after the refused open would show that the
    // open had written to the directory before the password was accepted.
    std::filesystem::remove(dir.File("Dict.IDX"));
    TTableEnv env(dir.Path());
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    // The user gives up after a wrong password.
    int asked = 0;
    // The first call returns true, so the wrong password is tried; the second returns false and
    // ends the attempt.
    c.SetPasswordRequest([&](TDataCursor &cursor) {
        cursor.Session().AddPassword("wrong");
        return ++asked == 1;
    });
    EXPECT_EQ(CodeOf([&] { c.Open(); }), err::PasswordRequired);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Dict.IDX")));
}

// The files of one directory as a read-only mount shows them: they can be
// opened for reading only, whatever their permission bits say.
class TReadOnlyMount final : public tabula::os::TOsFileSystem {
public:
    explicit TReadOnlyMount(std::string dir) : dir_(std::move(dir)) {}
    int Open(const std::string &path, int flags, mode_t mode, int &fd) override
    {
        // The path test is a plain prefix comparison. O_RDONLY is no bit of its own on POSIX
        // systems, so the access mode has to be masked out and compared as a whole. The result is
        // the error number itself, not -1.
        if (path.rfind(dir_, 0) == 0 && (flags & O_ACCMODE) != O_RDONLY)
            return EROFS;
        return base_.Open(path, flags, mode, fd);
    }
    int Close(int fd) override { return base_.Close(fd); }
    int ReadAt(int fd, void *b, size_t n, int64_t at, size_t &done) override
    {
        return base_.ReadAt(fd, b, n, at, done);
    }
    // Writes can be passed on unchecked, because Open hands out no writable descriptor for a file
    // under the directory.
    int WriteAt(int fd, const void *b, size_t n, int64_t at, size_t &done) override
    {
        return base_.WriteAt(fd, b, n, at, done);
    }
    int Truncate(int fd, int64_t length) override { return base_.Truncate(fd, length); }
    int FileStat(int fd, struct stat &st) override { return base_.FileStat(fd, st); }
    int SyncData(int fd) override { return base_.SyncData(fd); }
    int Advise(int fd, bool sequential) override { return base_.Advise(fd, sequential); }
    int Lock(int fd, int cmd, struct flock &lock) override { return base_.Lock(fd, cmd, lock); }
    int PathStat(const std::string &path, bool follow, struct stat &st) override
    {
        return base_.PathStat(path, follow, st);
    }
    int ListDirectory(const std::string &dir, std::vector<std::string> &names) override
    {
        return base_.ListDirectory(dir, names);
    }
    // Refused for any path, whereas Unlink refuses just those under the directory.
    int RenameNoReplace(const std::string &, const std::string &) override { return EROFS; }
    int Unlink(const std::string &path) override { return path.rfind(dir_, 0) == 0 ? EROFS : base_.Unlink(path); }
    int SyncDirectory(const std::string &dir) override { return base_.SyncDirectory(dir); }

private:
    std::string dir_;
    tabula::os::TOsFileSystem &base_ = tabula::os::PosixFileSystem();
};

TEST(CursorOpen, ATableOnAReadOnlyMountOpensReadOnly)
{
    TempDir dir;
    {
        TTableEnv env(dir.Path());
        CreateKept(env, DictParams());
        Insert(env.Open("Dict"), "apple");
    }
    // The table is made first, while its directory can still be written. The order of these
    // declarations matters too: they are destroyed in reverse, so the environment goes before the
    // scope, and the scope before the file system it refers to.
    TReadOnlyMount mount(dir.Path());
    tabula::os::TScopedFileSystem scope(mount);
    TTableEnv env(dir.Path());
    TDataCursor &c = env.Open("Dict");
    // Nothing here asks for read-only access; the cursor falls back to it when the files cannot be
    // opened for writing.
    EXPECT_TRUE(c.ReadOnly());
    EXPECT_EQ(c.RecordCount(), 1);
    EXPECT_EQ(Walk(c), std::vector<std::string>{"apple"});
}

TEST(CursorOpen, OptionsCannotChangeWhileOpen)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    // Each of these calls would pull the name, the sharing mode or the files out from under an
    // open table, so each is refused with the same code. After Close the rename and the delete go
    // through.
    EXPECT_EQ(CodeOf([&] { c.SetTableName("Other"); }), err::TableInUse);
    EXPECT_EQ(CodeOf([&] { c.SetExclusive(false); }), err::TableInUse);
    EXPECT_EQ(CodeOf([&] { c.DeleteTable(); }), err::TableInUse);
    EXPECT_EQ(CodeOf([&] { c.FieldDef(3); }), err::InvalidField);
    c.Close();
    c.RenameTable("Renamed");
    EXPECT_FALSE(env.Directory().HasTable("Dict", true));
    EXPECT_TRUE(env.Directory().HasTable("Renamed", true));
    // The cursor is pointed at the new name explicitly, so that the delete which follows is aimed
    // at the renamed table.
    c.SetTableName("Renamed");
    c.DeleteTable();
    EXPECT_FALSE(env.Directory().HasTable("Renamed", true));
}
