// Ctrl+Space in the description editor: the selected abbreviation becomes its
// long form, in the selection's formatting, or nothing happens.
#include "app/AutoReplace.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QTextDocument>
#include <QTextEdit>

#include "AutoCompleteTable.h"
#include "app/RtfReader.h"
#include "app/RtfWriter.h"
#include "widgets/DBRichEdit.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Tests the replacement without a table: a map stands in for the pairs, and each key that is
// looked up is recorded.
class AutoReplaceTest : public ::testing::Test {
protected:
    // The pairs, looked up with the case they were stored in.
    std::map<QString, QString> pairs{{"ex", "example"}, {"ru", "Российская Федерация"}};
    std::vector<QString> asked;
    // The key is recorded before the search, so `asked` also holds the misses. The map compares
    // letter case, as the table's key search does.
    TAutoReplaceLookup lookup = [this](const QString &key) -> std::optional<QString> {
        asked.push_back(key);
        const auto it = pairs.find(key);
        if (it == pairs.end())
            return std::nullopt;
        return it->second;
    };
    QTextEdit editor;

    // Leaves the anchor at `from` and the cursor at the end. A length of 0 puts both at one place,
    // which means no selection.
    void Select(int from, int length)
    {
        QTextCursor c(editor.document());
        c.setPosition(from);
        c.setPosition(from + length, QTextCursor::KeepAnchor);
        editor.setTextCursor(c);
    }
};

TEST_F(AutoReplaceTest, SelectionIsReplacedOnlyWhenItsPairIsFound)
{
    const struct {
        const char *text;
        int from, length;
        bool readOnly;
        const char *after;
        bool replaced;
    } cases[] = {
        {"see ex here", 4, 2, false, "see example here", true},
        {"see Ex here", 4, 2, false, "see Ex here", false},   // letter case must match
        {"see ex here", 4, 0, false, "see ex here", false},   // nothing selected
        {"see ex here", 4, 2, true, "see ex here", false},    // read-only mode
        {"see exe here", 4, 3, false, "see exe here", false}, // no such pair
        {"ru", 0, 2, false, "Российская Федерация", true},
    };
    for (const auto &c : cases) {
        editor.setPlainText(QString::fromUtf8(c.text));
        // Set for each case, because the editor is shared and the read-only case would otherwise
        // carry over into the next.
        editor.setReadOnly(c.readOnly);
        // Comes after setPlainText(), which resets the cursor and with it the selection.
        Select(c.from, c.length);
        EXPECT_EQ(AutoReplaceSelection(editor, lookup), c.replaced) << c.text;
        EXPECT_EQ(editor.toPlainText(), QString::fromUtf8(c.after)) << c.text;
    }
}

TEST_F(AutoReplaceTest, NothingIsLookedUpWithoutASelectionOrInReadOnlyMode)
{
    // "ex" has a pair, so an empty `asked` at the end can only mean that both conditions were
    // checked before the lookup.
    editor.setPlainText("ex");
    Select(0, 0);
    AutoReplaceSelection(editor, lookup);
    editor.setReadOnly(true);
    Select(0, 2);
    AutoReplaceSelection(editor, lookup);
    EXPECT_TRUE(asked.empty());
}

TEST_F(AutoReplaceTest, ALongSelectionIsLookedUpByItsFirstThirtyCharacters)
{
    // 30 characters is the size of ACShort, so a longer key could not be in the table.
    const QString key = QString(30, QChar(u'ж'));
    pairs[key] = "found";
    editor.setPlainText(key + "12345");
    // The selection is 35 characters: the first 30 make the key, but all 35 are replaced, so
    // "12345" does not stay behind.
    Select(0, 35);
    EXPECT_TRUE(AutoReplaceSelection(editor, lookup));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], key);
    EXPECT_EQ(editor.toPlainText(), "found");
}

