// The data-aware Qt bridges over a real dictionary table: the word grid,
// the rich-text editor over the Description BLOB, and the state bridge.
#include "dataset/DictFixture.h"
#include "dataaccess/DataSource.h"
#include "widgets/AppEvents.h"
#include "widgets/DBGrid.h"
#include "widgets/DBRichEdit.h"
#include "widgets/DataSourceBridge.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTextDocument>

#include <cstdio>

namespace {

using datasettest::DictTest;

// Keys as the keyboard sends them (this suite has no Qt Test).
void Key(QWidget *to, int key, const QString &text = {})
{
    // sendEvent delivers the event before it returns, so the effect of a key can be checked on the
    // next line, and both events can live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}
void Type(QWidget *to, const QString &text)
{
    // The upper-case code point doubles as the Qt key code: 'x' becomes 0x58, which is Qt::Key_X,
    // and '!' stays 0x21, Qt::Key_Exclam. The text keeps the character as it was given, so an
    // editor inserts a small x.
    for (QChar c : text)
        Key(to, c.toUpper().unicode(), QString(c));
}

class BridgeTest : public DictTest {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, then the table is created and opened,
        // and only then is there a dataset to attach to the source.
        DictTest::SetUp();
        CreateAndOpen();
        source.SetDataSet(table.get());
    }
    void TearDown() override
    {
        // The source is a member and outlives this call, so it lets go of the dataset before the
        // base teardown runs.
        source.SetDataSet(nullptr);
        DictTest::TearDown();
    }
    // Rows read by position, as the window's second cursor does; counts the reads.
    platform::TRowReader CountingReader()
    {
        // The lambda captures the fixture and counts in its reads member. Rows are numbered from
        // 0, so row 2999 gives "w02999", the same format the test uses for the words it adds.
        return [this](int row, const platform::TField &) {
            ++reads;
            char word[16];
            std::snprintf(word, sizeof word, "w%05d", row);
            return std::string(word);
        };
    }
    platform::TDataSource source;
    int reads = 0;
};

TEST_F(BridgeTest, TheGridReadsOnlyTheRowsItShowsAndCountsEveryRecord)
{
    // Zero padding makes alphabetical order and order of insertion agree, so the reader's word for
    // a position matches the record there under either.
    for (int i = 0; i < 3000; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "w%05d", i);
        AddWord(word);
    }
    table->First();
    platform::TDBGrid grid(source, "Word");
    grid.SetRowReader(CountingReader());
    grid.resize(150, 300);
    grid.show();
    QApplication::processEvents();
    EXPECT_EQ(grid.Model().rowCount(), 3000);
    EXPECT_GT(reads, 0);
    // The limit is loose for a grid 300 pixels high but far below 3000, so a pass over the whole
    // table, even just to count it, would break it.
    EXPECT_LT(reads, 60);

    // Jumping to the end reads only the rows around it.
    reads = 0;
    table->Last();
    QApplication::processEvents();
    EXPECT_EQ(grid.currentIndex().row(), 2999);
    EXPECT_LT(reads, 60);
    // Asked after the limit was checked, so a read made for this call does not count against it.
    EXPECT_EQ(grid.Model().data(grid.Model().index(2999, 0), Qt::DisplayRole).toString(), QStringLiteral("w02999"));
}

TEST_F(BridgeTest, TheCurrentRowIsAquaUnlessTheGridHasTheFocus)
{
    AddWord("apple");
    AddWord("pear");
    table->First();
    QWidget window;
    platform::TDBGrid grid(source, "Word", &window);
    grid.SetRowReader([](int row, const platform::TField &) { return std::string(row == 0 ? "apple" : "pear"); });
    QLineEdit other(&window);
    grid.setGeometry(0, 0, 150, 200);
    other.setGeometry(0, 210, 150, 20);
    window.show();
    // Focus goes to a widget only inside the active window, so the window is activated before
    // setFocus.
    QApplication::setActiveWindow(&window);
    other.setFocus();
    QApplication::processEvents();
    const QRect cell = grid.visualRect(grid.Model().index(0, 0));
    // Samples 3 pixels short of the cell's right edge at mid height, clear of the short word's
    // letters: in a cell 100 wide the centre is at about 49, and adding 47 gives 96.
    const QPoint inside = cell.center() + QPoint(cell.width() / 2 - 3, 0);
    auto colourAt = [&] { return grid.viewport()->grab().toImage().pixelColor(inside); };
    EXPECT_EQ(colourAt(), QColor(0, 255, 255));
    const QRect second = grid.visualRect(grid.Model().index(1, 0));
    // The second row is not current, so aqua here would mean that the colour is not tied to the
    // current row.
    EXPECT_NE(grid.viewport()->grab().toImage().pixelColor(second.center() + QPoint(second.width() / 2 - 3, 0)),
              QColor(0, 255, 255));
    grid.setFocus();
    QApplication::processEvents();
    EXPECT_NE(colourAt(), QColor(0, 255, 255));
}

