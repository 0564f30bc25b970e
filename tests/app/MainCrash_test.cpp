// A saved word survives the process being killed: the window flushes the
// exclusive table after every post, and an import killed at any moment
// leaves every word it reported, whole, in a table that needs no repair.
#include "app/DictionaryTestTable.h"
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

TEST_F(MainWindowTest, ASavedWordSurvivesSigkill)
{
    QProcess writer;
    writer.start(QStringLiteral(WINDOW_TEST_HELPER), {QStringLiteral("save"), DirPath(), QStringLiteral("Привет")});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("saved") && writer.waitForReadyRead(20000))
        out += writer.readAllStandardOutput();
    ASSERT_TRUE(out.contains("saved")) << writer.readAllStandardError().toStdString();
    ::kill(pid_t(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);

    auto w = Start();
    ASSERT_TRUE(w->taDict.Active()) << messages.join("\n").toStdString();
    ASSERT_EQ(w->taDict.RecordCount(), 1);
    EXPECT_EQ(platform::FromTableText(Word(*w)), QStringLiteral("Привет"));
}

TEST(MainCrash, ImportKilledAtRandomMomentsNeedsNoRepair)
{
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
    {
        Dictionary create(dir.Path());
    }
    size_t saved = 0; // the words reported so far, over every round
    int kills = 0;
    for (int round = 0; round < 12 && saved < entries.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<TImportEntry> rest(entries.begin() + long(saved), entries.end());
        size_t reported = 0;
        {
            TImportChild child(dir.Path(), rest);
            ASSERT_TRUE(child.Started());
            usleep(useconds_t(5000 + rng() % 150000));
            kills += child.Kill() ? 1 : 0;
            reported = child.Reported();
        }

        // The program itself would back a damaged table up before repairing it.
        Dictionary d(dir.Path());
        EXPECT_FALSE(std::filesystem::exists(dir.File("Dict.DBK"))) << "the kill left a table that needed repair";
        const auto words = d.Words();
        ASSERT_GE(words.size(), saved + reported);
        ASSERT_LE(words.size(), saved + reported + 1) << "only the word being written may be there unreported";
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(words.at(entries[i].Word), ExpectedText(entries[i])) << i;
        saved = words.size();
        ASSERT_EQ(UnfixedFindings(d), "");
    }
    EXPECT_GT(kills, 0) << "every import ended before its kill";
    RecordProperty("kills", kills);
}

} // namespace
} // namespace apptest
