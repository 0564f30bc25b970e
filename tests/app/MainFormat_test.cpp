// The description's formatting commands and the window commands.
#include "MainWindowFixture.h"

#include <QClipboard>
#include <QFontComboBox>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

namespace apptest {
namespace {

// Drives the description's formatting actions, the font, size and colour controls, the clipboard
// commands and the window commands, then reads the outcome from the rich text document, the
// controls and the window itself. SetUp() leaves a started window outside read-only mode with the
// saved word "apple" and an empty description. Text comes in through key events, and a format goes
// either to the selection or to what is typed next; Select() and FormatAt() address the text by
// character position. Formatting needs an open edit, so the tests trigger acEdit or start typing
// first.
class MainFormatTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        WriteNativeLanguage();
        w = Start();
        // Read-only mode is on at start, so this trigger turns it off. A test that triggers the
        // item once more is back in read-only mode.
        Find<QAction>(*w, "miReadOnly")->trigger();
        AddWord(*w, "apple");
    }
    // Reads the format of the one character at position. A cursor reports the format of the
    // character before it, so it is placed one further on: in "plain bold", FormatAt(7) reads the
    // "o". The cursor is a separate one, so the editor's own selection does not move, and position
    // + 1 must still lie in the document.
    QTextCharFormat FormatAt(int position)
    {
        QTextCursor c(Find<platform::TDBRichEdit>(*w, "dreDescription")->document());
        c.setPosition(position);
        c.setPosition(position + 1, QTextCursor::KeepAnchor);
        return c.charFormat();
    }
    // Selects the characters from from up to, but not including, to; in "plain bold", Select(6,
    // 10) takes "bold". The cursor is built apart from the editor, so nothing shows there until
    // setTextCursor() hands it over.
    void Select(int from, int to)
    {
        QTextCursor c(Find<platform::TDBRichEdit>(*w, "dreDescription")->document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        Find<platform::TDBRichEdit>(*w, "dreDescription")->setTextCursor(c);
    }
    std::unique_ptr<TfmMain> w;
};

TEST_F(MainFormatTest, BoldWithNothingSelectedAppliesToTheTextTypedNext)
{
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "plain ");
    // Typing has opened the edit by itself, without acEdit; the bold command needs that state.
    ASSERT_EQ(w->taDict.State(), platform::dsEdit);
    QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(Find<QAction>(*w, "acBold")->isChecked());
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "bold");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QStringLiteral("plain bold"));
    // Position 2 is the "a" of "plain", typed before Ctrl+B, and position 7 the "o" of "bold",
    // typed after it. The command must not reach back to the earlier text.
    EXPECT_LT(FormatAt(2).fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatAt(7).fontWeight(), QFont::Bold);
}

