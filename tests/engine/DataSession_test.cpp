// Sessions: settings, passwords, the private directory and the list of
// database directories with their users.

#include "engine/DataSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TempDir.h"
#include "engine/DataDirectory.h"

using namespace tabula;

// These tests run real sessions and compare what they report with fixed values. Directory handling
// is checked through actual paths and a symlink in a temporary directory: each open adds a user to
// a shared TDataDirectory, each release takes one away, and the object leaves the session's list
// with its last user. The other tests cover defaults and setters, and the language id taken from
// LC_ALL, which is put back afterwards.
TEST(DataSession, SpellingsOfADirectoryShareOneObjectAndReleasingTwiceIsRefused)
{
    TempDir temp;
    std::filesystem::create_directory(temp.File("db"));
    std::filesystem::create_directory_symlink(temp.File("db"), temp.File("link"));
    TDataSession session;
    TDataDirectory *a = session.OpenDirectory("Dict", temp.File("db"));
    // Outer blanks, the symlink and the trailing slash are all resolved before the lookup, and the
    // differing first argument does not matter. That is why the three opens give one object with
    // three users.
    TDataDirectory *b = session.OpenDirectory("Other", "  " + temp.File("link") + "/  ");
    TDataDirectory *c = session.OpenDirectory("Third", temp.File("db") + "/../db/");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->UserCount(), 3);
    EXPECT_EQ(a->DirectoryPath(), temp.File("db") + "/");

    TDataDirectory *memory = session.OpenDirectory("MEMORY", "ignored");
    EXPECT_NE(memory, a);
    // The memory directory is found by name in any case and its path is ignored, so this open only
    // adds a second user, which the two successful releases below give back.
    EXPECT_EQ(session.OpenDirectory("Memory", ""), memory);
    EXPECT_EQ(session.DirectoryCount(), 2u);

    EXPECT_EQ(session.ReleaseDirectory(memory), 0);
    EXPECT_EQ(session.ReleaseDirectory(memory), 0);
    EXPECT_EQ(session.ReleaseDirectory(memory), -11013);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session.ReleaseDirectory(a), 0);
    EXPECT_EQ(session.ReleaseDirectory(a), -11013);
    EXPECT_EQ(session.DirectoryCount(), 0u);
}

TEST(DataSession, SettingsPasswordsAndPrivateDirectory)
{
    TDataSession session;
    EXPECT_EQ(session.LockRetryCount(), 15);
    EXPECT_EQ(session.LockWaitTime(), 100);
    EXPECT_FALSE(session.StrictChangeDetection());
    EXPECT_FALSE(session.ForceBufferFlush());
    EXPECT_EQ(session.SortID(), 0);
    const std::string cwd = std::filesystem::current_path().string();
    // The path ends in exactly one slash; a working directory of "/" already has it.
    EXPECT_EQ(session.SessionDirectory(), cwd.back() == '/' ? cwd : cwd + "/");

    EXPECT_EQ(session.PrivateDirectory(), session.SessionDirectory());
    session.SetPrivateDirectory("  /tmp/private  ");
    EXPECT_EQ(session.PrivateDirectory(), "/tmp/private/");
    // A blank path is ignored and does not reset the directory to the default.
    session.SetPrivateDirectory("   ");
    EXPECT_EQ(session.PrivateDirectory(), "/tmp/private/");

    session.AddPassword("Secret");
    session.AddPassword("Secret");
    // The duplicate and the empty password are both dropped, so three calls leave one entry.
    session.AddPassword("");
    EXPECT_EQ(session.Passwords().size(), 1u);
    EXPECT_TRUE(session.HasPassword("Secret"));
    EXPECT_FALSE(session.HasPassword("secret"));
    session.RemovePassword("SECRET");
    EXPECT_TRUE(session.HasPassword("Secret"));
    session.RemovePassword("Secret");
    EXPECT_FALSE(session.HasPassword("Secret"));
}

TEST(DataSession, DefaultLanguageComesFromTheLocaleEnvironment)
{
    struct Case {
        const char *locale;
        uint16_t languageId;
    } cases[] = {
        {"ru_RU.UTF-8", 0x0419}, {"de_AT.UTF-8@euro", 0x0C07}, {"de", 0x0407}, {"C", 0x0409}, {"xx_YY.UTF-8", 0x0409},
    };
    const char *saved = std::getenv("LC_ALL");
    // The value is copied before the loop because setenv may invalidate the pointer getenv
    // returned.
    const std::string keep = saved ? saved : "";
    for (const Case &c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(UserDefaultLanguageID(), c.languageId) << c.locale;
    }
    if (saved)
        ::setenv("LC_ALL", keep.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}
