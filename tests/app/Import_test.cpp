// The import dialog: the import runs under its progress dialog, whose cancel
// button stops it, and ends with the summary; an unreadable file is a message
// and no import.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/DictionaryTestTable.h"
#include "app/Import.h"
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>

namespace {

// Runs TfmImport on a dictionary table in a temporary directory and checks its counts together
// with the text it shows. The fixture writes the word list and installs a hook that gathers
// message texts in `messages`, which the tests then count. Import() and bBrowseClick() return only
// once their own dialogs are done, so a test that must act in between queues a zero timer first,
// and the nested event loop runs it. The last test needs no window and checks the summary text
// alone.
class ImportDialog : public ::testing::Test {
protected:
    TempDir dir;
    QStringList messages;
    platform::TMessageBoxHook previous;

    void SetUp() override
    {
        previous = platform::SetMessageBoxHook(
            [this](const QString &text, const QString &, platform::TMessageIcon) { messages << text; });
        // The tests open their Dictionary inside this directory, so it is made before any test
        // body runs.
        std::filesystem::create_directory(dir.File("dict"));
        QFile f(QString::fromStdString(dir.File("words.tsv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One arg() call fills both %1 markers with the zero-padded number: i = 7 gives слово0007
        // and текст 0007. The 2000 words are therefore all distinct.
        for (int i = 0; i < 2000; ++i)
            f.write(QStringLiteral("слово%1\tтекст %1\n").arg(i, 4, 10, QLatin1Char('0')).toUtf8());
        f.write("caf\xC3\xA9\tx\n");
    }
    // The hook's lambda captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { platform::SetMessageBoxHook(previous); }
};

TEST_F(ImportDialog, CancelStopsTheImportAndTheSummaryTellsWhatWasDone)
{
    apptest::Dictionary d(dir.File("dict"));
    {
        TfmImport dialog(d.Table());
        dialog.edFile->setText(QString::fromStdString(dir.File("words.tsv")));
        // The cancel button is pressed as soon as the progress dialog shows.
        QTimer::singleShot(0, &dialog, [&] {
            // A failed ASSERT leaves only this lambda: the import would then run on uncancelled,
            // and the Imported < 2000 check would fail as well.
            auto *progress = dialog.findChild<QProgressDialog *>(QStringLiteral("pdImport"));
            ASSERT_NE(progress, nullptr);
            EXPECT_TRUE(progress->isVisible());
            progress->cancel();
        });
        ASSERT_TRUE(dialog.Import());
        EXPECT_TRUE(dialog.Summary().Cancelled);
        EXPECT_GE(dialog.Summary().Imported, 1);
        EXPECT_LT(dialog.Summary().Imported, 2000);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QStringLiteral("Импорт прерван.")));
        EXPECT_TRUE(messages[0].contains(QStringLiteral("Добавлено слов: %1").arg(dialog.Summary().Imported)));
    }
    const int before = d.Table().RecordCount();
    messages.clear();
    TfmImport again(d.Table());
    again.edFile->setText(QString::fromStdString(dir.File("words.tsv")));
    again.rbReplace->setChecked(true);
    ASSERT_TRUE(again.Import());
    EXPECT_FALSE(again.Summary().Cancelled);
    // Words saved before the cancel stay in the table, so the second run replaces exactly those
    // and adds the rest: with 37 saved, Replaced is 37 and Imported 1963.
    EXPECT_EQ(again.Summary().Replaced, before);
    EXPECT_EQ(again.Summary().Imported, 2000 - before);
    EXPECT_EQ(d.Table().RecordCount(), 2000);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Пропущено: 1")));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("строка 2001: «café»"))) << messages[0].toStdString();
}

TEST_F(ImportDialog, UnreadableFileIsAMessageAndNoImport)
{
    apptest::Dictionary d(dir.File("dict"));
    TfmImport dialog(d.Table());
    dialog.edFile->setText(QString::fromStdString(dir.File("missing.index")));
    EXPECT_FALSE(dialog.Import());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("missing.index")));
    EXPECT_EQ(d.Table().RecordCount(), 0);
}

TEST_F(ImportDialog, BrowseStartsWithAllFilesSoAWordListWithoutExtensionShows)
{
    apptest::Dictionary d(dir.File("dict"));
    const QString words = QString::fromStdString(dir.File("words"));
    {
        QFile f(words);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("apple\nbook\n");
    }
    TfmImport dialog(d.Table());
    dialog.edFile->setText(QString::fromStdString(dir.File("words.tsv")));
    QString shownFilter;
    QTimer::singleShot(0, &dialog, [&] {
        auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        shownFilter = files->selectedNameFilter();
        files->selectFile(words);
        // QFileDialog::accept is protected, so it is invoked by name as a slot.
        QMetaObject::invokeMethod(files, "accept");
    });
    dialog.bBrowseClick();
    // Takes what stands between the brackets: "Name (*.a *.b)" gives "*.a *.b", split at the space
    // into two patterns. At least one has to match a name without a dot.
    const QString patterns = shownFilter.section(u'(', 1).section(u')', 0, 0);
    EXPECT_TRUE(QDir::match(patterns.split(u' '), QStringLiteral("words"))) << shownFilter.toStdString();
    EXPECT_EQ(dialog.edFile->text(), words);
}

TEST(ImportSummaryText, ListsTheFirstSkippedWords)
{
    TImportSummary s;
    s.Imported = 3;
    for (int i = 1; i <= 5; ++i)
        s.Skipped.push_back({i, QStringLiteral("w%1").arg(i), TSkipReason::Exists, {}});
    // With five skipped words and a limit of 2, w1 and w2 are listed and the other three are only
    // counted.
    const QString text = ImportSummaryText(s, 2);
    EXPECT_TRUE(text.contains(QStringLiteral("строка 2: «w2» — слово уже есть в словаре")));
    EXPECT_FALSE(text.contains(QStringLiteral("w3")));
    EXPECT_TRUE(text.contains(QStringLiteral("… и еще 3")));
}

} // namespace
