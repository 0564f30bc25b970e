// `cmake --install` of this build into a temporary prefix: the two programs,
// the desktop entry and the icon land where a desktop looks for them, and the
// installed program, in a directory it cannot write, keeps its files in the
// user's data directory.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QXmlStreamReader>

#include <filesystem>

namespace {

// The build this test binary belongs to: <build>/tests/app/app_tests.
QString BuildDirectory()
{
    const QString dir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    return QFileInfo::exists(dir + QStringLiteral("/CMakeCache.txt")) ? dir : QString();
}

class Installed : public ::testing::Test {
protected:
    TempDir root;
    QString prefix;

    void SetUp() override
    {
        const QString build = BuildDirectory();
        if (build.isEmpty())
            GTEST_SKIP() << "not run from a CMake build tree";
        for (const char *program : {"/src/vantor-dictionery", "/src/tabula"})
            if (!QFileInfo::exists(build + QLatin1String(program)))
                GTEST_SKIP() << program << " is not built";
        prefix = QString::fromStdString(root.File("prefix"));
        QProcess install;
        install.start(QStringLiteral("cmake"),
                      {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    }
};

TEST_F(Installed, ProgramsDesktopEntryAndIconAreInPlace)
{
    for (const char *program : {"/bin/vantor-dictionery", "/bin/tabula"}) {
        const QFileInfo f(prefix + QLatin1String(program));
        EXPECT_TRUE(f.isFile() && f.isExecutable()) << program;
    }
    const QString desktop = prefix + QStringLiteral("/share/applications/vantor-dictionery.desktop");
    ASSERT_TRUE(QFileInfo::exists(desktop));
    QSettings entry(desktop, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("vantor-dictionery"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("vantor-dictionery"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Vantor Dictionery"));

    QFile icon(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/vantor-dictionery.svg"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&icon);
    bool root = false;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && !root) {
            root = true;
            EXPECT_EQ(xml.name(), QLatin1String("svg"));
        }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(root);

    // The installed tabula runs.
    QProcess tabula;
    tabula.start(prefix + QStringLiteral("/bin/tabula"), {QStringLiteral("--help")});
    ASSERT_TRUE(tabula.waitForFinished(30000));
    EXPECT_EQ(tabula.exitStatus(), QProcess::NormalExit);
}

// Starts the installed program with its own data home and says whether it
// created its tables there; bin must then hold none of its files.
void ExpectFilesInUserDataDirectory(const QString &bin, const TempDir &root)
{
    const QString dataHome = QString::fromStdString(root.File("data"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("HOME"), QString::fromStdString(root.Path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(bin + QStringLiteral("/vantor-dictionery"), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    const QString dict = dataHome + QStringLiteral("/vantor-dictionery/Dict.DAT");
    const QString autoComplete = dataHome + QStringLiteral("/vantor-dictionery/AutoComplete.DAT");
    // The program creates Dict first and AutoComplete after it: wait for both
    // before stopping it, or a slow start is stopped in between.
    auto bothCreated = [&] { return QFileInfo::exists(dict) && QFileInfo::exists(autoComplete); };
    for (int i = 0; i < 600 && !bothCreated() && program.state() == QProcess::Running; ++i)
        QThread::msleep(100);
    const bool created = QFileInfo::exists(dict);
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(10000);
    }
    EXPECT_TRUE(created) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(autoComplete));
    EXPECT_TRUE(QDir(bin).entryList({QStringLiteral("*.DAT"), QStringLiteral("*.ini")}, QDir::Files).isEmpty());
}

TEST_F(Installed, ProgramKeepsItsFilesInTheUserDataDirectory)
{
    const QString bin = prefix + QStringLiteral("/bin");
    // A prefix the user owns (~/.local, a temporary one) is writable; the
    // data still belongs in the data directory.
    {
        SCOPED_TRACE("writable bin");
        ExpectFilesInUserDataDirectory(bin, root);
    }
    std::filesystem::remove_all(root.File("data"));
    std::filesystem::permissions(bin.toStdString(),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    {
        SCOPED_TRACE("read-only bin");
        ExpectFilesInUserDataDirectory(bin, root);
    }
}

// Where the data goes, decided from the program's directory alone: a portable
// copy keeps it beside itself, an installed layout (the desktop entry in
// ../share/applications) and an unwritable directory use the data directory.
TEST(DataDirectory, PortableCopyBesideItselfInstalledLayoutInTheUserDataDirectory)
{
    TempDir root;
    const QString base = QString::fromStdString(root.Path());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    const QString userDir = base + QStringLiteral("/data/vantor-dictionery/");

    QDir().mkpath(base + QStringLiteral("/portable"));
    QDir().mkpath(base + QStringLiteral("/prefix/bin"));
    QDir().mkpath(base + QStringLiteral("/prefix/share/applications"));
    QDir().mkpath(base + QStringLiteral("/lookalike/bin"));
    // A directory named like the entry is not an installed desktop entry.
    QDir().mkpath(base + QStringLiteral("/lookalike/share/applications/vantor-dictionery.desktop"));
    QFile entry(base + QStringLiteral("/prefix/share/applications/vantor-dictionery.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();

    const struct {
        const char *programDir;
        bool installed;
    } cases[] = {{"/portable/", false}, {"/prefix/bin/", true}, {"/lookalike/bin/", false}};
    for (const auto &c : cases) {
        const QString dir = base + QLatin1String(c.programDir);
        SCOPED_TRACE(c.programDir);
        EXPECT_EQ(InstalledLayout(dir), c.installed);
        EXPECT_EQ(DataDirectoryFor(dir), c.installed ? userDir : dir);
    }
    EXPECT_TRUE(QFileInfo(userDir).isDir());

    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}

} // namespace
