// A saved word survives the process being killed: the window flushes the
// exclusive table after every post.
#include "MainWindowFixture.h"

#include <QProcess>

#include <csignal>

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

} // namespace
} // namespace apptest