// A font, size or colour chosen with nothing selected goes to the text typed
// next at the caret: after a choice in a list the keys go back to the text,
// and a click back at the caret keeps the choice.
TEST_F(MainFormatTest, FontSizeOrColourWithNothingSelectedGoesToTheTextTypedNext)
{
    // Looks for a family other than the document's default, since choosing the default would prove
    // nothing. With no other family installed the name stays empty and the test stops at the
    // assertion below.
    const QString otherFamily = [&] {
        for (int i = 0; i < Find<QFontComboBox>(*w, "cbFont")->count(); ++i)
            if (Find<QFontComboBox>(*w, "cbFont")->itemText(i) !=
                Find<platform::TDBRichEdit>(*w, "dreDescription")->document()->defaultFont().family())
                return Find<QFontComboBox>(*w, "cbFont")->itemText(i);
        return QString();
    }();
    ASSERT_FALSE(otherFamily.isEmpty());
    struct TCase {
        const char *name;
        QWidget *control;
        std::function<void()> choose;
        std::function<bool(const QTextCharFormat &)> applied;
    };
    const TCase cases[] = {
        {"colour", Find<QComboBox>(*w, "cbColor"),
         [&] {
             Find<QComboBox>(*w, "cbColor")->setCurrentIndex(9);
             // Qt sends activated() for a choice made by the user and not for setCurrentIndex(),
             // so the test sends it itself.
             emit Find<QComboBox>(*w, "cbColor")->activated(9);
         },
         [](const QTextCharFormat &f) { return f.foreground().color() == QColor(255, 0, 0); }},
        {"font", Find<QFontComboBox>(*w, "cbFont"),
         [&] {
             Find<QFontComboBox>(*w, "cbFont")->setCurrentFont(QFont(otherFamily));
             // As with the colour, setting the font in the box does not count as the user's choice
             // until activated() is sent.
             emit Find<QFontComboBox>(*w, "cbFont")->activated(Find<QFontComboBox>(*w, "cbFont")->currentIndex());
         },
         [&](const QTextCharFormat &f) { return f.fontFamilies().toStringList().value(0) == otherFamily; }},
        {"size", Find<QSpinBox>(*w, "seFontSize"), [&] { Find<QSpinBox>(*w, "seFontSize")->setValue(20); },
         [](const QTextCharFormat &f) { return f.fontPointSize() == 20; }},
    };
    for (const TCase &c : cases) {
        // Each control is tried twice: typing straight after the choice, and after a click at the
        // caret, which must not reset the chosen format. The size box gets the click in both
        // rounds.
        for (const bool clickBack : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (clickBack ? ", clicked back" : ""));
            Find<QAction>(*w, "acEdit")->trigger();
            Find<platform::TDBRichEdit>(*w, "dreDescription")->clear();
            // An empty format at the start of a round keeps an earlier choice from passing for the
            // one under test.
            Find<platform::TDBRichEdit>(*w, "dreDescription")->setCurrentCharFormat(QTextCharFormat());
            Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "plain");
            // The new paragraph lets the checks below cover text in another paragraph as well as
            // text just before the caret.
            QTest::keyClick(Find<platform::TDBRichEdit>(*w, "dreDescription"), Qt::Key_Return);
            Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "text ");
            c.control->setFocus(Qt::MouseFocusReason); // as the click on it does
            c.choose();
            // A list gives the keys back to the text; the size box keeps them
            // for its arrows, so the user clicks back.
            if (clickBack || c.control == Find<QSpinBox>(*w, "seFontSize"))
                QTest::mouseClick(Find<platform::TDBRichEdit>(*w, "dreDescription")->viewport(), Qt::LeftButton, {},
                                  Find<platform::TDBRichEdit>(*w, "dreDescription")->cursorRect().center());
            // The keys follow the focus, so if the choice had not given it back to the text, "new"
            // would be missing from the document.
            QTest::keyClicks(QApplication::focusWidget(), "new");
            EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(),
                      QStringLiteral("plain\ntext new"));
            // Counting the paragraph break, "plain" takes positions 0 to 4, "text " 6 to 10 and
            // "new" 11 to 13. Positions 2 and 7 are thus older text that must stay as it was,
            // while 11 and 13 are the first and last new letters.
            EXPECT_FALSE(c.applied(FormatAt(2)));
            EXPECT_FALSE(c.applied(FormatAt(7)));
            EXPECT_TRUE(c.applied(FormatAt(11)));
            EXPECT_TRUE(c.applied(FormatAt(13)));
            // Throws the round's text away and returns to browse, so the next round can open its
            // own edit.
            Find<QAction>(*w, "acCancel")->trigger();
        }
    }
}

TEST_F(MainFormatTest, TheButtonsFollowTheSelection)
{
    Find<QAction>(*w, "acEdit")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "plain ");
    Find<QAction>(*w, "acBold")->trigger();
    Find<QAction>(*w, "acItalic")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "bold");
    // Positions 6 to 9 hold "bold"; the selection 0 to 5 further down holds "plain" without its
    // space.
    Select(6, 10);
    EXPECT_TRUE(Find<QAction>(*w, "acBold")->isChecked());
    // The tool button is checked apart from the action, as both have to show the same state.
    EXPECT_TRUE(Find<QToolButton>(*w, "siBold")->isChecked());
    EXPECT_TRUE(Find<QAction>(*w, "acItalic")->isChecked());
    Select(0, 5);
    EXPECT_FALSE(Find<QAction>(*w, "acBold")->isChecked());
    EXPECT_FALSE(Find<QToolButton>(*w, "siBold")->isChecked());
    EXPECT_FALSE(Find<QAction>(*w, "acItalic")->isChecked());
    // Paragraph commands on the selection's paragraph.
    Find<QAction>(*w, "acCenterAlign")->trigger();
    // The mask leaves the horizontal part of the alignment, so a vertical flag cannot upset the
    // comparison.
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->textCursor().blockFormat().alignment() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_TRUE(Find<QToolButton>(*w, "siCenterAlign")->isChecked());
    // The alignments exclude each other: choosing the centre has to release the left button.
    EXPECT_FALSE(Find<QToolButton>(*w, "siLeftAlign")->isChecked());
    Find<QAction>(*w, "acMarker")->trigger();
    EXPECT_NE(Find<platform::TDBRichEdit>(*w, "dreDescription")->textCursor().currentList(), nullptr);
    // The marker command is a toggle, so a second trigger takes the paragraph out of its list.
    Find<QAction>(*w, "acMarker")->trigger();
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->textCursor().currentList(), nullptr);
}

