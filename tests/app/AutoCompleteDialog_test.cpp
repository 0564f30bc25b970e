// The auto-replace dialog over the real table: its layout and texts in both
// languages, editing through the grid and the navigator, the duplicate and
// empty abbreviations, closing only once the pair could be left, and the
// flush after every post and delete.
#include <QClipboard>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "AutoCompleteTable.h"
#include "app/AutoReplace.h"

namespace {

using actest::AutoCompleteTableTest;
using platform::dsBrowse;
using platform::dsEdit;
using platform::dsInsert;
using platform::nbAppend;
using platform::nbCancel;
using platform::nbDelete;
using platform::nbEdit;
using platform::nbFirst;
using platform::nbPost;

// The navigator's buttons as they stand from left to right.
std::vector<QToolButton *> ShownButtons(platform::TDBNavigator &nav)
{
    // The result keeps the layout's order, so a button's index is its place on the bar. An item
    // without a widget, or with some other widget, casts to null and is left out. The hint tables
    // and the enabled string are matched to buttons by this index.
    std::vector<QToolButton *> out;
    for (int i = 0; i < nav.layout()->count(); ++i)
        if (auto *b = qobject_cast<QToolButton *>(nav.layout()->itemAt(i)->widget()))
            out.push_back(b);
    return out;
}

// Each test starts from the same two stored pairs, with the table on "ab" and no flushes counted.
// The dialogs share the table, so what one dialog posts or deletes is there for the next dialog of
// the same test.
class AutoCompleteDialogTest : public AutoCompleteTableTest {
protected:
    void SetUp() override
    {
        // The base has to run first: it creates and opens the table that AddPair appends to.
        AutoCompleteTableTest::SetUp();
        // Added out of order on purpose for the checks: the index on ACShort puts "ab" at row 0
        // and "ex" at row 1.
        AddPair("ex", "example");
        AddPair("ab", "abbreviation");
        ta->First();
        // Posting the two pairs above already went through the bound handler, so the count is
        // cleared to leave only the test's own flushes.
        flushes = 0;
    }

    platform::TDBGridModel &Model(TfmAutoComplete &d) { return d.DBGrid1()->Model(); }
    // Types into a cell of the current row the way the cell editor hands it over.
    bool Type(TfmAutoComplete &d, int column, const QString &text)
    {
        // The current row is read on each call, because Append and Insert move it. The result is
        // the model's own: false means the text was not taken.
        platform::TDBGridModel &m = Model(d);
        return m.setData(m.index(m.CurrentRow(), column), text, Qt::EditRole);
    }
    // QAbstractButton::click() does nothing on a disabled button, so the table has to be in a
    // state where the button is enabled.
    void Click(TfmAutoComplete &d, platform::TNavigateButton b) { d.DBNavigator1()->Button(b)->click(); }

    // Answers the next delete question with the button at `answer` (0 yes,
    // 1 no) and keeps what it showed.
    void AnswerDeleteQuestion(int answer)
    {
        // Has to be called before the click that asks, since the question is modal and the click
        // does not return until it is answered. The zero timer fires inside the question's own
        // event loop.
        QTimer::singleShot(0, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            question = box->text();
            // Texts are appended, so a test that asks more than once clears questionButtons
            // between rounds.
            for (QAbstractButton *b : box->buttons())
                questionButtons << b->text();
            // Pressed last, after the texts were read, because the click ends the question.
            box->buttons().at(answer)->click();
        });
    }
    QString question;
    QStringList questionButtons;
};

// Eleven hints in the navigator's order from left to right; they are compared by position, so a
// moved button needs its hint moved here and in the English table.
const char *const kNativeHints[] = {
    "На первую запись",    "На предыдущую запись",    "На следующую запись",
    "На последнюю запись", "Добавить запись",         "Закладка",
    "Вставить запись",     "Удалить запись",          "Редактировать запись",
    "Сохранить запись",    "Отказаться от изменений",
};
const char *const kEnglishHints[] = {
    "First record",  "Previous record", "Next record", "Last Record", "Add Record",     "Bookmark",
    "Insert Record", "Delete Record",   "Edit Record", "Save Record", "Cancel Changes",
};

