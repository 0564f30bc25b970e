// Start-up, the settings file and closing of the dictionary window.
#include "MainWindowFixture.h"

#include "widgets/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>

#include <filesystem>

namespace apptest {
namespace {

// Starts, closes and restarts the real window on the files of a fresh directory and checks what it
// reads from them and leaves behind. A test may first write settings.ini or damage a table, then
// calls Start, inspects the window and uses Close, which destroys it, before reading the files or
// starting again. That order matters, since settings are read at start and written by a close that
// succeeds. Message boxes land in the fixture's messages and shown, which gather over all the
// windows of one test.
TEST_F(MainWindowTest, FirstStartCreatesBothTablesAndNoSettingsUntilClose)
{
    auto w = Start();
    for (const char *file : {"Dict.DAT", "Dict.IDX", "Dict.BLB", "AutoComplete.DAT", "AutoComplete.IDX"})
        EXPECT_TRUE(QFileInfo::exists(DirPath() + QString::fromLatin1(file))) << file;
    EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
    EXPECT_EQ(w->windowTitle(), QString());
    EXPECT_TRUE(w->taDict.Active());
    EXPECT_TRUE(w->taAutoComlete.Active());
    EXPECT_EQ(w->taDict.RecordCount(), 0);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    // Read-only mode at start: ticked, grid and editor read-only, speed bar hidden.
    EXPECT_TRUE(Find<QAction>(*w, "miReadOnly")->isChecked());
    EXPECT_TRUE(Find<platform::TDBGrid>(*w, "dgWords")->ReadOnly());
    EXPECT_TRUE(Find<platform::TDBRichEdit>(*w, "dreDescription")->isReadOnly());
    EXPECT_FALSE(Find<QWidget>(*w, "SpeedBar")->isVisible());
    EXPECT_TRUE(messages.isEmpty());

    ASSERT_TRUE(Close(w));
    QFile ini(SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    // The keys in their writing order.
    const QStringList order = {"[Main Window]",    "Left=",         "Top=",        "Height=",       "Width=",
                               "[Layouts]",        "Search Edit=0", "Word List=0", "Translation=0", "[Description]",
                               "Dictionery Name=", "[Language]",    "LangID=1"};
    qsizetype at = 0;
    // Each search begins where the previous piece ended, so the order is checked and not just the
    // presence: with [Main Window] found at 0, Left= is sought from 13 on. A missing piece gives
    // -1 and ends the test before that could be used as a position.
    for (const QString &piece : order) {
        const qsizetype found = text.indexOf(piece, at);
        ASSERT_GE(found, 0) << piece.toStdString() << " in\n" << text.toStdString();
        at = found + piece.size();
    }
}

TEST_F(MainWindowTest, StoredSizeAndLayoutsAreRestoredAndOtherKeysKept)
{
    {
        // The inner block ends the life of the QFile, which closes and flushes it before Start
        // reads the settings.
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Main Window]\nHeight=350\nWidth=500\n[Layouts]\nSearch Edit=1\nWord List=2\nTranslation=1\n"
                  "[Description]\nDictionery Name=Мой словарь\n[Other]\nKeep=me\n");
    }
    auto w = Start();
    EXPECT_EQ(w->size(), QSize(500, 350));
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, 1);
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->Tag, 2);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->Tag, 1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Мой словарь"));
    ASSERT_TRUE(Close(w));
    platform::TIniFile ini(SettingsPath());
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "me");
    EXPECT_EQ(ini.ReadInteger("Main Window", "Width", 0), 500);
    EXPECT_EQ(ini.ReadInteger("Main Window", "Height", 0), 350);
}

TEST_F(MainWindowTest, AStoredPositionOnTheScreenWinsElseTheWindowIsCentred)
{
    struct Case {
        const char *keys;
        bool stored;
    };
    for (const Case &c : {Case{"Left=10\nTop=20\n", true}, Case{"Left=5000\nTop=5000\n", false}, Case{"", false}}) {
        {
            QFile ini(SettingsPath());
            // Drops what the previous round's Close wrote, Left and Top included, so the last case
            // really starts without a position.
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(QByteArray("[Main Window]\nHeight=300\nWidth=400\n") + c.keys);
        }
        auto w = Start();
        if (c.stored) {
            EXPECT_EQ(w->pos(), QPoint(10, 20)) << c.keys;
        } else {
            const QPoint centre = w->screen()->availableGeometry().center();
            // Centres are whole pixels, so rounding can put them off by one in each direction; the
            // sum of both may reach 2.
            EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 2) << c.keys;
        }
        ASSERT_TRUE(Close(w));
    }
}

