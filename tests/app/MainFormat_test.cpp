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

class MainFormatTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        WriteNativeLanguage();
        w = Start();
        w->miReadOnly->trigger();
        AddWord(*w, "apple");
    }
    QTextCharFormat FormatAt(int position)
    {
        QTextCursor c(w->dreDescription->document());
        c.setPosition(position);
        c.setPosition(position + 1, QTextCursor::KeepAnchor);
        return c.charFormat();
    }
    void Select(int from, int to)
    {
        QTextCursor c(w->dreDescription->document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        w->dreDescription->setTextCursor(c);
    }
    std::unique_ptr<TfmMain> w;
};

TEST_F(MainFormatTest, BoldWithNothingSelectedAppliesToTheTextTypedNext)
{
    Type(w->dreDescription, "plain ");
    ASSERT_EQ(w->taDict.State(), platform::dsEdit);
    QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(w->acBold->isChecked());
    Type(w->dreDescription, "bold");
    EXPECT_EQ(w->dreDescription->toPlainText(), QStringLiteral("plain bold"));
    EXPECT_LT(FormatAt(2).fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatAt(7).fontWeight(), QFont::Bold);
}

// A font, size or colour chosen with nothing selected goes to the text typed
// next at the caret: after a choice in a list the keys go back to the text,
// and a click back at the caret keeps the choice.
TEST_F(MainFormatTest, FontSizeOrColourWithNothingSelectedGoesToTheTextTypedNext)
{
    const QString otherFamily = [&] {
        for (int i = 0; i < w->cbFont->count(); ++i)
            if (w->cbFont->itemText(i) != w->dreDescription->document()->defaultFont().family())
                return w->cbFont->itemText(i);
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
        {"colour", w->cbColor,
         [&] {
             w->cbColor->setCurrentIndex(9);
             emit w->cbColor->activated(9);
         },
         [](const QTextCharFormat &f) { return f.foreground().color() == QColor(255, 0, 0); }},
        {"font", w->cbFont,
         [&] {
             w->cbFont->setCurrentFont(QFont(otherFamily));
             emit w->cbFont->activated(w->cbFont->currentIndex());
         },
         [&](const QTextCharFormat &f) { return f.fontFamilies().toStringList().value(0) == otherFamily; }},
        {"size", w->seFontSize, [&] { w->seFontSize->setValue(20); },
         [](const QTextCharFormat &f) { return f.fontPointSize() == 20; }},
    };
    for (const TCase &c : cases) {
        for (const bool clickBack : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (clickBack ? ", clicked back" : ""));
            w->acEdit->trigger();
            w->dreDescription->clear();
            w->dreDescription->setCurrentCharFormat(QTextCharFormat());
            Type(w->dreDescription, "plain");
            QTest::keyClick(w->dreDescription, Qt::Key_Return);
            Type(w->dreDescription, "text ");
            c.control->setFocus(Qt::MouseFocusReason); // as the click on it does
            c.choose();
            // A list gives the keys back to the text; the size box keeps them
            // for its arrows, so the user clicks back.
            if (clickBack || c.control == w->seFontSize)
                QTest::mouseClick(w->dreDescription->viewport(), Qt::LeftButton, {},
                                  w->dreDescription->cursorRect().center());
            QTest::keyClicks(QApplication::focusWidget(), "new");
            EXPECT_EQ(w->dreDescription->toPlainText(), QStringLiteral("plain\ntext new"));
            EXPECT_FALSE(c.applied(FormatAt(2)));
            EXPECT_FALSE(c.applied(FormatAt(7)));
            EXPECT_TRUE(c.applied(FormatAt(11)));
            EXPECT_TRUE(c.applied(FormatAt(13)));
            w->acCancel->trigger();
        }
    }
}