TEST_F(AutoCompleteDialogTest, IsLaidOutAsDesignedInTheNativeLanguage)
{
    TfmAutoComplete d(*ds, Rows());
    EXPECT_EQ(d.windowTitle(), "Автозамена");
    EXPECT_EQ(d.size(), QSize(247, 232));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());

    platform::TDBGrid *grid = d.DBGrid1();
    EXPECT_EQ(grid->objectName(), "DBGrid1");
    platform::TDBGridModel &m = Model(d);
    ASSERT_EQ(m.columnCount(), 2);
    EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Кратко");
    EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Полно");
    EXPECT_EQ(grid->columnWidth(0), 61);
    EXPECT_EQ(grid->columnWidth(1), 152);
    for (int c : {0, 1}) {
        EXPECT_EQ(m.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        EXPECT_TRUE(m.headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    }
    EXPECT_EQ(grid->palette().color(QPalette::Base), grid->palette().color(QPalette::ToolTipBase));

    // The rows follow the index and not the order of entry: "ex" was added first but stands
    // second.
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.index(0, 0).data().toString(), "ab");
    EXPECT_EQ(m.index(0, 1).data().toString(), "abbreviation");
    EXPECT_EQ(m.index(1, 0).data().toString(), "ex");

    platform::TDBNavigator *nav = d.DBNavigator1();
    EXPECT_EQ(nav->objectName(), "DBNavigator1");
    EXPECT_EQ(nav->height(), 24);
    const std::vector<QToolButton *> buttons = ShownButtons(*nav);
    // Has to stop the test on a mismatch, since the loop below uses the button count to index the
    // hint table.
    ASSERT_EQ(buttons.size(), std::size(kNativeHints));
    for (size_t b = 0; b < buttons.size(); ++b)
        EXPECT_EQ(buttons[b]->toolTip(), QString::fromUtf8(kNativeHints[b])) << b;
}

TEST_F(AutoCompleteDialogTest, FollowsTheLanguageWhenCreatedAndWhenSwitched)
{
    // Set before the dialog is built, so the first check covers the texts given at creation. The
    // later switches act on the same open dialog.
    SetLanguage(liEnglish);
    TfmAutoComplete d(*ds, Rows());
    d.show();
    // Reads title, headers and hints anew from the living dialog, so a text that was set once and
    // not updated shows up after a switch.
    auto check = [&](const char *title, const char *brief, const char *fully, const char *const *hints) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8(title));
        EXPECT_EQ(Model(d).headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(brief));
        EXPECT_EQ(Model(d).headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(fully));
        const std::vector<QToolButton *> buttons = ShownButtons(*d.DBNavigator1());
        for (size_t b = 0; b < buttons.size(); ++b)
            EXPECT_EQ(buttons[b]->toolTip(), QString::fromUtf8(hints[b])) << b;
    };
    check("Autoreplace", "Brief", "Fully", kEnglishHints);
    SetLanguage(liNative);
    check("Автозамена", "Кратко", "Полно", kNativeHints);
    // Switching back shows that the change works in both directions. TearDown restores the native
    // language for the next test.
    SetLanguage(liEnglish);
    check("Autoreplace", "Brief", "Fully", kEnglishHints);
}

TEST_F(AutoCompleteDialogTest, NewPairIsPostedAndFlushed)
{
    TfmAutoComplete d(*ds, Rows());
    Click(d, nbAppend);
    ASSERT_EQ(ta->State(), dsInsert);
    // The new record has its row in the grid before it is posted: two stored pairs and the open
    // one make 3.
    EXPECT_EQ(Model(d).rowCount(), 3);
    ASSERT_TRUE(Type(d, 0, "кг"));
    ASSERT_TRUE(Type(d, 1, "килограмм"));
    // Typing into the cells changes only the open record; the flush belongs to the post.
    EXPECT_EQ(flushes, 0);
    Click(d, nbPost);
    EXPECT_EQ(ta->State(), dsBrowse);
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(shown.empty());
    // Read before Pairs(), which walks the table to its end and so loses the current record.
    EXPECT_EQ(Current("ACShort"), "кг");
    // Still 3: the open row became a stored one and no further row was added.
    EXPECT_EQ(Model(d).rowCount(), 3);
    EXPECT_EQ(Pairs(), (std::vector<QString>{"ab=abbreviation", "ex=example", "кг=килограмм"}));
}