TEST_F(MainWindowTest, TenRestartsLeaveTheWindowWhereTheUserPutIt)
{
    auto w = Start();
    w->move(150, 120);
    // The frame includes the title bar and borders, the content does not. Storing one and
    // restoring the other would shift the window by the difference at each start, so both are
    // compared with their first values.
    const QRect frame = w->frameGeometry();
    const QRect content = w->geometry();
    ASSERT_EQ(frame.topLeft(), QPoint(150, 120));
    for (int start = 1; start <= 10; ++start) {
        ASSERT_TRUE(Close(w));
        // Close has already destroyed the old window, so the old and the new one never have the
        // same tables open together.
        w = Start();
        EXPECT_EQ(w->frameGeometry(), frame) << "start " << start;
        EXPECT_EQ(w->geometry(), content) << "start " << start;
    }
}

TEST_F(MainWindowTest, LangIdOutsideTheLanguagesFallsBackToEnglishAndTablesStillOpen)
{
    for (const char *value : {"0", "1", "7", "-3", "x"}) {
        {
            QFile ini(SettingsPath());
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(QByteArray("[Language]\nLangID=") + value + "\n");
        }
        auto w = Start();
        // Only 0 selects the native language; 1, the numbers out of range and the non-number x all
        // end at 1, English. QByteArray compares the characters, where == on value itself would
        // compare pointers.
        EXPECT_EQ(w->LangID(), QByteArray(value) == "0" ? 0 : 1) << value;
        EXPECT_TRUE(w->taDict.Active()) << value;
        ASSERT_TRUE(Close(w));
    }
}

TEST_F(MainWindowTest, ClosingWithAnEmptyNewWordKeepsTheWindowOpenAndWritesNoSettings)
{
    auto w = Start(); // no settings: English
    Find<QAction>(*w, "acAdd")->trigger();
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Enter a word or press \"Cancel\"")});
    EXPECT_EQ(w->taDict.State(), platform::dsInsert);
    // A refused close must write nothing; the file appears only after Cancel has ended the insert
    // and the window closes.
    EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
    Find<QAction>(*w, "acCancel")->trigger();
    EXPECT_TRUE(Close(w));
    EXPECT_TRUE(QFileInfo::exists(SettingsPath()));
}

TEST_F(MainWindowTest, ClosingDuringAnEditPostsAChangeAndCancelsANonChange)
{
    auto w = Start();
    AddWord(*w, "apple");
    AddWord(*w, "pear");
    w->taDict.First();
    Find<QAction>(*w, "acEdit")->trigger();
    SetWord(*w, "apricot");
    // No acSave was triggered: the close itself has to post apricot.
    ASSERT_TRUE(Close(w));

    w = Start();
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    EXPECT_EQ(Word(*w), "apricot");
    Find<QAction>(*w, "acEdit")->trigger();
    ASSERT_TRUE(Close(w));
    w = Start();
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainWindowTest, TablesThatCannotBeOpenedAreReportedWithTheDirectory)
{
    // Something that is not a table where the dictionary's data file belongs.
    ASSERT_TRUE(QDir().mkpath(DirPath() + "Dict.DAT"));
    // mkpath made a directory named Dict.DAT, so the data file cannot be opened. The window still
    // comes up, with the dictionary closed and its commands disabled.
    auto w = Start();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(dir.Path()))) << messages[0].toStdString();
    EXPECT_FALSE(w->taDict.Active());
    EXPECT_FALSE(Find<QAction>(*w, "acAdd")->isEnabled());
    EXPECT_FALSE(Find<QAction>(*w, "acDelete")->isEnabled());
    EXPECT_TRUE(Close(w));
}

