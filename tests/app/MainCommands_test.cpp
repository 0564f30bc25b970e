// The editing commands, their state rule, the delete confirmation, read-only
// mode and the exception handler's messages.
#include "MainWindowFixture.h"

#include "app/Confirm.h"
#include "app/RtfReader.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>

#include <map>

namespace apptest {
namespace {

// Drives the dictionary window's editing commands through named actions and key events, then
// checks the data set's state, the record count, the current word and the texts collected in
// messages. Each test gets a freshly started window in w; the native language is stored before
// Start() because the Russian texts compared here depend on it, and ConfirmDelete is switched on
// whatever value it had. DeleteAnswering() arms the answer before it triggers the delete, then
// leaves in dialogShown whether the question came up. Contents() walks the table to read it back,
// so it moves the current record.
class MainCommandsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        WriteNativeLanguage();
        ConfirmDelete = true;
        w = Start();
    }
    // Deletes the current word, answering the confirmation with fn.
    void DeleteAnswering(std::function<void(TfmConfirm &)> fn)
    {
        bool asked = false;
        OnNextDialog([&](QWidget *d) {
            asked = true;
            fn(*qobject_cast<TfmConfirm *>(d));
        });
        Find<QAction>(*w, "acDelete")->trigger();
        QCoreApplication::processEvents();
        // Stays false when the delete went through without a question, which is how a test tells a
        // skipped dialog from an answered one.
        dialogShown = asked;
    }
    // Every word with its description's plain text, in the list's order.
    std::map<std::string, std::string> Contents()
    {
        std::map<std::string, std::string> out;
        for (w->taDict.First(); !w->taDict.Eof(); w->taDict.Next()) {
            QTextDocument doc;
            // The field holds RTF, so it is parsed first and the comparison sees the words without
            // their formatting.
            TRtfReader::Read(QByteArray::fromStdString(w->taDict.FieldByName("Description").AsString()), doc);
            // The map sorts by key, so comparing it tells which words and texts are stored, not in
            // what order the table gives them.
            out[Word(*w)] = doc.toPlainText().toStdString();
        }
        return out;
    }
    std::unique_ptr<TfmMain> w;
    bool dialogShown = false;
};

TEST_F(MainCommandsTest, StateRuleEnablesTheCommandsByState)
{
    struct Case {
        const char *step;
        std::function<void()> act;
        bool add, edit, save, cancel, del, format;
    };
    // The steps run in this order on one window, and each starts from the state the step before
    // left. "first word saved" needs the open insert, and "cancelled" needs the open edit. In an
    // empty dictionary Edit is enabled but Delete is not, as there is no record to remove.
    const Case cases[] = {
        {"empty dictionary", [] {}, true, true, false, false, false, false},
        {"insert", [&] { Find<QAction>(*w, "acAdd")->trigger(); }, false, false, true, true, false, true},
        {"first word saved",
         [&] {
             SetWord(*w, "apple");
             Find<QAction>(*w, "acSave")->trigger();
         },
         true, true, false, false, true, false},
        {"edit", [&] { Find<QAction>(*w, "acEdit")->trigger(); }, false, false, true, true, false, true},
        {"cancelled", [&] { Find<QAction>(*w, "acCancel")->trigger(); }, true, true, false, false, true, false},
    };
    for (const Case &c : cases) {
        c.act();
        SCOPED_TRACE(c.step);
        EXPECT_EQ(Find<QAction>(*w, "acAdd")->isEnabled(), c.add);
        EXPECT_EQ(Find<QAction>(*w, "acEdit")->isEnabled(), c.edit);
        EXPECT_EQ(Find<QAction>(*w, "acSave")->isEnabled(), c.save);
        EXPECT_EQ(Find<QAction>(*w, "acCancel")->isEnabled(), c.cancel);
        EXPECT_EQ(Find<QAction>(*w, "acDelete")->isEnabled(), c.del);
        // The formatting controls share one flag: they are enabled exactly in the steps where Save
        // and Cancel are.
        for (QAction *a : {Find<QAction>(*w, "acBold"), Find<QAction>(*w, "acItalic"), Find<QAction>(*w, "acUnderLine"),
                           Find<QAction>(*w, "acLeftAlign"), Find<QAction>(*w, "acMarker")})
            EXPECT_EQ(a->isEnabled(), c.format) << a->objectName().toStdString();
        EXPECT_EQ(Find<QFontComboBox>(*w, "cbFont")->isEnabled(), c.format);
        EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->isEnabled(), c.format);
        EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->isEnabled(), c.format);
    }
}