TEST_F(AutoCompleteDialogTest, FieldsKeepWhatTheirSizeHolds)
{
    const struct {
        // `length` characters are typed and the first `stored` of them are expected back. The
        // limits are the field sizes, 50 for ACLong and 30 for ACShort: typing 51 into column 1
        // keeps 50, typing 31 into column 0 keeps 30.
        int column, length, stored;
    } cases[] = {{1, 50, 50}, {1, 51, 50}, {1, 80, 50}, {0, 30, 30}, {0, 31, 30}};
    int n = 0;
    for (const auto &c : cases) {
        TfmAutoComplete d(*ds, Rows());
        Click(d, nbAppend);
        // Fills the required key, k0, k1 and so on, for the cases that test the long form. In the
        // column 0 cases the text typed below replaces it.
        const QString abbreviation = QString("k%1").arg(n++);
        ASSERT_TRUE(Type(d, 0, abbreviation));
        // n was already raised above, so the two column 0 cases begin with E and F. Without that
        // letter, the 30 characters and the 31 cut to 30 would be the same key, and the unique
        // index would refuse the second.
        QString text(QChar(u'A' + n)); // abbreviations cut alike stay apart
        // Starts at 1 because the Latin letter is the first character. The remainder by 32 runs
        // through а to я, letters that windows-1251 holds in one byte each, so characters and
        // stored bytes count alike.
        for (int i = 1; i < c.length; ++i)
            text += QChar(u'а' + i % 32);
        ASSERT_TRUE(Type(d, c.column, text));
        Click(d, nbPost);
        ASSERT_EQ(ta->State(), dsBrowse);
        EXPECT_EQ(Current(c.column == 0 ? "ACShort" : "ACLong"), text.left(c.stored)) << c.length;
    }
    // The cell editor itself takes no more than the field holds.
    TfmAutoComplete d(*ds, Rows());
    d.show();
    platform::TDBGrid *grid = d.DBGrid1();
    grid->setCurrentIndex(Model(d).index(0, 1));
    grid->edit(grid->currentIndex());
    ASSERT_NE(grid->Delegate().Editor(), nullptr);
    EXPECT_EQ(grid->Delegate().Editor()->maxLength(), 50);
    // Nothing has been typed yet: opening the cell editor is enough to put the table into edit.
    EXPECT_EQ(ta->State(), dsEdit);
}

TEST_F(AutoCompleteDialogTest, TextTheCodePageCannotHoldIsRefusedWithAMessage)
{
    TfmAutoComplete d(*ds, Rows());
    Click(d, nbAppend);
    ASSERT_TRUE(Type(d, 0, "kg"));
    // U+4E2D has no windows-1251 byte. The whole text is refused, so not even the "кило" before it
    // reaches the field, as the empty ACLong below shows.
    EXPECT_FALSE(Type(d, 1, "кило\u4E2D"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains("«\u4E2D»")) << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].caption, "Ошибка");
    // The refusal costs only this cell: the record stays open with the abbreviation typed before
    // it.
    EXPECT_EQ(ta->State(), dsInsert);
    EXPECT_EQ(Current("ACShort"), "kg");
    EXPECT_EQ(Current("ACLong"), "");
}

