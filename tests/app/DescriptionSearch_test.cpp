// Finding a word by its description and suggestions for a misspelt word,
// in the dictionary window on the FreeDict English-Russian dictionary
// imported through the window's own import command.
#include "MainWindowFixture.h"

#include "app/Confirm.h"
#include "app/DescriptionIndex.h"
#include "app/DescriptionSearch.h"
#include "app/DictionaryImport.h"
#include "app/Import.h"
#include "app/RtfWriter.h"
#include "app/SearchSuggestions.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaTable.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>

#include <memory>

namespace apptest {
namespace {

const QString kFreeDict = QStringLiteral("/usr/share/dictd/freedict-eng-rus.index");

QString Rtf(const QString &plain)
{
    QTextDocument doc;
    doc.setPlainText(plain);
    return QString::fromLatin1(TRtfWriter::Write(doc));
}

// Types text as keys with their characters, Cyrillic ones included.
void TypeText(QWidget *target, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

class DescriptionSearchTest : public MainWindowTest {
protected:
    std::unique_ptr<TfmMain> w;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!QFileInfo::exists(kFreeDict))
            GTEST_SKIP() << "dict-freedict-eng-rus is not installed";
        w = Start();
        OnNextDialog([](QWidget *d) {
            auto *import = qobject_cast<TfmImport *>(d);
            ASSERT_NE(import, nullptr);
            import->edFile->setText(kFreeDict);
            import->rbKeep->setChecked(true);
            import->bOK->click();
        });
        Find<QAction>(*w, "miImport")->trigger();
        ASSERT_GT(w->taDict.RecordCount(), 1000);
        messages.clear();
    }
    void TearDown() override
    {
        ConfirmDelete = true;
        w.reset();
        MainWindowTest::TearDown();
    }

