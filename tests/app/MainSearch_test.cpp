// The search box over the dictionary, its drop-down list, the word grid and
// the navigator, all on one data source.
#include "MainWindowFixture.h"

#include <QKeyEvent>
#include <QListView>
#include <QToolButton>

namespace apptest {
namespace {

// Drives the main window with real key events and checks that typing in edSearch moves the current
// record of taDict, completes the text of the box and leaves the completed rest selected. SetUp
// starts a window, adds five words and gives the box the focus, so the tests begin with the same
// records, in table order Cherry, aaron, apple, apricot, banana. They place the cursor with GoTo,
// type with Keys or Key, then compare Word with the box. The last two reach the same cursor
// through the drop-down list, dgWords and dnDict.
class MainSearchTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        w = Start();
        for (const char *word : {"aaron", "apple", "apricot", "banana", "Cherry"})
            AddWord(*w, word);
        Find<platform::TLookupEdit>(*w, "edSearch")->setFocus();
    }
    void Key(int key) { QTest::keyClick(Find<platform::TLookupEdit>(*w, "edSearch"), Qt::Key(key)); }
    // One key event per char, so the box can search after each letter as it does for a user. Works
    // for ASCII only: a Cyrillic letter is two bytes in UTF-8 and would arrive as two keys.
    void Keys(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(Find<platform::TLookupEdit>(*w, "edSearch"), *c);
    }
    void GoTo(const char *word) { ASSERT_TRUE(w->taDict.Locate("Word", platform::TVariant(std::string(word)), {})); }
    // A member of the derived class, so it is destroyed before the base's dir: the window is gone
    // before the directory that holds its tables.
    std::unique_ptr<TfmMain> w;
};

TEST_F(MainSearchTest, TypingKeepsACurrentWordThatAlreadyMatchesAndSelectsTheRest)
{
    // aaron also begins with a and comes first in the table, so staying on apple shows that the
    // current word is tried before a search.
    GoTo("apple");
    Keys("a");
    EXPECT_EQ(Word(*w), "apple");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("apple"));
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("pple"));
}

TEST_F(MainSearchTest, AKeyOverTheCompletedRestIsSearchedButNotOverTheUsersSelection)
{
    GoTo("banana");
    Keys("a");
    EXPECT_EQ(Word(*w), "aaron");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("aron"));
    Keys("p"); // over the rest the box completed: searched
    EXPECT_EQ(Word(*w), "apple");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("apple"));
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("ple"));
    Keys("r");
    EXPECT_EQ(Word(*w), "apricot");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("icot"));

    // A selection the user made: the key replaces it without a search.
    Find<platform::TLookupEdit>(*w, "edSearch")->setSelection(0, 7);
    // The seven selected letters are the whole of apricot, so the box is left with b alone. The
    // next key, typed with nothing selected, searches again, for ba.
    Keys("b");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("b"));
    EXPECT_EQ(Word(*w), "apricot");
    Keys("a");
    EXPECT_EQ(Word(*w), "banana");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("nana"));

    // Backspace never searches.
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("b"));
    EXPECT_EQ(Word(*w), "banana");
}

TEST_F(MainSearchTest, LetterCaseIsIgnoredAndANonMatchKeepsTextAndPosition)
{
    Keys("c");
    EXPECT_EQ(Word(*w), "Cherry");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("Cherry"));
    GoTo("banana");
    // Clearing from code, unlike the Delete key in a later test, does not go to the first word:
    // banana must still be current after the x.
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    Keys("x");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("x"));
    EXPECT_EQ(Word(*w), "banana");
    // A character the dictionary cannot hold begins no word.
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    QKeyEvent snowman(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u2603"));
    QApplication::sendEvent(Find<platform::TLookupEdit>(*w, "edSearch"), &snowman);
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("\u2603"));
    EXPECT_EQ(Word(*w), "banana");
}

TEST_F(MainSearchTest, RussianWordsAreFoundWithoutRegardToLetterCase)
{
    // Я and я are 0xDF and 0xFF in windows-1251; folded by another code page they differ.
    AddWord(*w, QStringLiteral("Яблоко"));
    AddWord(*w, QStringLiteral("ящик"));
    GoTo("banana");
    Find<platform::TLookupEdit>(*w, "edSearch")->setFocus();
    QKeyEvent ya(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("я"));
    QApplication::sendEvent(Find<platform::TLookupEdit>(*w, "edSearch"), &ya);
    // Word gives the bytes of the table, so they are turned back to Unicode before comparing. In
    // the box the typed я gives way to the stored Я.
    EXPECT_EQ(platform::FromTableText(Word(*w)), QStringLiteral("Яблоко"));
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("Яблоко"));
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->selectedText(), QStringLiteral("блоко"));
}