TEST_F(AutoCompleteDialogTest, DuplicateAbbreviationIsShownOnceAndThePairStaysOpen)
{
    // Two ways out of a refused post: give another abbreviation, or cancel. The first round leaves
    // "ex2" stored, which the final list of pairs counts on.
    for (const bool correct : {true, false}) {
        TfmAutoComplete d(*ds, Rows());
        d.show();
        // Both rounds use the same recorders, so the counts start afresh here, as does flushes
        // below.
        shown.clear();
        flushes = 0;
        Click(d, nbAppend);
        Type(d, 0, "ex");
        Type(d, 1, "again");
        Click(d, nbPost);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Такое сокращение уже есть в автозамене");
        EXPECT_EQ(shown[0].caption, "Ошибка");
        EXPECT_TRUE(handled.empty()); // the post ended silently
        EXPECT_EQ(ta->State(), dsInsert);
        EXPECT_EQ(Current("ACShort"), "ex");
        EXPECT_EQ(Current("ACLong"), "again");

        // Closing posts first; the duplicate keeps the dialog open, every way.
        d.reject();
        EXPECT_TRUE(d.isVisible());
        d.close();
        EXPECT_TRUE(d.isVisible());
        // One message from the Post button, one from reject() and one from close(): each attempt
        // to leave posts again and is refused again.
        EXPECT_EQ(shown.size(), 3u);
        EXPECT_EQ(ta->State(), dsInsert);
        EXPECT_EQ(flushes, 0);

        if (correct) {
            // With a free abbreviation the reject() below posts the pair and closes, which makes
            // one flush. After a cancel there is nothing to post, so that round expects none.
            Type(d, 0, "ex2");
        } else {
            Click(d, nbCancel);
        }
        d.reject();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(ta->State(), dsBrowse);
        EXPECT_EQ(flushes, correct ? 1 : 0);
        // Still the three from before: the close that succeeded showed no message.
        EXPECT_EQ(shown.size(), 3u);
    }
    EXPECT_EQ(Pairs(), (std::vector<QString>{"ab=abbreviation", "ex=example", "ex2=again"}));
}

TEST_F(AutoCompleteDialogTest, EmptyAbbreviationGoesToTheApplicationHandler)
{
    TfmAutoComplete d(*ds, Rows());
    d.show();
    Click(d, nbAppend);
    Type(d, 1, "no abbreviation");
    Click(d, nbPost);
    // Unlike a duplicate, which is told in a message box, a missing required value reaches the
    // application's exception handler, so `handled` grows and `shown` stays empty.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], "Field 'ACShort' must have a value");
    EXPECT_EQ(ta->State(), dsInsert);
    d.reject();
    EXPECT_TRUE(d.isVisible());
    // reject() tried the post once more and failed the same way, which is why the dialog is still
    // visible.
    EXPECT_EQ(handled.size(), 2u);
    EXPECT_TRUE(shown.empty());
    // Dropping the record leaves nothing to post, so the next reject() can close.
    Click(d, nbCancel);
    d.reject();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(flushes, 0);
}

TEST_F(AutoCompleteDialogTest, ClosingPostsAChangedPairAndCancelsAnUnchangedOne)
{
    TfmAutoComplete d(*ds, Rows());
    d.show();
    Click(d, nbEdit);
    ASSERT_EQ(ta->State(), dsEdit);
    // The record is in edit but no cell was changed, so closing takes it back to browse without a
    // post, and accept() makes no difference to that.
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(flushes, 0); // cancelled, nothing posted

    TfmAutoComplete d2(*ds, Rows());
    d2.show();
    Click(d2, nbEdit);
    Type(d2, 1, "changed");
    // reject() does not discard here: a changed pair is posted by this way of closing too. Only
    // the navigator's Cancel or Esc in the grid gives the change up.
    d2.reject();
    EXPECT_FALSE(d2.isVisible());
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(Pairs(), (std::vector<QString>{"ab=changed", "ex=example"}));
}

TEST_F(AutoCompleteDialogTest, DeleteAsksTheNavigatorsOwnQuestion)
{
    // The order matters, as the rounds share one table: the two refusals leave both pairs, and
    // only the last round answers yes and deletes "ab".
    const struct {
        int language;
        int answer;
        const char *question;
        QStringList buttons;
        std::vector<QString> left;
        int flushes;
    } cases[] = {
        {liNative, 1, "Удалить запись?", {"Да", "Нет"}, {"ab=abbreviation", "ex=example"}, 0},
        {liEnglish, 1, "Delete record?", {"Yes", "No"}, {"ab=abbreviation", "ex=example"}, 0},
        {liNative, 0, "Удалить запись?", {"Да", "Нет"}, {"ex=example"}, 1},
    };
    for (const auto &c : cases) {
        SetLanguage(c.language);
        TfmAutoComplete d(*ds, Rows());
        d.show();
        // Pairs() at the end of the round before ran to the end of the table, so the cursor is put
        // back on "ab", the pair to be deleted.
        ta->First();
        flushes = 0;
        question.clear();
        questionButtons.clear();
        AnswerDeleteQuestion(c.answer);
        Click(d, nbDelete);
        EXPECT_EQ(question, QString::fromUtf8(c.question));
        EXPECT_EQ(questionButtons, c.buttons);
        // A flush follows the deletion itself, not the question: answering no leaves the count at
        // 0.
        EXPECT_EQ(flushes, c.flushes);
        EXPECT_EQ(Model(d).rowCount(), int(c.left.size()));
        EXPECT_EQ(Pairs(), c.left);
    }
}

