// A saved word survives the process being killed: the window flushes the
// exclusive table after every post, and an import killed at any moment
// leaves every word it reported, whole, in a table that needs no repair.
#include "DictionaryTestTable.h"
#include "MainWindowFixture.h"
#include "TempDir.h"
#include "engine/DataCursor.h"
#include "engine/Maintenance.h"

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

TEST_F(MainWindowTest, ASavedWordSurvivesSigkill) {
    QProcess writer;
    writer.start(QStringLiteral(WINDOW_TEST_HELPER), {QStringLiteral("save"), DirPath(), QStringLiteral("Привет")});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("saved") && writer.waitForReadyRead(20000)) out += writer.readAllStandardOutput();
    ASSERT_TRUE(out.contains("saved")) << writer.readAllStandardError().toStdString();
    ::kill(pid_t(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);

    auto w = Start();
    ASSERT_TRUE(w->taDict.Active()) << messages.join("\n").toStdString();
    ASSERT_EQ(w->taDict.RecordCount(), 1);
    EXPECT_EQ(platform::FromTableText(Word(*w)), QStringLiteral("Привет"));
}

TEST(MainCrash, ImportKilledAtRandomMomentsNeedsNoRepair) {
    std::vector<TImportEntry> entries;
    for (int i = 0; i < 20000; ++i) {
        TImportEntry e;
        e.Word = QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0'));
        e.Description = QStringLiteral("перевод %1 ").arg(i).repeated(1 + i % 45);
        e.Number = i + 1;
        entries.push_back(e);
    }
    std::mt19937 rng(std::random_device{}());
    TempDir dir;
    { Dictionary create(dir.Path()); }
    size_t saved = 0; // the words reported so far, over every round
    int kills = 0;
    for (int round = 0; round < 12 && saved < entries.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<TImportEntry> rest(entries.begin() + long(saved), entries.end());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Dictionary d(dir.Path());
            TDictionaryImporter importer(d.Table(), TExistingWords::Keep);
            importer.OnWordSaved = [&](const TImportEntry &, bool) {
                if (write(fds[1], "+", 1) != 1) _exit(3);
            };
            importer.Run(rest);
            _exit(0);
        }
        close(fds[1]);
        usleep(useconds_t(5000 + rng() % 150000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        char buf[256];
        size_t reported = 0;
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reported += size_t(n);
        close(fds[0]);

        // The program itself would back a damaged table up before repairing it.
        Dictionary d(dir.Path());
        EXPECT_FALSE(std::filesystem::exists(dir.File("Dict.DBK"))) << "the kill left a table that needed repair";
        const auto words = d.Words();
        ASSERT_GE(words.size(), saved + reported);
        ASSERT_LE(words.size(), saved + reported + 1) << "only the word being written may be there unreported";
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(words.at(entries[i].Word), ExpectedText(entries[i])) << i;
        saved = words.size();
        d.Table().Close();
        tabula::TDataCursor cursor(*d.tables->dbMain.Handle());
        cursor.SetTableName("Dict.DAT");
        cursor.SetExclusive(true);
        std::string findings;
        cursor.SetLogCallback([&](const std::string &line) {
            if (line.find("error not fixed") != std::string::npos) findings += line + "\n";
        });
        tabula::RepairTable(cursor, true);
        ASSERT_EQ(findings, "");
    }
    EXPECT_GT(kills, 0) << "every import ended before its kill";
    RecordProperty("kills", kills);
}

} // namespace
} // namespace apptest