TEST_F(MainWindowTest, ADamagedTableIsBackedUpRepairedAndOpened)
{
    {
        auto w = Start();
        AddWord(*w, "apple");
        AddWord(*w, "pear");
        ASSERT_TRUE(Close(w));
    }
    // The index pages after the header wiped: opening finds the table damaged.
    {
        QFile idx(DirPath() + "Dict.IDX");
        ASSERT_TRUE(idx.open(QIODevice::ReadWrite));
        // Guards the lines below: without more than 4096 bytes there would be nothing to wipe.
        // With 12288 bytes, say, 8192 zeros go in from offset 4096 and the size stays the same.
        ASSERT_GT(idx.size(), 4096);
        idx.seek(4096);
        idx.write(QByteArray(idx.size() - 4096, '\0'));
    }
    auto w = Start();
    ASSERT_EQ(messages.size(), 1) << messages.join("\n").toStdString();
    EXPECT_TRUE(messages[0].contains(".DBK")) << messages[0].toStdString();
    // No settings: the note is in English, like the windows.
    EXPECT_TRUE(messages[0].startsWith("The table Dict.DAT was damaged")) << messages[0].toStdString();
    EXPECT_EQ(shown[0].caption, "Vantor Dictionery");
    EXPECT_EQ(shown[0].icon, platform::TMessageIcon::Information);
    EXPECT_TRUE(QFileInfo::exists(DirPath() + "Dict.DBK"));
    EXPECT_TRUE(QFileInfo::exists(DirPath() + "Dict.IBK"));
    EXPECT_TRUE(QFileInfo::exists(DirPath() + "Dict.BBK"));
    ASSERT_TRUE(w->taDict.Active());
    // Only the index was wiped, so both words have to survive the repair and be found in order
    // again.
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    w->taDict.First();
    EXPECT_EQ(Word(*w), "apple");
}

TEST_F(MainWindowTest, AReadOnlyProgramDirectoryKeepsDataInTheUserDataDirectory)
{
    TempDir home;
    // The variable belongs to the whole process, so its value is kept and put back at the end for
    // the tests that follow.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.Path()));
    // Read and enter, but no write. This has to come before Start, which settles the data
    // directory. Root is not held back by these bits, so the test needs an ordinary user.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    {
        auto w = Start();
        const QString expected = QString::fromStdString(home.Path()) + "/vantor-dictionery/";
        EXPECT_EQ(w->DataDirectory(), expected);
        EXPECT_TRUE(w->taDict.Active());
        EXPECT_TRUE(QFileInfo::exists(expected + "Dict.DAT"));
        ASSERT_TRUE(Close(w));
        EXPECT_TRUE(QFileInfo::exists(expected + "settings.ini"));
        EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
    }
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    // A null value means the variable was not set at all, which differs from set but empty.
    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldXdg);
}

TEST_F(MainWindowTest, TheWindowHasItsComponentsAndEveryCommandAnImage)
{
    // The menu titles and the tool tip expected below are the native ones; without this file the
    // window would be in English.
    WriteNativeLanguage();
    auto w = Start();
    for (const char *name : {"SpeedBar", "paSearch", "edSearch", "paWords", "dgWords", "dnDict", "Splitter1",
                             "paDescription", "dreDescription", "mmMain", "pmMain", "alMain", "aeMain"})
        EXPECT_NE(w->findChild<QObject *>(QString::fromLatin1(name)), nullptr) << name;
    const QStringList menus = {"Файл", "Правка", "Формат", "Сервис", "Окно"};
    // Hides the fixture's shown, the recorded messages, for the rest of this test.
    QStringList shown;
    for (QAction *a : Find<QMenuBar>(*w, "mmMain")->actions())
        shown << a->text();
    for (const QString &m : menus)
        EXPECT_TRUE(shown.contains(m)) << m.toStdString();
    for (QAction *a :
         {Find<QAction>(*w, "acAdd"), Find<QAction>(*w, "acEdit"), Find<QAction>(*w, "acSave"),
          Find<QAction>(*w, "acCancel"), Find<QAction>(*w, "acDelete"), Find<QAction>(*w, "acBold"),
          Find<QAction>(*w, "acItalic"), Find<QAction>(*w, "acUnderLine"), Find<QAction>(*w, "acLeftAlign"),
          Find<QAction>(*w, "acCenterAlign"), Find<QAction>(*w, "acRightAlign"), Find<QAction>(*w, "acMarker"),
          Find<QAction>(*w, "acStayOnTop"), Find<QAction>(*w, "acCut"), Find<QAction>(*w, "acCopy"),
          Find<QAction>(*w, "acPaste")})
        EXPECT_FALSE(a->icon().pixmap(16).isNull()) << a->objectName().toStdString();
    EXPECT_EQ(Find<QAction>(*w, "acAdd")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    EXPECT_EQ(Find<QAction>(*w, "acDelete")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_EQ(Find<QAction>(*w, "miExit")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    EXPECT_EQ(Find<QAction>(*w, "acSave")->toolTip(), QStringLiteral("Сохранить слово"));
}

} // namespace
} // namespace apptest