TEST_F(AutoCompleteDialogTest, ButtonsFollowTheStateOfTheTable)
{
    TfmAutoComplete d(*ds, Rows());
    // One digit for each button from left to right, 1 for enabled, in the order of the heading
    // below.
    auto enabled = [&] {
        QString s;
        for (QToolButton *b : ShownButtons(*d.DBNavigator1()))
            s += b->isEnabled() ? '1' : '0';
        return s;
    };
    //                      first prior next last append bookmark insert delete edit post cancel
    ta->First();
    // On the first of two rows: no first or prior, and no post or cancel while browsing.
    EXPECT_EQ(enabled(), "00111111100");
    ta->Last();
    EXPECT_EQ(enabled(), "11001111100");
    Click(d, nbAppend);
    // The appended record is last, so next and last stay off. Being open, it turns edit off and
    // post and cancel on.
    EXPECT_EQ(enabled(), "11001111011");
    Click(d, nbCancel);
    Click(d, nbFirst);
    // A queued answer serves one question only, so each of the two deletes gets its own.
    AnswerDeleteQuestion(0);
    Click(d, nbDelete);
    AnswerDeleteQuestion(0);
    Click(d, nbDelete);
    EXPECT_EQ(ta->RecordCount(), 0);
    EXPECT_EQ(enabled(), "00001110100"); // edit on an empty table inserts
}

TEST_F(AutoCompleteDialogTest, GridMovesTheTableAndMarksTheCurrentRowAqua)
{
    TfmAutoComplete d(*ds, Rows());
    d.show();
    platform::TDBGrid *grid = d.DBGrid1();
    ta->First();
    // Moving the grid's current cell moves the table with it, which the next two checks read from
    // both sides.
    grid->setCurrentIndex(Model(d).index(1, 1));
    EXPECT_EQ(Current("ACShort"), "ex");
    EXPECT_EQ(Model(d).CurrentRow(), 1);

    // Asks the delegate for the brush it would paint a cell with, so no pixels need to be
    // compared.
    auto background = [&](int row, int column) {
        QStyleOptionViewItem option;
        option.widget = grid;
        grid->Delegate().initStyleOption(&option, Model(d).index(row, column));
        return option.backgroundBrush.color();
    };
    // Without focus both cells of the current row are aqua, the current cell included.
    grid->clearFocus();
    EXPECT_EQ(background(1, 0), QColor(0, 255, 255));
    EXPECT_EQ(background(1, 1), QColor(0, 255, 255));
    EXPECT_NE(background(0, 0), QColor(0, 255, 255));
    // The focused cell of a focused grid keeps the usual highlight.
    QApplication::setActiveWindow(&d);
    // A widget gets keyboard focus only in an active window, so setFocus() has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    grid->setFocus();
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_NE(background(1, 1), QColor(0, 255, 255));
    EXPECT_EQ(background(1, 0), QColor(0, 255, 255));

    // A pair that cannot be posted keeps the grid where it was.
    d.DBNavigator1()->Button(nbEdit)->click();
    // The current row is "ex", so "ab" makes it a duplicate. Leaving the row has to post it first,
    // which is refused with one message, and the grid stays on row 1.
    Type(d, 0, "ab");
    grid->setCurrentIndex(Model(d).index(0, 0));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(ta->State(), dsEdit);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    Click(d, nbCancel);
    // The cancel brings back the stored abbreviation in place of the typed one.
    EXPECT_EQ(Current("ACShort"), "ex");
}

