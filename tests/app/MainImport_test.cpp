// Import and export through the dictionary window's "Файл" menu: the words a
// file brings in are what the grid and the description show, and the export
// writes what the window holds.
#include "MainWindowFixture.h"

#include "app/Import.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

namespace apptest {
namespace {

// Takes one small file through import and export and checks the message, the table, the grid, the
// description and the written lines. "apple" is in the table beforehand, so the import meets a
// word that exists, and the search box is then used to visit single words. The handler for a
// dialog is armed before the command that opens it.
TEST_F(MainWindowTest, ImportedWordsShowInTheWindowAndExportWritesThem)
{
    auto w = Start();
    AddWord(*w, "apple");
    const QString source = DirPath() + QStringLiteral("in.tsv");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("cherry\tA small dark fruit\napple\tA new text\nbanana\tA long yellow fruit\n");
    }
    auto opened = std::make_shared<bool>(false);
    OnNextDialog([source, opened](QWidget *d) {
        auto *import = qobject_cast<TfmImport *>(d);
        // A failed assertion leaves just the lambda, so opened tells the test whether the dialog
        // was answered.
        ASSERT_NE(import, nullptr);
        *opened = true;
        import->edFile->setText(source);
        import->rbKeep->setChecked(true);
        import->bOK->click();
    });
    Find<QAction>(*w, "miImport")->trigger();
    ASSERT_TRUE(*opened);
    ASSERT_EQ(messages.size(), 1);
    // Two words are new, "cherry" and "banana"; "apple" was kept.
    EXPECT_TRUE(messages[0].contains("2")) << messages[0].toStdString();
    EXPECT_EQ(w->taDict.RecordCount(), 3);
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->Model().rowCount(), 3);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);

    // The kept word keeps its (empty) description; a new one shows its own.
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "ban");
    EXPECT_EQ(Word(*w), "banana");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), "A long yellow fruit");
    // Without this the next letters would be added to "ban".
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "app");
    EXPECT_EQ(Word(*w), "apple");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QString());

    const QString target = DirPath() + QStringLiteral("out.tsv");
    OnNextDialog([target](QWidget *d) {
        auto *files = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(files, nullptr);
        files->selectFile(target);
        // accept() is protected in QFileDialog, so it is called by name.
        QMetaObject::invokeMethod(files, "accept");
    });
    Find<QAction>(*w, "miExport")->trigger();
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    // The last line break may add an empty fourth piece.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("apple")) << lines[0].toStdString();
    // The export follows the words' order, though the imported file began with "cherry".
    EXPECT_EQ(lines[1], "banana\tA long yellow fruit");
    EXPECT_EQ(lines[2], "cherry\tA small dark fruit");
}

} // namespace
} // namespace apptest