TEST_F(MainSearchTest, ClearingTheBoxGoesToTheFirstWord)
{
    GoTo("banana");
    Keys("b");
    // Delete has to act on the whole text: after b the box holds banana with only anana selected,
    // and deleting that would leave b.
    Find<platform::TLookupEdit>(*w, "edSearch")->selectAll();
    Key(Qt::Key_Delete);
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QString());
    EXPECT_EQ(Word(*w), "Cherry"); // byte order puts capitals first
}

TEST_F(MainSearchTest, APendingEditIsPostedFirstAndAFailingPostIsDroppedSilently)
{
    GoTo("banana");
    Find<QAction>(*w, "acEdit")->trigger();
    SetWord(*w, "blueberry");
    Keys("c");
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(Word(*w), "Cherry");
    ASSERT_TRUE(w->taDict.Locate("Word", platform::TVariant(std::string("blueberry")), {}));

    Find<QAction>(*w, "acAdd")->trigger();
    SetWord(*w, "apple"); // a duplicate cannot be posted
    Find<platform::TLookupEdit>(*w, "edSearch")->setFocus();
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    Keys("a");
    // The failed post keeps the insert open and the search is given up, so the box holds the bare
    // a without a completion.
    EXPECT_EQ(w->taDict.State(), platform::dsInsert);
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("a"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainSearchTest, TheDropDownShowsFifteenRowsAndChoosingMakesAWordCurrent)
{
    // Zero-padded to two digits, word00 to word29, which with the five from SetUp makes 35 rows,
    // more than the list shows at once.
    for (int i = 0; i < 30; ++i)
        AddWord(*w, QStringLiteral("word%1").arg(i, 2, 10, QChar('0')));
    Find<platform::TLookupEdit>(*w, "edSearch")->DropDown();
    ASSERT_TRUE(Find<platform::TLookupEdit>(*w, "edSearch")->DroppedDown());
    QListView *list = Find<platform::TLookupEdit>(*w, "edSearch")->List();
    const int row = list->sizeHintForRow(0);
    EXPECT_NEAR(list->height(), 15 * row + 2 * list->frameWidth(), 2);
    // Row 3 is apricot in byte order; Down moves to row 4, banana, and Return chooses it.
    list->setCurrentIndex(list->model()->index(3, 0));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(Find<platform::TLookupEdit>(*w, "edSearch")->DroppedDown());
    EXPECT_EQ(Word(*w), "banana");
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->text(), QStringLiteral("banana"));
}

TEST_F(MainSearchTest, TheGridAndTheNavigatorMoveTheSameRecord)
{
    for (int i = 0; i < 95; ++i)
        AddWord(*w, QStringLiteral("word%1").arg(i, 2, 10, QChar('0')));
    w->taDict.First();
    auto &model = Find<platform::TDBGrid>(*w, "dgWords")->Model();
    EXPECT_EQ(model.rowCount(), 100);
    // Byte order: capitals first.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Cherry"));
    EXPECT_EQ(model.data(model.index(3, 0), Qt::DisplayRole).toString(), QStringLiteral("apricot"));
    Find<platform::TDBGrid>(*w, "dgWords")->setCurrentIndex(model.index(4, 0));
    EXPECT_EQ(Word(*w), "banana");
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbNextJump)->click();
    // Rows count from 0 and RecNo from 1: row 4 is record 5, and the jump of 50 leads to record
    // 55, which is row 54.
    EXPECT_EQ(w->taDict.RecNo(), 55);
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->currentIndex().row(), 54);
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbBookmark)->click();
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbLast)->click();
    EXPECT_EQ(w->taDict.RecNo(), 100);
    EXPECT_FALSE(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbNext)->isEnabled());
    // The first click on this button, at record 55, set the mark; this second one returns to it
    // from record 100.
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbBookmark)->click();
    EXPECT_EQ(w->taDict.RecNo(), 55);
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbPrevJump)->click();
    EXPECT_EQ(w->taDict.RecNo(), 5);
    Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbFirst)->click();
    EXPECT_FALSE(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbPrior)->isEnabled());
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("\u25B6"));
}

} // namespace
} // namespace apptest