// The grid edits the table by itself, as a data grid does: Insert starts a
// pair, Down past the last one appends one, Esc gives up the edit; the
// clipboard keys do nothing outside a cell editor, which has no menu.
TEST_F(AutoCompleteDialogTest, GridKeysEditTheTableAndTheClipboardKeysDoNothing)
{
    TfmAutoComplete d(*ds, Rows());
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    platform::TDBGrid *grid = d.DBGrid1();
    grid->setFocus();
    ta->First();

    QTest::keyClick(grid, Qt::Key_Insert);
    EXPECT_EQ(ta->State(), dsInsert);
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(ta->State(), dsBrowse);
    // Esc removed the blank record and the table is back on the pair it was inserted at.
    EXPECT_EQ(Current("ACShort"), "ab");

    // From "ab" there is still a row below, so Down only moves; from "ex", the last one, the next
    // Down appends.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(ta->State(), dsBrowse);
    EXPECT_EQ(Current("ACShort"), "ex");
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(ta->State(), dsInsert);
    EXPECT_EQ(Model(d).rowCount(), 3);
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(ta->State(), dsBrowse);
    // The appended record was given up with Esc, so no blank pair stays behind.
    EXPECT_EQ(Pairs(), (std::vector<QString>{"ab=abbreviation", "ex=example"}));

    // A known text serves both checks: Copy must not replace it, and Paste must not bring it into
    // ACLong.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Pairs() left the table at its end, so the grid is set back to the "ab" row first.
    grid->setCurrentIndex(Model(d).index(0, 1));
    QTest::keySequence(grid, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "pasted");
    QTest::keySequence(grid, QKeySequence::Paste);
    EXPECT_EQ(ta->State(), dsBrowse);
    EXPECT_EQ(Current("ACLong"), "abbreviation");

    grid->edit(grid->currentIndex());
    ASSERT_NE(grid->Delegate().Editor(), nullptr);
    EXPECT_EQ(grid->Delegate().Editor()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(handled.empty());
}

TEST_F(AutoCompleteDialogTest, ManyPairsAllShowInTheGrid)
{
    for (int i = 0; i < 40; ++i)
        AddPair(QString("p%1").arg(i, 2, 10, QChar('0')), "x");
    TfmAutoComplete d(*ds, Rows());
    EXPECT_EQ(Model(d).rowCount(), 42);
    EXPECT_EQ(Model(d).index(41, 0).data().toString(), "p39");
    for (int i = 0; i < 5; ++i) {
        Click(d, nbAppend);
        // The long form stays empty, which the post accepts because only ACShort is required.
        Type(d, 0, QString("q%1").arg(i));
        Click(d, nbPost);
        // Lets queued events run between the posts, as they would between a user's clicks.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(Model(d).rowCount(), 47);
    EXPECT_EQ(Model(d).index(46, 0).data().toString(), "q4");
}

// Ctrl+Space over the real table: the key search compares letter case.
TEST_F(AutoCompleteDialogTest, ReplaceLooksTheAbbreviationUpInTheTable)
{
    AddPair("жд", "железная дорога");
    int searches = 0;
    // The search is passed in so that it can be counted; it still does the real key search on the
    // table.
    const TAutoReplaceLookup lookup = AutoCompleteTableLookup(*ta, [&](const std::string &key) {
        ++searches;
        return ta->FindByKey({platform::TVariant(key)});
    });
    const struct {
        const char *abbreviation;
        std::optional<QString> longForm;
        // Tells a key that was searched and not found (1) from one that was given up before the
        // search (0), as both return no long form.
        int searches;
    } cases[] = {
        {"ex", "example", 1},    {"Ex", std::nullopt, 1},       {"жд", "железная дорога", 1},
        {"ЖД", std::nullopt, 1}, {"e\u4E2Dx", std::nullopt, 0}, // no windows-1251 byte: not searched
    };
    for (const auto &c : cases) {
        searches = 0;
        EXPECT_EQ(lookup(QString::fromUtf8(c.abbreviation)), c.longForm) << c.abbreviation;
        EXPECT_EQ(searches, c.searches) << c.abbreviation;
    }

    QTextEdit editor;
    editor.setPlainText("by жд and ex");
    QTextCursor cursor(editor.document());
    // "by " takes positions 0 to 2, so 3 to 5 selects "жд" and leaves the "ex" further on
    // untouched.
    cursor.setPosition(3);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    EXPECT_TRUE(AutoReplaceSelection(editor, lookup));
    EXPECT_EQ(editor.toPlainText(), "by железная дорога and ex");
}

} // namespace