TEST_F(MainCommandsTest, DeletingTheLastWordDisablesDeleteAtOnce)
{
    AddWord(*w, "apple");
    ASSERT_TRUE(Find<QAction>(*w, "acDelete")->isEnabled());
    DeleteAnswering([](TfmConfirm &d) { d.bYes->click(); });
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w->taDict.RecordCount(), 0);
    // No other command runs between the answer and this check, so the delete itself has to bring
    // the action up to date.
    EXPECT_FALSE(Find<QAction>(*w, "acDelete")->isEnabled());
}

TEST_F(MainCommandsTest, EscDoesNothingInBrowseAndDiscardsANewWord)
{
    AddWord(*w, "apple");
    // With nothing being edited the key has nothing to cancel, and the saved word must stay.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(w->taDict.RecordCount(), 1);
    Find<QAction>(*w, "acAdd")->trigger();
    SetWord(*w, "pear");
    // Now an insert is open, so the same key drops the unsaved "pear": the count stays 1 and
    // "apple" is current again.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(w->taDict.RecordCount(), 1);
    EXPECT_EQ(Word(*w), "apple");
}

TEST_F(MainCommandsTest, NoWithTheBoxUncheckedKeepsTheWordAndStopsFurtherQuestions)
{
    AddWord(*w, "apple");
    AddWord(*w, "pear");
    DeleteAnswering([](TfmConfirm &d) {
        EXPECT_TRUE(d.cbShow->isChecked());
        EXPECT_EQ(d.lbMessage->text(), QStringLiteral("Вы уверены?"));
        // The tick box counts even though the answer is No: the word is kept, but the choice not
        // to be asked again is taken over.
        d.cbShow->setChecked(false);
        d.bNo->click();
    });
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    EXPECT_FALSE(ConfirmDelete);
    // This handler is not reached. The delete goes ahead without asking, and 2 records become 1.
    DeleteAnswering([](TfmConfirm &d) { d.bNo->click(); });
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(w->taDict.RecordCount(), 1);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainCommandsTest, ClosingTheConfirmationWithTheFrameKeepsTheWord)
{
    AddWord(*w, "apple");
    DeleteAnswering([](TfmConfirm &d) { d.close(); });
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w->taDict.RecordCount(), 1);
    // Closing the frame is not a choice about the tick box, so the question stays on and the next
    // delete asks again.
    EXPECT_TRUE(ConfirmDelete);
    // Enter answers yes, even on the "Нет" button.
    DeleteAnswering([](TfmConfirm &d) { QTest::keyClick(d.bNo, Qt::Key_Return); });
    // Had Return pressed the button it was sent to, the count would still be 1.
    EXPECT_EQ(w->taDict.RecordCount(), 0);
}

TEST_F(MainCommandsTest, ADuplicateWordShowsItsMessageOnceAndKeepsTheInsert)
{
    AddWord(*w, "apple");
    Find<QAction>(*w, "acAdd")->trigger();
    SetWord(*w, "apple");
    Find<QAction>(*w, "acSave")->trigger();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Такое слово уже есть")});
    // The refused post leaves the insert open with the typed word in it, so correcting "apple" to
    // "apples" and saving again is enough.
    EXPECT_EQ(w->taDict.State(), platform::dsInsert);
    EXPECT_EQ(Word(*w), "apple");
    SetWord(*w, "apples");
    Find<QAction>(*w, "acSave")->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    // Still the one message from the refused save; the successful one adds none.
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(MainCommandsTest, OtherErrorsAreSilent)
{
    // The handler is called directly, with a database error and then an engine error. Neither
    // reports a duplicate word, so nothing may reach messages.
    w->aeMainException(platform::EDatabaseError("Record locked by another user"));
    w->aeMainException(tabula::ETabulaEngineError(tabula::err::WriteError));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainCommandsTest, TypingIntoTheGridAddsAWordOnlyOutsideReadOnlyMode)
{
    AddWord(*w, "apple");
    // The window starts in read-only mode, so this key must not open an edit.
    Type(Find<platform::TDBGrid>(*w, "dgWords"), "x");
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);

    // One trigger unticks the item and has to carry the tool bar, the grid and the description
    // with it.
    Find<QAction>(*w, "miReadOnly")->trigger();
    EXPECT_FALSE(Find<QAction>(*w, "miReadOnly")->isChecked());
    EXPECT_TRUE(Find<QWidget>(*w, "SpeedBar")->isVisible());
    EXPECT_FALSE(Find<platform::TDBGrid>(*w, "dgWords")->ReadOnly());
    EXPECT_FALSE(Find<platform::TDBRichEdit>(*w, "dreDescription")->isReadOnly());

    Find<QAction>(*w, "acAdd")->trigger();
    EXPECT_TRUE(Find<platform::TDBGrid>(*w, "dgWords")->hasFocus());
    Type(Find<platform::TDBGrid>(*w, "dgWords"), "pear");
    // Return goes to the widget that took the letters and finishes the cell; Ctrl+S then posts the
    // record.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(w->taDict.RecordCount(), 2);
    EXPECT_EQ(Word(*w), "pear");
    // Typing over a word starts editing it by itself.
    Type(Find<platform::TDBGrid>(*w, "dgWords"), "plum");
    // It is an edit and not an insert, so the letters change "pear" in place.
    EXPECT_EQ(w->taDict.State(), platform::dsEdit);
}