    TDescriptionIndex &Index() { return *Find<TDescriptionSearch>(*w, "paTextSearch")->Index(); }
    // What the panel lists for text typed into it.
    QStringList Listed(const QString &text)
    {
        Find<TDescriptionSearch>(*w, "paTextSearch")->edTextSearch->clear();
        Find<TDescriptionSearch>(*w, "paTextSearch")->edTextSearch->setText(text);
        QStringList words;
        for (int i = 0; i < Find<TDescriptionSearch>(*w, "paTextSearch")->lbTextResults->count(); ++i)
            words << Find<TDescriptionSearch>(*w, "paTextSearch")->lbTextResults->item(i)->text();
        return words;
    }
    void Go(const QString &word)
    {
        ASSERT_TRUE(w->taDict.Locate("Word", platform::TVariant(platform::ToTableText(word)), platform::loNone));
    }
};

TEST_F(DescriptionSearchTest, FindsWordsByTheirDescriptionsAndChoosingOneMakesItCurrent)
{
    // The import wrote past the indexes; the window rebuilt them after it
    // (the first start made them, empty).
    EXPECT_TRUE(Index().Current());
    EXPECT_EQ(Index().Rebuilds(), 2);
    Find<TDescriptionSearch>(*w, "paTextSearch")->acTextSearch->trigger();
    EXPECT_TRUE(Find<TDescriptionSearch>(*w, "paTextSearch")->isVisible());

    const struct {
        QString typed;
        QStringList listed;
    } cases[] = {
        {QStringLiteral("книга"), {"book", "genesis"}},
        {QStringLiteral("Книги"), {"book", "genesis"}}, // another form, another case
        {QStringLiteral("книга бытия"), {"genesis"}},   // two terms narrow
        {QStringLiteral("книжный"), {"bookcase", "bookshop", "bookstore"}},
        {QStringLiteral("книжный шк"), {"bookcase"}}, // the last word while it is typed
        {QStringLiteral("шкаф книжный"), {"bookcase"}},
        {QStringLiteral("ылдвоа"), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Listed(c.typed), c.listed) << c.typed.toStdString();

    Listed(QStringLiteral("книга"));
    QTest::keyClick(Find<TDescriptionSearch>(*w, "paTextSearch")->edTextSearch, Qt::Key_Down);
    QTest::keyClick(Find<TDescriptionSearch>(*w, "paTextSearch")->edTextSearch, Qt::Key_Return);
    EXPECT_EQ(Word(*w), "genesis");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText().trimmed(),
              QStringLiteral("Genesis /dʒenəsis/\nкнига Бытия"));
    QTest::keyClick(Find<TDescriptionSearch>(*w, "paTextSearch")->edTextSearch, Qt::Key_Escape);
    EXPECT_FALSE(Find<TDescriptionSearch>(*w, "paTextSearch")->isVisible());
}

TEST_F(DescriptionSearchTest, FollowsEverySaveAndDeleteOfAWord)
{
    ConfirmDelete = false;
    Go("book");
    Find<QAction>(*w, "acDelete")->trigger();
    EXPECT_EQ(Listed(QStringLiteral("книга")), QStringList{"genesis"});

    // A new description replaces the old one; a renamed word leaves its old name.
    Go("library");
    w->acEditExecute();
    w->taDict.FieldByName("Description").SetAsString(Rtf(QStringLiteral("собрание книг")).toStdString());
    w->acSaveExecute();
    EXPECT_EQ(Listed(QStringLiteral("собрание")), QStringList{"library"});
    EXPECT_EQ(Listed(QStringLiteral("библиотека ")), QStringList{});
    w->acEditExecute();
    SetWord(*w, QStringLiteral("libraries"));
    w->acSaveExecute();
    EXPECT_EQ(Listed(QStringLiteral("книга")), (QStringList{"genesis", "libraries"}));
    AddWord(*w, QStringLiteral("tome"));
    w->acEditExecute();
    w->taDict.FieldByName("Description").SetAsString(Rtf(QStringLiteral("том, книга")).toStdString());
    w->acSaveExecute();
    EXPECT_EQ(Listed(QStringLiteral("книга")), (QStringList{"genesis", "libraries", "tome"}));
    EXPECT_TRUE(Index().Current());

    // And all of it is still there after a restart, without a rebuild.
    ASSERT_TRUE(Close(w));
    w = Start();
    EXPECT_EQ(Index().Rebuilds(), 0);
    EXPECT_EQ(Listed(QStringLiteral("книга")), (QStringList{"genesis", "libraries", "tome"}));
}

// A write the window did not follow (the import holds the events back and
// writes on its own) is never covered by the stamp of a later save: the
// indexes stay stale, and the next start rebuilds them.
TEST_F(DescriptionSearchTest, AWriteThatEscapedTheWindowIsNotCoveredByALaterSave)
{
    auto &tables = static_cast<TTabulaTables &>(*w->tables);
    TImportEntry entry;
    entry.Word = QStringLiteral("tome");
    entry.Description = QStringLiteral("фолиант");
    TDictionaryImporter(tables.taDict, TExistingWords::Keep).Run({entry});
    AddWord(*w, QStringLiteral("volume"));
    EXPECT_FALSE(Index().Current());
    ASSERT_TRUE(Close(w));
    w = Start();
    EXPECT_EQ(Index().Rebuilds(), 1);
    EXPECT_EQ(Listed(QStringLiteral("фолиант")), QStringList{"tome"});
}

// A kill between the word's flush and the index's leaves the dictionary
// written past the index; the same state comes from another program
// writing the dictionary. The next start finds the index stale and rebuilds.
TEST_F(DescriptionSearchTest, AnIndexTheDictionaryWasWrittenPastIsRebuiltAtStart)
{
    ASSERT_TRUE(Close(w));
    {
        tabula::TTabulaDatabase db;
        db.SetDatabaseName("Elsewhere");
        db.SetDirectory(dir.Path() + "/");
        db.SetConnected(true);
        tabula::TTabulaTable t;
        t.SetDatabaseName("Elsewhere");
        t.SetTableName("Dict.DAT");
        t.SetExclusive(true);
        t.Open();
        ASSERT_TRUE(t.Locate("Word", platform::TVariant(std::string("book")), platform::loNone));
        t.Edit();
        t.FieldByName("Description").SetAsString(Rtf(QStringLiteral("фолиант")).toStdString());
        t.Post();
        t.FlushBuffers();
    }
    w = Start();
    EXPECT_EQ(Index().Rebuilds(), 1);
    EXPECT_TRUE(Index().Current());
    EXPECT_EQ(Listed(QStringLiteral("фолиант")), QStringList{"book"});
    EXPECT_EQ(Listed(QStringLiteral("книга")), QStringList{"genesis"});
}

TEST_F(DescriptionSearchTest, ASearchThatFindsNothingOffersTheClosestWords)
{
    AddWord(*w, QStringLiteral("the"));
    AddWord(*w, QStringLiteral("книга"));
    TSearchSuggestions &s = *Find<TDescriptionSearch>(*w, "paTextSearch")->Suggestions();
    const struct {
        const char *typed;
        const char *offered;
    } cases[] = {{"recieve", "receive"}, {"teh", "the"}, {"кнгиа", "книга"}, {"RECIEVE", "receive"}};
    for (const auto &c : cases) {
        Find<platform::TLookupEdit>(*w, "edSearch")->clear();
        Find<platform::TLookupEdit>(*w, "edSearch")->setFocus();
        TypeText(Find<platform::TLookupEdit>(*w, "edSearch"), QString::fromUtf8(c.typed));
        ASSERT_TRUE(s.Shown()) << c.typed;
        const QStringList offered = s.Offered();
        EXPECT_TRUE(offered.contains(QString::fromUtf8(c.offered))) << c.typed;
        EXPECT_LE(offered.size(), TSearchSuggestions::kMaxSuggestions);
    }
    // A key over a selection of the user's own is not searched by the box,
    // and nothing is offered for it either.
    Find<platform::TLookupEdit>(*w, "edSearch")->selectAll();
    TypeText(Find<platform::TLookupEdit>(*w, "edSearch"), QStringLiteral("q"));
    EXPECT_FALSE(s.Shown());
    // A text that begins a word finds it and offers nothing.
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "boo");
    EXPECT_FALSE(s.Shown());
    EXPECT_EQ(Word(*w), "book");

    // Picking a suggestion makes it the current word.
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "recieve");
    ASSERT_TRUE(s.Shown());
    QTest::keyClick(Find<platform::TLookupEdit>(*w, "edSearch"), Qt::Key_Down);
    QTest::keyClick(Find<platform::TLookupEdit>(*w, "edSearch"), Qt::Key_Return);
    EXPECT_EQ(Word(*w), "receive");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("receive"));
    EXPECT_FALSE(s.Shown());
}

TEST_F(DescriptionSearchTest, TheCommandIsInTheEditMenuInBothLanguages)
{
    EXPECT_TRUE(
        Find<QMenu>(*w, "miEdit")->actions().contains(Find<TDescriptionSearch>(*w, "paTextSearch")->acTextSearch));
    EXPECT_EQ(Find<TDescriptionSearch>(*w, "paTextSearch")->acTextSearch->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+F")));
    SetLanguage(liNative);
    EXPECT_EQ(Find<TDescriptionSearch>(*w, "paTextSearch")->acTextSearch->text(), QStringLiteral("Поиск в описаниях"));
    SetLanguage(liEnglish);
    EXPECT_EQ(Find<TDescriptionSearch>(*w, "paTextSearch")->acTextSearch->text(),
              QStringLiteral("Search in Descriptions"));
}

} // namespace
} // namespace apptest