TEST_F(MainFormatTest, TheButtonsFollowTheSelection)
{
    w->acEdit->trigger();
    Type(w->dreDescription, "plain ");
    w->acBold->trigger();
    w->acItalic->trigger();
    Type(w->dreDescription, "bold");
    Select(6, 10);
    EXPECT_TRUE(w->acBold->isChecked());
    EXPECT_TRUE(w->siBold->isChecked());
    EXPECT_TRUE(w->acItalic->isChecked());
    Select(0, 5);
    EXPECT_FALSE(w->acBold->isChecked());
    EXPECT_FALSE(w->siBold->isChecked());
    EXPECT_FALSE(w->acItalic->isChecked());
    // Paragraph commands on the selection's paragraph.
    w->acCenterAlign->trigger();
    EXPECT_EQ(w->dreDescription->textCursor().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(w->siCenterAlign->isChecked());
    EXPECT_FALSE(w->siLeftAlign->isChecked());
    w->acMarker->trigger();
    EXPECT_NE(w->dreDescription->textCursor().currentList(), nullptr);
    w->acMarker->trigger();
    EXPECT_EQ(w->dreDescription->textCursor().currentList(), nullptr);
}

TEST_F(MainFormatTest, InBrowseStateFormattingChangesNothing)
{
    w->taDict.Edit();
    Type(w->dreDescription, "text");
    w->acSave->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);
    const QByteArray stored = QByteArray::fromStdString(w->taDict.FieldByName("Description").AsString());
    Select(0, 4);
    for (QAction *a : {w->acBold, w->acItalic, w->acUnderLine, w->acCenterAlign, w->acMarker}) {
        EXPECT_FALSE(a->isEnabled());
        a->trigger();
    }
    QTest::keyClick(w.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_LT(FormatAt(1).fontWeight(), QFont::Bold);
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(QByteArray::fromStdString(w->taDict.FieldByName("Description").AsString()), stored);
}

TEST_F(MainFormatTest, TheSizeBoxStaysWithin8To72AndIgnoresTypedDigits)
{
    w->acEdit->trigger();
    EXPECT_EQ(w->seFontSize->minimum(), 8);
    EXPECT_EQ(w->seFontSize->maximum(), 72);
    w->seFontSize->setValue(8);
    QTest::keyClick(w->seFontSize, Qt::Key_Down);
    EXPECT_EQ(w->seFontSize->value(), 8);
    QTest::keyClick(w->seFontSize, Qt::Key_Up);
    EXPECT_EQ(w->seFontSize->value(), 9);
    QTest::keyClicks(w->seFontSize, "99");
    EXPECT_EQ(w->seFontSize->value(), 9);
    w->seFontSize->setValue(500);
    EXPECT_EQ(w->seFontSize->value(), 72);
}

TEST_F(MainFormatTest, TheColourListHasTheSixteenColoursInOrder)
{
    ASSERT_EQ(w->cbColor->count(), 16);
    EXPECT_EQ(w->cbColor->itemText(0), QStringLiteral("Черный"));
    EXPECT_EQ(w->cbColor->itemData(9).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(w->cbColor->itemText(15), QStringLiteral("Белый"));
    w->acEdit->trigger();
    Type(w->dreDescription, "red");
    Select(0, 3);
    w->cbColor->setCurrentIndex(9);
    w->cbColorChange();
    EXPECT_EQ(FormatAt(1).foreground().color(), QColor(255, 0, 0));
}

TEST_F(MainFormatTest, TheContextMenuPastesIntoAnEditAndNotInReadOnlyMode)
{
    EXPECT_EQ(w->dreDescription->actions(), (QList<QAction *>{w->acCut, w->acCopy, w->acPaste, w->acSelectAll}));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    w->miReadOnly->trigger(); // back to read-only
    w->acPaste->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(w->dreDescription->toPlainText(), QString());
    w->miReadOnly->trigger();
    w->acPaste->trigger();
    EXPECT_EQ(w->taDict.State(), platform::dsEdit);
    EXPECT_EQ(w->dreDescription->toPlainText(), QStringLiteral("pasted"));
    w->acSelectAll->trigger();
    w->acCut->trigger();
    EXPECT_EQ(w->dreDescription->toPlainText(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted"));
}

TEST_F(MainFormatTest, StandardSizeThenStandardPositionGivesACentredWindow)
{
    w->resize(600, 500);
    w->move(0, 0);
    w->acStandardSize->trigger();
    w->acStandardPosition->trigger();
    EXPECT_EQ(w->size(), QSize(470, 300));
    const QPoint centre = w->screen()->availableGeometry().center();
    EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(MainFormatTest, StayOnTopFollowsItsCheckMarkWhichTheMenuShows)
{
    // The left of a menu item as the menu draws it: where its check mark goes.
    auto checkColumn = [](QMenu *menu, QAction *item) {
        menu->adjustSize();
        const QRect r = menu->actionGeometry(item);
        return menu->grab().toImage().copy(r.left(), r.top(), r.height(), r.height());
    };
    // Whether the picture holds the mark anywhere.
    auto shows = [](const QImage &picture, const QImage &mark) {
        for (int y = 0; y + mark.height() <= picture.height(); ++y)
            for (int x = 0; x + mark.width() <= picture.width(); ++x)
                if (picture.copy(x, y, mark.width(), mark.height()) == mark)
                    return true;
        return false;
    };
    w->miReadOnly->trigger(); // back on: checked
    ASSERT_TRUE(w->miReadOnly->isChecked());
    // The mark "Только чтение" shows, the other checkable item without a picture.
    const QImage readOnly = checkColumn(w->miService, w->miReadOnly);
    const QImage mark = readOnly.copy(readOnly.rect().adjusted(4, 4, -4, -4));

    EXPECT_FALSE(shows(checkColumn(w->miWindow, w->miStayOnTop), mark));
    w->acStayOnTop->trigger();
    EXPECT_TRUE(w->miStayOnTop->isChecked());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(shows(checkColumn(w->miWindow, w->miStayOnTop), mark));
    w->acStayOnTop->trigger();
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(shows(checkColumn(w->miWindow, w->miStayOnTop), mark));
}

TEST_F(MainFormatTest, FormattingSurvivesARestart)
{
    w->acEdit->trigger();
    w->acBold->trigger();
    Type(w->dreDescription, "bold");
    w->acBold->trigger();
    QTest::keyClick(w->dreDescription, Qt::Key_Return);
    w->acMarker->trigger();
    Type(w->dreDescription, "item");
    w->acSave->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);
    ASSERT_TRUE(Close(w));

    w = Start();
    QTextDocument &doc = *w->dreDescription->document();
    ASSERT_EQ(doc.blockCount(), 2) << doc.toPlainText().toStdString();
    EXPECT_EQ(doc.firstBlock().text(), QStringLiteral("bold"));
    EXPECT_EQ(FormatAt(1).fontWeight(), QFont::Bold);
    EXPECT_EQ(doc.lastBlock().text(), QStringLiteral("item"));
    EXPECT_NE(doc.lastBlock().textList(), nullptr);
    EXPECT_EQ(doc.firstBlock().textList(), nullptr);
}

} // namespace
} // namespace apptest