TEST_F(MainCommandsTest, TabOutOfANewWordKeepsItCurrentAndOpensNoOtherWord)
{
    Find<QAction>(*w, "miReadOnly")->trigger();
    Find<QAction>(*w, "acAdd")->trigger();
    SetWord(*w, "apple");
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "fruit");
    Find<QAction>(*w, "acSave")->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);

    struct TCase {
        Qt::Key key;
        QWidget *focus;
        const char *word;
        std::map<std::string, std::string> saved;
    };
    // The second case builds on the first, so its expected table already holds "book". "cat" has
    // an empty text because Backtab leads to the search box, where nothing is typed.
    for (const TCase &c : {TCase{Qt::Key_Tab,
                                 Find<platform::TDBRichEdit>(*w, "dreDescription"),
                                 "book",
                                 {{"apple", "fruit"}, {"book", "a written work"}}},
                           TCase{Qt::Key_Backtab,
                                 Find<platform::TLookupEdit>(*w, "edSearch"),
                                 "cat",
                                 {{"apple", "fruit"}, {"book", "a written work"}, {"cat", ""}}}}) {
        SCOPED_TRACE(c.word);
        Find<QAction>(*w, "acAdd")->trigger();
        Type(Find<platform::TDBGrid>(*w, "dgWords"), c.word);
        QTest::keyClick(QApplication::focusWidget(), c.key,
                        c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(QApplication::focusWidget(), c.focus);
        // An in-place editor left visible would mean the cell was not closed when the focus moved
        // away.
        for (QLineEdit *cell : Find<platform::TDBGrid>(*w, "dgWords")->findChildren<QLineEdit *>())
            EXPECT_FALSE(cell->isVisible());
        // Leaving the cell must neither post the new record nor move to a neighbouring one.
        EXPECT_EQ(w->taDict.State(), platform::dsInsert);
        EXPECT_EQ(Word(*w), c.word);
        if (c.focus == Find<platform::TDBRichEdit>(*w, "dreDescription"))
            Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "a written work");
        // The key goes to whatever has the focus, so saving is tried from the description in one
        // round and from the search box in the other.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
        EXPECT_EQ(Contents(), c.saved);
    }
}

TEST_F(MainCommandsTest, AWordOutsideWindows1251IsRefusedAndTheInsertStays)
{
    Find<QAction>(*w, "miReadOnly")->trigger();
    Find<QAction>(*w, "acAdd")->trigger();
    const QModelIndex cell = Find<platform::TDBGrid>(*w, "dgWords")
                                 ->Model()
                                 .index(Find<platform::TDBGrid>(*w, "dgWords")->Model().CurrentRow(), 0);
    // The snowman, U+2603, has no place in Windows-1251, so the model has to refuse the whole
    // text.
    EXPECT_FALSE(
        Find<platform::TDBGrid>(*w, "dgWords")->Model().setData(cell, QStringLiteral("sn\u2603w"), Qt::EditRole));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("\u2603"))) << messages[0].toStdString();
    EXPECT_EQ(w->taDict.State(), platform::dsInsert);
    // No part of the refused text may be stored, not even the letters that would fit.
    EXPECT_EQ(Word(*w), "");
    // The insert is still open, so the same index still names the new row and takes a word that
    // the code page can hold.
    EXPECT_TRUE(Find<platform::TDBGrid>(*w, "dgWords")->Model().setData(cell, QStringLiteral("Привет"), Qt::EditRole));
    Find<QAction>(*w, "acSave")->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(platform::FromTableText(Word(*w)), QStringLiteral("Привет"));
}

} // namespace
} // namespace apptest