TEST_F(BridgeTest, TheRowIndicatorShowsTheState)
{
    AddWord("apple");
    table->First();
    platform::TDBGrid grid(source, "Word");
    auto indicator = [&](int row) { return grid.Model().headerData(row, Qt::Vertical, Qt::DisplayRole).toString(); };
    EXPECT_EQ(indicator(0), QStringLiteral("\u25B6"));
    table->Edit();
    EXPECT_EQ(indicator(0), QStringLiteral("I"));
    table->Cancel();
    table->Append();
    // The appended record counts before it is posted: one stored row plus the new one gives 2. The
    // new row becomes current, so the mark leaves row 0.
    EXPECT_EQ(grid.Model().rowCount(), 2);
    EXPECT_EQ(indicator(1), QStringLiteral("*"));
    EXPECT_EQ(indicator(0), QString());
}

TEST_F(BridgeTest, AnUntouchedNewWordIsDroppedWhenTheFocusLeavesTheGrid)
{
    AddWord("apple");
    QWidget window;
    platform::TDBGrid grid(source, "Word", &window);
    QLineEdit other(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    // The untouched pass runs first because it ends in browse state, ready for the next Append.
    // The touched pass leaves its insert open.
    for (bool touched : {false, true}) {
        grid.setFocus();
        table->Append();
        if (touched)
            table->FieldByName("Word").SetAsString("pear");
        other.setFocus();
        QApplication::processEvents();
        EXPECT_EQ(table->State(), touched ? platform::dsInsert : platform::dsBrowse) << touched;
    }
}

TEST_F(BridgeTest, ARichEditShowsSavesAndClearsTheDescription)
{
    AddWord("apple", "first");
    AddWord("pear", "second");
    table->First();
    platform::TDBRichEdit edit;
    // This codec treats the BLOB as plain UTF-8, so stored bytes and shown text compare directly.
    // It is set before the field is bound, so that the first record is already loaded through it.
    edit.SetCodec([](const QByteArray &b, QTextDocument &d) { d.setPlainText(QString::fromUtf8(b)); },
                  [](const QTextDocument &d) { return d.toPlainText().toUtf8(); });
    edit.SetDataSource(&source);
    edit.SetDataField("Description");
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("first"));
    table->Next();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("second"));

    // Read-only: typing neither edits nor starts an edit.
    edit.setReadOnly(true);
    Type(&edit, "x");
    EXPECT_EQ(table->State(), platform::dsBrowse);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("second"));

    // The first key starts editing; the post writes the document.
    edit.setReadOnly(false);
    // With the cursor at the end the typed character gives "second!" and not "!second".
    edit.moveCursor(QTextCursor::End);
    Type(&edit, "!");
    EXPECT_EQ(table->State(), platform::dsEdit);
    table->Post();
    EXPECT_EQ(table->FieldByName("Description").AsString(), "second!");

    // An empty document stores nothing.
    edit.selectAll();
    // The post before this returned the table to browse state, so the Delete key has to start a
    // new edit by itself. The field must then be null, not merely hold an empty text.
    Key(&edit, Qt::Key_Delete);
    table->Post();
    EXPECT_TRUE(table->FieldByName("Description").IsNull());

    // Cancel shows the stored text again.
    table->Prior();
    Type(&edit, "zzz");
    table->Cancel();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("first"));
}

TEST_F(BridgeTest, TheStateBridgeSignalsEveryStateChange)
{
    platform::TDataSourceBridge bridge(source);
    int changes = 0;
    QObject::connect(&bridge, &platform::TDataSourceBridge::stateChanged, [&] { ++changes; });
    table->Append();
    table->Cancel();
    // Append goes from browse to insert and Cancel goes back, which makes two signals.
    EXPECT_EQ(changes, 2);
}

TEST(AppEvents, TheNewestHandlerGetsTheExceptionAndAnAbortStaysSilent)
{
    std::vector<std::string> seen;
    platform::TAppEvents outer;
    outer.OnException = [&](const std::exception &e) { seen.push_back(std::string("outer:") + e.what()); };
    {
        // The inner handler is the newest only within this block. Once it is destroyed, "two"
        // reaches the outer one again.
        platform::TAppEvents inner;
        inner.OnException = [&](const std::exception &e) { seen.push_back(std::string("inner:") + e.what()); };
        EXPECT_FALSE(platform::TAppEvents::Guard([] { throw platform::EDatabaseError("one"); }));
        // Guard returns false here as for a real error, but no handler is called, so seen gains no
        // entry.
        EXPECT_FALSE(platform::TAppEvents::Guard([] { platform::Abort(); }));
    }
    EXPECT_FALSE(platform::TAppEvents::Guard([] { throw platform::EDatabaseError("two"); }));
    EXPECT_TRUE(platform::TAppEvents::Guard([] {}));
    EXPECT_EQ(seen, (std::vector<std::string>{"inner:one", "outer:two"}));
}

} // namespace