TEST_F(MainFormatTest, InBrowseStateFormattingChangesNothing)
{
    w->taDict.Edit();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "text");
    Find<QAction>(*w, "acSave")->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);
    // The stored bytes are kept for the comparison at the end, which would also catch a change of
    // formatting that leaves the plain text alike.
    const QByteArray stored = QByteArray::fromStdString(w->taDict.FieldByName("Description").AsString());
    Select(0, 4);
    for (QAction *a : {Find<QAction>(*w, "acBold"), Find<QAction>(*w, "acItalic"), Find<QAction>(*w, "acUnderLine"),
                       Find<QAction>(*w, "acCenterAlign"), Find<QAction>(*w, "acMarker")}) {
        EXPECT_FALSE(a->isEnabled());
        // The action is triggered although it is disabled, and the shortcut is tried below, so
        // both ways in are covered.
        a->trigger();
    }
    QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_LT(FormatAt(1).fontWeight(), QFont::Bold);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(QByteArray::fromStdString(w->taDict.FieldByName("Description").AsString()), stored);
}

TEST_F(MainFormatTest, TheSizeBoxStaysWithin8To72AndIgnoresTypedDigits)
{
    Find<QAction>(*w, "acEdit")->trigger();
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->minimum(), 8);
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->maximum(), 72);
    Find<QSpinBox>(*w, "seFontSize")->setValue(8);
    // At the lower limit another step down has no effect; the step up that follows shows that the
    // arrows do work.
    QTest::keyClick(Find<QSpinBox>(*w, "seFontSize"), Qt::Key_Down);
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->value(), 8);
    QTest::keyClick(Find<QSpinBox>(*w, "seFontSize"), Qt::Key_Up);
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->value(), 9);
    QTest::keyClicks(Find<QSpinBox>(*w, "seFontSize"), "99");
    // Typed digits are dropped, so the value is still the 9 reached with the arrow.
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->value(), 9);
    Find<QSpinBox>(*w, "seFontSize")->setValue(500);
    // A value set from code is cut to the range, so 500 becomes 72.
    EXPECT_EQ(Find<QSpinBox>(*w, "seFontSize")->value(), 72);
}

TEST_F(MainFormatTest, TheColourListHasTheSixteenColoursInOrder)
{
    ASSERT_EQ(Find<QComboBox>(*w, "cbColor")->count(), 16);
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(0), QStringLiteral("Черный"));
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemData(9).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(15), QStringLiteral("Белый"));
    Find<QAction>(*w, "acEdit")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "red");
    Select(0, 3);
    Find<QComboBox>(*w, "cbColor")->setCurrentIndex(9);
    // Setting the index does not count as the user's choice, so the handler is called directly. It
    // colours the selection, here the whole word "red".
    w->cbColorChange();
    EXPECT_EQ(FormatAt(1).foreground().color(), QColor(255, 0, 0));
}

TEST_F(MainFormatTest, TheContextMenuPastesIntoAnEditAndNotInReadOnlyMode)
{
    // Comparing the lists checks the order of the entries as well as their presence.
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->actions(),
              (QList<QAction *>{Find<QAction>(*w, "acCut"), Find<QAction>(*w, "acCopy"), Find<QAction>(*w, "acPaste"),
                                Find<QAction>(*w, "acSelectAll")}));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    Find<QAction>(*w, "miReadOnly")->trigger(); // back to read-only
    Find<QAction>(*w, "acPaste")->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QString());
    Find<QAction>(*w, "miReadOnly")->trigger();
    // Outside read-only mode pasting opens the edit by itself, from browse and without acEdit.
    Find<QAction>(*w, "acPaste")->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsEdit);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QStringLiteral("pasted"));
    Find<QAction>(*w, "acSelectAll")->trigger();
    Find<QAction>(*w, "acCut")->trigger();
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted"));
}