TEST_F(AutoReplaceTest, LongFormTakesTheSelectionsFormattingAsPlainText)
{
    // The tags have to arrive as typed characters; inserted as HTML they would vanish and leave a
    // bold word.
    pairs["ex"] = "<b>example</b>";
    editor.setPlainText("see ex here");
    Select(4, 2);
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setForeground(QColor(255, 0, 0));
    marked.setFontPointSize(14);
    editor.textCursor().mergeCharFormat(marked);
    // Selected anew after the formatting, so that the replacement starts from exactly "ex".
    Select(4, 2);

    ASSERT_TRUE(AutoReplaceSelection(editor, lookup));
    EXPECT_EQ(editor.toPlainText(), "see <b>example</b> here");
    EXPECT_FALSE(editor.textCursor().hasSelection());
    // The long form has 3 + 7 + 4 = 14 characters, so the cursor ends right behind it, at 18.
    EXPECT_EQ(editor.textCursor().position(), 4 + 14);

    auto formatAt = [&](int pos) {
        QTextCursor c(editor.document());
        // QTextCursor::charFormat() describes the character before the cursor, hence one further
        // to read the one at pos.
        c.setPosition(pos + 1);
        return c.charFormat();
    };
    // The first character of the long form, one inside it and the last one, which together show
    // that the format covers its whole length.
    for (int pos : {4, 10, 17}) {
        EXPECT_EQ(formatAt(pos).fontWeight(), QFont::Bold) << pos;
        EXPECT_EQ(formatAt(pos).foreground().color(), QColor(255, 0, 0)) << pos;
        EXPECT_EQ(formatAt(pos).fontPointSize(), 14) << pos;
    }
    // Position 3 is the space before the long form and 19 the "h" of "here", so the format did not
    // spread to either side.
    EXPECT_NE(formatAt(3).fontWeight(), QFont::Bold);
    EXPECT_NE(formatAt(19).fontWeight(), QFont::Bold);

    editor.undo(); // one step takes the whole replacement back
    EXPECT_EQ(editor.toPlainText(), "see ex here");
}

TEST_F(AutoReplaceTest, StartingTheEditComesOnlyAfterAPairWasFound)
{
    int edits = 0;
    bool allow = true;
    auto beginEdit = [&] {
        ++edits;
        // Starting the edit shows the record again, as the description
        // editor does: a fresh document with the same text.
        editor.setPlainText(editor.toPlainText());
        // The new document text has dropped the selection by now, so the replacement must still
        // find the place where it stood. Returning false calls the replacement off.
        return allow;
    };
    editor.setPlainText("see xy and ex");
    Select(4, 2);
    // "xy" has no pair, so the callback is not reached and a record would not go into edit for
    // nothing.
    EXPECT_FALSE(AutoReplaceSelection(editor, lookup, beginEdit));
    EXPECT_EQ(edits, 0);

    Select(11, 2);
    allow = false;
    EXPECT_FALSE(AutoReplaceSelection(editor, lookup, beginEdit));
    EXPECT_EQ(editor.toPlainText(), "see xy and ex");

    allow = true;
    // Needed again although the place is the same, because the refused attempt reset the text and
    // with it the selection.
    Select(11, 2);
    EXPECT_TRUE(AutoReplaceSelection(editor, lookup, beginEdit));
    EXPECT_EQ(editor.toPlainText(), "see xy and example");
    // The refused attempt and the successful one count once each; the lookup that found no pair
    // adds nothing.
    EXPECT_EQ(edits, 2);
}

// The whole road: a word's description in the data-aware editor, the pair in
// AutoComplete.DAT, Ctrl+Space's replacement, and the word saved with it.
class AutoReplaceDescriptionTest : public actest::AutoCompleteTableTest {
protected:
    // Builds a second table in the base's database, holding one word whose description is stored
    // as RTF, and ties a data-aware editor to its Description field. The base has to run first,
    // since it connects "Dict".
    void SetUp() override
    {
        AutoCompleteTableTest::SetUp();
        AddPair("ex", "example");
        taDict = std::make_unique<tabula::TTabulaTable>();
        taDict->SetDatabaseName("Dict");
        taDict->SetTableName("Dict.DAT");
        taDict->SetExclusive(true);
        taDict->AddField<platform::TStringField>("Word", 50).SetRequired(true);
        taDict->AddField<platform::TBlobField>("Description");
        taDict->IndexDefs().Add("", "Word", platform::ixPrimary | platform::ixUnique);
        taDict->CreateTableFromDefs();
        taDict->Open();
        QTextDocument doc;
        doc.setPlainText("see ex here");
        const QByteArray rtf = TRtfWriter::Write(doc);
        taDict->Append();
        taDict->FieldByName("Word").SetAsString("word");
        taDict->FieldByName("Description").SetAsString(rtf.toStdString());
        taDict->Post();
        dsDict = std::make_unique<platform::TDataSource>(taDict.get());
        dre = std::make_unique<platform::TDBRichEdit>();
        // The editor is given its translation between stored RTF and document before the data
        // source is attached, so the codec is in place when there is a record to show.
        dre->SetCodec([](const QByteArray &bytes, QTextDocument &d) { TRtfReader::Read(bytes, d); },
                      [](const QTextDocument &d) { return TRtfWriter::Write(d); });
        dre->SetDataField("Description");
        dre->SetDataSource(dsDict.get());
    }
    // Undone in reverse order of building: the editor before its data source, that before its
    // table, and the base with the database last.
    void TearDown() override
    {
        dre.reset();
        dsDict.reset();
        taDict.reset();
        AutoCompleteTableTest::TearDown();
    }
    void SelectInEditor(int from, int length)
    {
        QTextCursor c(dre->document());
        c.setPosition(from);
        c.setPosition(from + length, QTextCursor::KeepAnchor);
        dre->setTextCursor(c);
    }
    // Reads the field of the table and not the editor, so after a post it shows what was really
    // saved.
    QString StoredDescription()
    {
        QTextDocument doc;
        TRtfReader::Read(QByteArray::fromStdString(taDict->FieldByName("Description").AsString()), doc);
        return doc.toPlainText();
    }