TEST_F(MainFormatTest, StandardSizeThenStandardPositionGivesACentredWindow)
{
    // Starts from a size and a place that are not the standard ones, so both commands have
    // something to do.
    w->resize(600, 500);
    w->move(0, 0);
    Find<QAction>(*w, "miStandardSize")->trigger();
    // The position comes second because centring depends on the size: a resize afterwards would
    // move the centre.
    Find<QAction>(*w, "miStandardPosition")->trigger();
    EXPECT_EQ(w->size(), QSize(470, 300));
    const QPoint centre = w->screen()->availableGeometry().center();
    // Whole pixels cannot always hit the exact centre, so one pixel on each axis is allowed.
    EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(MainFormatTest, StayOnTopFollowsItsCheckMarkWhichTheMenuShows)
{
    // The left of a menu item as the menu draws it: where its check mark goes.
    auto checkColumn = [](QMenu *menu, QAction *item) {
        // Lays the menu out without opening it, so that the item has a geometry to read.
        menu->adjustSize();
        const QRect r = menu->actionGeometry(item);
        return menu->grab().toImage().copy(r.left(), r.top(), r.height(), r.height());
    };
    // Whether the picture holds the mark anywhere.
    auto shows = [](const QImage &picture, const QImage &mark) {
        // Tries each offset at which the mark fits completely and compares pixel by pixel. A
        // picture smaller than the mark gives false.
        for (int y = 0; y + mark.height() <= picture.height(); ++y)
            for (int x = 0; x + mark.width() <= picture.width(); ++x)
                if (picture.copy(x, y, mark.width(), mark.height()) == mark)
                    return true;
        return false;
    };
    Find<QAction>(*w, "miReadOnly")->trigger(); // back on: checked
    ASSERT_TRUE(Find<QAction>(*w, "miReadOnly")->isChecked());
    // The mark "Только чтение" shows, the other checkable item without a picture.
    const QImage readOnly = checkColumn(Find<QMenu>(*w, "miService"), Find<QAction>(*w, "miReadOnly"));
    // Four pixels are cut from each side so that the mark may sit slightly elsewhere in the other
    // menu. From a 24 pixel square this leaves 16 by 16, which fits at 81 offsets in another
    // square of 24.
    const QImage mark = readOnly.copy(readOnly.rect().adjusted(4, 4, -4, -4));

    // The search has to fail first; otherwise a match further down could be mere background.
    EXPECT_FALSE(shows(checkColumn(Find<QMenu>(*w, "miWindow"), Find<QAction>(*w, "acStayOnTop")), mark));
    Find<QAction>(*w, "acStayOnTop")->trigger();
    EXPECT_TRUE(Find<QAction>(*w, "acStayOnTop")->isChecked());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a window when its flags are changed, so the command has to show it again.
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(shows(checkColumn(Find<QMenu>(*w, "miWindow"), Find<QAction>(*w, "acStayOnTop")), mark));
    Find<QAction>(*w, "acStayOnTop")->trigger();
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(shows(checkColumn(Find<QMenu>(*w, "miWindow"), Find<QAction>(*w, "acStayOnTop")), mark));
}

TEST_F(MainFormatTest, FormattingSurvivesARestart)
{
    Find<QAction>(*w, "acEdit")->trigger();
    Find<QAction>(*w, "acBold")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "bold");
    // Bold is switched off again before the second paragraph, so the two paragraphs differ in
    // weight as well as in the list.
    Find<QAction>(*w, "acBold")->trigger();
    QTest::keyClick(Find<platform::TDBRichEdit>(*w, "dreDescription"), Qt::Key_Return);
    Find<QAction>(*w, "acMarker")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "item");
    Find<QAction>(*w, "acSave")->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);
    ASSERT_TRUE(Close(w));

    w = Start();
    QTextDocument &doc = *Find<platform::TDBRichEdit>(*w, "dreDescription")->document();
    // The checks below take the first and the last block for the two paragraphs, so the count has
    // to be right before they mean anything.
    ASSERT_EQ(doc.blockCount(), 2) << doc.toPlainText().toStdString();
    EXPECT_EQ(doc.firstBlock().text(), QStringLiteral("bold"));
    EXPECT_EQ(FormatAt(1).fontWeight(), QFont::Bold);
    EXPECT_EQ(doc.lastBlock().text(), QStringLiteral("item"));
    EXPECT_NE(doc.lastBlock().textList(), nullptr);
    // The marker belongs to the second paragraph and must not have spread to the first on saving
    // or loading.
    EXPECT_EQ(doc.firstBlock().textList(), nullptr);
}

} // namespace
} // namespace apptest