    std::unique_ptr<tabula::TTabulaTable> taDict;
    std::unique_ptr<platform::TDataSource> dsDict;
    std::unique_ptr<platform::TDBRichEdit> dre;
};

TEST_F(AutoReplaceDescriptionTest, CtrlSpaceEditsTheWordWithTheLongForm)
{
    ASSERT_EQ(dre->toPlainText(), "see ex here");
    const TAutoReplaceLookup lookup = AutoCompleteTableLookup(*ta);

    dre->setReadOnly(true); // read-only mode
    SelectInEditor(4, 2);
    // The read-only refusal must leave the record alone as well, hence the check for browse.
    EXPECT_FALSE(AutoReplaceSelection(*dre, lookup));
    EXPECT_EQ(taDict->State(), platform::dsBrowse);

    dre->setReadOnly(false);
    SelectInEditor(4, 2);
    ASSERT_TRUE(AutoReplaceSelection(*dre, lookup));
    // No callback was passed: changing the text in the data-aware editor puts the record into edit
    // by itself.
    EXPECT_EQ(taDict->State(), platform::dsEdit);
    EXPECT_EQ(dre->toPlainText(), "see example here");
    taDict->Post();
    EXPECT_EQ(StoredDescription(), "see example here");

    SelectInEditor(0, 3); // "see": no such pair, the word stays as it is
    EXPECT_FALSE(AutoReplaceSelection(*dre, lookup));
    // The post above ended the edit, and a lookup without a result does not start a new one.
    EXPECT_EQ(taDict->State(), platform::dsBrowse);
}

TEST_F(AutoReplaceDescriptionTest, CtrlSpaceInTheWindowReplacesAndTheCommandsFollowTheLanguage)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    dre->setParent(&window);
    // The editor becomes a child of the window here while the fixture's unique_ptr still owns it,
    // which the end of the test has to undo.
    layout->addWidget(dre.get());
    auto *commands = new TAutoReplaceCommands(window, *ds, Rows(), *dre);
    EXPECT_EQ(commands->acAutoComplete->text(), "Автозамена");
    EXPECT_EQ(commands->acAutoComplete->toolTip(), "Автозамена выделенного текста");
    EXPECT_EQ(commands->miComlete->text(), "Заменить");
    EXPECT_EQ(commands->miComlete->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Space));
    // Never shown anywhere but the window itself, whose shortcut it is.
    EXPECT_EQ(commands->miComlete->associatedObjects(), QObjectList{&window});

    window.show();
    QApplication::setActiveWindow(&window);
    // A window shortcut is delivered only while its window is active, so the key press has to
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    dre->setFocus();
    SelectInEditor(4, 2);
    // The key is sent to the editor, but it is the window's shortcut that answers, so the text
    // gets the long form and no space.
    QTest::keyClick(dre.get(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(dre->toPlainText(), "see example here");
    EXPECT_EQ(taDict->State(), platform::dsEdit);

    // The commands exist already, so this covers the change of their texts and not their creation.
    SetLanguage(liEnglish);
    EXPECT_EQ(commands->acAutoComplete->text(), "Autoreplace");
    EXPECT_EQ(commands->acAutoComplete->toolTip(), "Autoreplace of selected text");
    EXPECT_EQ(commands->miComlete->text(), "Replace");

    QString title;
    // Queued before the trigger, which blocks while the dialog is open; the timer runs in the
    // dialog's event loop. With no such dialog the title stays empty and the check below fails.
    QTimer::singleShot(0, [&] {
        if (auto *d = qobject_cast<TfmAutoComplete *>(QApplication::activeModalWidget())) {
            title = d->windowTitle();
            d->reject();
        }
    });
    commands->acAutoComplete->trigger(); // returns once the dialog was closed
    EXPECT_EQ(title, "Autoreplace");
    // Taken out of the window before the window is destroyed: a QWidget deletes its children, and
    // the unique_ptr would then delete the editor a second time.
    dre->setParent(nullptr);
}

} // namespace
