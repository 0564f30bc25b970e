// The interface language: the built-in table, exact matching, switching at
// run time with the re-translation of open windows, the "Язык" submenu.
#include "app/Language.h"
#include "app/Translation.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

#include "dataaccess/DatabaseError.h"

#include <set>
#include <string>

namespace {

// One row of the expected table. Both texts are UTF-8, and they are equal where an English window
// shows the native text unchanged.
struct Expected {
    // The exact key given to Translate, trailing spaces included: three rows for "Выход" differ
    // only in padding, and all of them show "Exit" without it.
    const char *native;
    const char *english; // what an English window shows
};

// Every native text with the English text a window must show for it. An
// entry without an English text keeps its native text. The navigator hints
// for the last and the next record show "Last Record" and "Next record"; the
// cancel hint is "Отказаться от изменений".
const Expected kExpected[] = {
    {"Australia", "Australia"},
    {"Austria", "Austria"},
    {"Belize", "Belize"},
    {"Canada", "Canada"},
    {"Cancel edit", "Cancel edit"},
    {"Caribbean", "Caribbean"},
    {"Default", "Default"},
    {"Delete record", "Delete record"},
    {"Dict", "Dict"},
    {"Edit record", "Edit record"},
    {"English", "English"},
    {"First record", "First record"},
    {"German", "German"},
    {"Germany", "Germany"},
    {"Insert record", "Insert record"},
    {"Ireland", "Ireland"},
    {"Jamaica", "Jamaica"},
    {"Last record", "Last record"},
    {"Liechtenstein", "Liechtenstein"},
    {"Luxembourg", "Luxembourg"},
    {"New Zealand", "New Zealand"},
    {"Next record", "Next record"},
    {"OK", "OK"},
    {"Post edit", "Post edit"},
    {"Prior record", "Prior record"},
    {"Refresh data", "Refresh data"},
    {"Russia", "Russia"},
    {"Russian", "Russian"},
    {"South Africa", "South Africa"},
    {"Switzerland", "Switzerland"},
    {"Trinidad y Tobago", "Trinidad y Tobago"},
    {"Ukraine", "Ukraine"},
    {"Ukrainian", "Ukrainian"},
    {"United Kingdom", "United Kingdom"},
    {"United States", "United States"},
    {"Word", "Word"},
    {"Republic of the Philippines", "Republic of the Philippines"},
    {"Vantor Словарь", "Vantor Dictionery"},
    {"Vantor Словарь 1.5", "Vantor Dictionery 1.5"},
    {"Zimbabwe", "Zimbabwe"},
    {"Автозамена", "Autoreplace"},
    {"Автозамена выделенного текста", "Autoreplace of selected text"},
    {"Английская", "English"},
    {"Английский", "English"},
    {"Белый", "White"},
    {"Бирюзовый", "Teal"},
    {"Вставить", "Paste"},
    {"Вставить запись", "Insert Record"},
    {"Вы уверены?", "Are you sure?"},
    {"Выводить этот диалог?", "Display this dialog?"},
    {"Выделить все", "Select all"},
    {"Выравнивание по левому краю", "Left alignment"},
    {"Выравнивание по правому краю", "Right Alignment"},
    {"Выравнивание по центру", "Center alignment"},
    {"Вырезать", "Cut"},
    {"Выход", "Exit"},
    {"Выход         ", "Exit"},
    {"Выход                   ", "Exit"},
    {"Выход из программы", "Exit the program"},
    {"Главная", "Main"},
    {"Голубой", "Aqua"},
    {"Да", "Yes"},
    {"Добавить", "Add"},
    {"Добавить                    ", "Add"},
    {"Добавить запись", "Add Record"},
    {"Добавить слово", "Add word"},
    {"Желтый", "Yellow"},
    {"Жирный", "Bold"},
    {"Жирный                            ", "Bold"},
    {"Жирный шрифт", "Bold style"},
    {"Закладка", "Bookmark"},
    {"Заменить", "Replace"},
    {"Зеленый", "Green"},
    {"Изменить", "Edit"},
    {"Изменить слово", "Edit word"},
    {"Копировать", "Copy"},
    {"Красный", "Red"},
    {"Кратко", "Brief"},
    {"Курсив", "Italic"},
    {"Курсивный шрифт", "Italic style"},
    {"Малиновый", "Maroon"},
    {"Маркер", "Bullet"},
    {"На первую запись", "First record"},
    {"На последнюю запись", "Last Record"},
    {"На предыдущую запись", "Previous record"},
    {"На следующую запись", "Next record"},
    {"Название словаря", "Name of Dictionery"},
    {"Нет", "No"},
    {"О программе...", "About..."},
    {"Обновить данные", "Refresh"},
    {"ОК", "OK"},
    {"Окно", "Window"},
    {"Окно ввода перевода слова", "Translation window"},
    {"Оливковый", "Olive"},
    {"Описание", "Description"},
    {"Отказаться от изменений", "Cancel Changes"},
    {"Отмена", "Cancel"},
    {"Отмена                             ", "Cancel"},
    {"Отмена изменений в слове", "Cancel the word editing"},
    {"Отменить", "Cancel"},
    {"Отослать изменения в базу", "Save Record"},
    {"Параметры", "Options"},
    {"Параметры...", "Options..."},
    {"Первая", "First"},
    {"Перемотка вперед", "Fast Forward"},
    {"Перемотка назад", "Rewind"},
    {"По левому краю", "Left"},
    {"По правому краю", "Right"},
    {"По умолчанию", "Default"},
    {"По центру", "Center"},
    {"Поверх остальных", "Stay on top"},
    {"Поверх остальных окон", "Stay on top"},
    {"Подтверждение", "Confirmation"},
    {"Подчеркнутый", "Underline"},
    {"Подчеркнутый          ", "Underline"},
    {"Подчеркнутый шрифт", "Underline style"},
    {"Поле для навигации по словам и их добавления и редактирования", "This edit is for navigation and editing"},
    {"Поле для поиска слова в словаре", "Search the word in dictionery"},
    {"Поле поиска:", "Search:"},
    {"Полно", "Fully"},
    {"Последняя", "Last"},
    {"Правка", "Edit"},
    {"Прайс-лист", "Price-list"},
    {"Предыдущая", "Prior"},
    {"Размер шрифта выделенного текста", "Font Size"},
    {"Раскладки", "Layouts"},
    {"Редактировать", "Edit"},
    {"Редактировать запись", "Edit Record"},
    {"Розовый", "Fuchsia"},
    {"Русская", "Russian"},
    {"Русский", "Russian"},
    {"Салатовый", "Lime"},
    {"Светло-серый", "Silver"},
    {"Сервис", "Service"},
    {"Синий", "Blue"},
    {"Сиреневый", "Purple"},
    {"Следующая", "Next"},
    {"Сохранить", "Save"},
    {"Сохранить запись", "Save Record"},
    {"Сохранить слово", "Save word"},
    {"Список слов:", "Word List:"},
    {"Стандартное положение", "Standard position"},
    {"Стандартный размер", "Standard size"},
    {"Текст перевода:", "Translation Text:"},
    {"Темно-серый", "Gray"},
    {"Темно-синий", "Navy"},
    {"Только чтение", "Read Only"},
    {"Удалить", "Delete"},
    {"Удалить запись", "Delete Record"},
    {"Удалить слово", "Delete word"},
    {"Файл", "File"},
    {"Формат", "Format"},
    {"Цвет шрифта", "Font color"},
    {"Черный", "Black"},
    {"Шрифт выделенного текста", "Text Font"},
    {"Язык", "Language"},
};

// The current language is program-wide and outlives a test, so the fixture puts it back to native
// and the tests can run in any order.
class LanguageTest : public ::testing::Test {
protected:
    // Also runs after a test that stopped at a failed ASSERT, so a half-finished switch does not
    // reach the next test.
    void TearDown() override { SetLanguage(liNative); }
};

// A window that sets its texts from native ones, the way every form does.
class ColourWindow : public QWidget {
public:
    // Both controls must exist before Retranslate fills them; as children of the window they are
    // deleted with it.
    ColourWindow() : caption(new QLabel(this)), colours(new QComboBox(this)) { Retranslate(); }
    QLabel *caption;
    QComboBox *colours;
    // Counts the LanguageChange events received, which lets a test tell a real switch from a call
    // that did nothing.
    int changes = 0;

protected:
    // SetLanguage reaches the window through this event. Other change events pass on to QWidget
    // uncounted.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            ++changes;
            Retranslate();
        }
        QWidget::changeEvent(event);
    }

private:
    // Serves both the first filling and every later switch, so it has to work on an empty list as
    // well as on a full one.
    void Retranslate()
    {
        caption->setText(Translate("Цвет шрифта"));
        // The selection is kept by index, since the texts themselves change. Clearing and
        // refilling loses it: with index 2 selected, clear drops it, the first added item becomes
        // current, and the last line sets 2 again. On the first call the index is -1, so nothing
        // ends up selected.
        const int current = colours->currentIndex();
        colours->clear();
        for (const char *name : {"Черный", "Малиновый", "Голубой", "Белый"})
            colours->addItem(Translate(name));
        colours->setCurrentIndex(current);
    }
};

// Goes through the whole table three times, native, English and native again, so a switch that
// cannot be undone fails in the last pass.
TEST_F(LanguageTest, EveryNativeTextShowsItsEnglishTextAndComesBack)
{
    // The first pass expects native texts, so the test is pointless in any other starting
    // language.
    ASSERT_EQ(CurrentLanguage(), liNative);
    for (const Expected &e : kExpected)
        EXPECT_EQ(Translate(e.native), QString::fromUtf8(e.native)) << e.native;

    SetLanguage(liEnglish);
    for (const Expected &e : kExpected) {
        EXPECT_EQ(Translate(e.native), QString::fromUtf8(e.english)) << e.native;
        // EnglishText is asked for the same text as Translate, and the two must agree while
        // English is on.
        EXPECT_EQ(EnglishText(e.native), QString::fromUtf8(e.english)) << e.native;
    }

    SetLanguage(liNative);
    for (const Expected &e : kExpected)
        EXPECT_EQ(Translate(e.native), QString::fromUtf8(e.native)) << e.native;
}

// The test above only proves that the listed texts are translated. This one also fails when the
// built-in table holds a text that kExpected lacks, so a new table entry needs a row there too.
TEST_F(LanguageTest, TheTableHoldsExactlyTheseNativeTexts)
{
    std::set<std::string> expected, table;
    for (const Expected &e : kExpected)
        expected.insert(e.native);
    // insert reports false for a text already in the set, which catches a native text entered
    // twice in the table; comparing the sets alone would hide it.
    for (const TTranslationEntry &e : TranslationTable())
        EXPECT_TRUE(table.insert(e.Native).second) << e.Native;
    EXPECT_EQ(table, expected);
}

TEST_F(LanguageTest, OnlyAnExactNativeTextIsTranslated)
{
    SetLanguage(liEnglish);
    // The first three rows are table entries that differ only in padding. Near misses such as
    // "Выход " with a single space, or "Отазаться" without its "к", must come back exactly as
    // given.
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"Выход", "Exit"},
        {"Выход         ", "Exit"},
        {"Выход                   ", "Exit"},
        {"Выход ", "Выход "}, // padding the table does not hold
        {"выход", "выход"},   // letter case
        {" Файл", " Файл"},
        {"Мой словарь", "Мой словарь"}, // a dictionary name typed by the user
        {"Отазаться от изменений", "Отазаться от изменений"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Translate(c.text), QString::fromUtf8(c.shown)) << c.text;
}

// The checks follow SetLanguage directly, with no event loop in between, so the LanguageChange
// event has to be delivered before SetLanguage returns.
TEST_F(LanguageTest, OpenWindowsFollowEverySwitch)
{
    ColourWindow window;
    // Index 2 is "Голубой"; the same place in the list must still be current after the switch,
    // then reading "Aqua".
    window.colours->setCurrentIndex(2);
    window.setWindowTitle("Мой словарь"); // set after creation, as the window caption is
    window.show();

    SetLanguage(liEnglish);
    EXPECT_EQ(window.changes, 1);
    EXPECT_EQ(window.caption->text(), "Font color");
    EXPECT_EQ(window.colours->itemText(0), "Black");
    EXPECT_EQ(window.colours->itemText(1), "Maroon");
    EXPECT_EQ(window.colours->currentText(), "Aqua");
    // Retranslate never touches the title, so a title typed by the user survives the switch.
    EXPECT_EQ(window.windowTitle(), "Мой словарь");

    SetLanguage(liEnglish); // the current language again: nothing happens
    EXPECT_EQ(window.changes, 1);

    SetLanguage(liNative);
    EXPECT_EQ(window.changes, 2);
    EXPECT_EQ(window.caption->text(), "Цвет шрифта");
    EXPECT_EQ(window.colours->itemText(0), "Черный");
    EXPECT_EQ(window.colours->currentText(), "Голубой");
    EXPECT_EQ(window.windowTitle(), "Мой словарь");

    // The repeated call is checked for the native language too: the count stays at 2.
    SetLanguage(liNative);
    EXPECT_EQ(window.changes, 2);
}

// Only 0 selects the native language. Every other value tried here, negative or far too large,
// gives English instead of an error, so a stored number can be passed on to SetLanguage without a
// range check.
TEST_F(LanguageTest, ADamagedLangIdStartsInEnglish)
{
    const struct {
        int langId;
        int language;
    } cases[] = {{0, liNative}, {1, liEnglish}, {2, liEnglish}, {-1, liEnglish}, {-2, liEnglish}, {1000000, liEnglish}};
    for (const auto &c : cases)
        EXPECT_EQ(LanguageFromLangID(c.langId), c.language) << c.langId;
}

// Unlike LanguageFromLangID, SetLanguage does not fall back on an index outside 0 and 1: it
// throws, and the language in force stays.
TEST_F(LanguageTest, AnIndexOutsideTheLanguagesIsRefused)
{
    // Starting from English makes a silent fall back to the native language, index 0, show up in
    // the checks below.
    SetLanguage(liEnglish);
    for (int index : {2, -1, -3}) {
        try {
            SetLanguage(index);
            // Reached only when nothing was thrown. It records the failure without throwing, and
            // the loop goes on with the next index.
            ADD_FAILURE() << index << " was accepted";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.Message(), "Language index " + std::to_string(index) + " is out of range");
        }
        // Checked after the exception, so the index has to be tested before any state changes.
        EXPECT_EQ(CurrentLanguage(), liEnglish);
        EXPECT_EQ(Translate("Файл"), "File");
    }
}

TEST_F(LanguageTest, LanguageSubmenuSwitchesAndTranslatesItself)
{
    QWidget window;
    QMenuBar bar(&window);
    QMenu *service = bar.addMenu(Translate("Сервис"));
    service->addAction("Параметры...");
    // AddLanguageMenu appends the submenu behind the entries already there and returns it, which
    // gives the service menu two actions with the submenu last.
    TLanguageMenu *menu = AddLanguageMenu(*service);

    ASSERT_EQ(service->actions().size(), 2);
    EXPECT_EQ(service->actions().back()->menu(), menu);
    EXPECT_EQ(menu->title(), "Язык");
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0], menu->miRussian());
    EXPECT_EQ(menu->miRussian()->text(), "Русский");
    EXPECT_EQ(menu->miEnglish()->text(), "Английский");

    // Triggering the command must switch the language and rename the submenu before trigger
    // returns, as no event loop runs here.
    menu->miEnglish()->trigger();
    EXPECT_EQ(CurrentLanguage(), liEnglish);
    EXPECT_EQ(menu->title(), "Language");
    // The language names follow the interface language as well: "Русский" turns into "Russian" and
    // does not stay in its own language.
    EXPECT_EQ(menu->miRussian()->text(), "Russian");
    EXPECT_EQ(menu->miEnglish()->text(), "English");

    // Switching back uses the same objects: the submenu is renamed in place, so the pointers taken
    // before stay valid.
    menu->miRussian()->trigger();
    EXPECT_EQ(CurrentLanguage(), liNative);
    EXPECT_EQ(menu->title(), "Язык");
    EXPECT_EQ(menu->miEnglish()->text(), "Английский");
}

// A form built from native texts with its translator, then set to the
// language of a stored LangID, the way the main window starts.
class FormWithTranslator : public QWidget {
public:
    // Controls are created without text, and the translator gives each its native text, which it
    // sets again in the new language at a switch. trMain is declared first and so is ready before
    // the controls are made.
    FormWithTranslator() : trMain(*this), bar(new QMenuBar(this)), colours(new QComboBox(this)), hint(new QLabel(this))
    {
        // "?" has no entry in the table and therefore reads the same in both languages.
        for (const char *title : {"Файл", "Правка", "Формат", "Сервис", "Окно", "?"}) {
            QMenu *menu = bar->addMenu(QString());
            trMain.Caption(menu, title);
        }
        exit = bar->actions()[0]->menu()->addAction(QString());
        // The padding is part of the key: English shows "Exit", and the way back must restore the
        // spaces too.
        trMain.Caption(exit, "Выход                   ");
        trMain.Hint(exit, "Выход из программы");
        trMain.Items(colours, {"Черный", "Малиновый", "Голубой"});
        trMain.Caption(hint, "Цвет шрифта");
        trMain.Hint(colours, "Цвет шрифта");
    }
    // The menu titles in bar order, read from the bar's actions, whose texts are the titles of
    // their menus.
    QStringList Menus() const
    {
        QStringList out;
        for (QAction *a : bar->actions())
            out << a->text();
        return out;
    }
    // Destroyed before the controls, which are children that QWidget's destructor deletes after
    // the members are gone.
    TTranslator trMain;
    QMenuBar *bar;
    QComboBox *colours;
    QLabel *hint;
    QAction *exit = nullptr;
};

TEST_F(LanguageTest, AFormsTranslatorShowsTheStoredLanguageAndFollowsSwitches)
{
    // 0 is native and 1 English; 7 is no known language and must end up in English through
    // LanguageFromLangID.
    for (const int langId : {0, 1, 7}) {
        FormWithTranslator form;
        form.setWindowTitle("Мой словарь");
        form.colours->setCurrentIndex(2);
        // With langId 0 the language does not change, so the texts set while the form was built
        // must already be the native ones.
        SetLanguage(LanguageFromLangID(langId));
        const QStringList expected = langId == 0 ? QStringList{"Файл", "Правка", "Формат", "Сервис", "Окно", "?"}
                                                 : QStringList{"File", "Edit", "Format", "Service", "Window", "?"};
        EXPECT_EQ(form.Menus(), expected) << langId;
        // The next form has to be built in the native language again, as the first one was.
        SetLanguage(liNative);
    }

    FormWithTranslator form;
    form.setWindowTitle("Мой словарь");
    // A colour stored with the item must outlive the switch, so the translator has to change the
    // item texts in place; clearing and refilling the list, as ColourWindow does, would lose it.
    form.colours->setItemData(2, QColor(0, 255, 255));
    form.colours->setCurrentIndex(2);
    SetLanguage(liEnglish);
    EXPECT_EQ(form.exit->text(), "Exit");
    EXPECT_EQ(form.exit->toolTip(), "Exit the program");
    EXPECT_EQ(form.colours->itemText(0), "Black");
    EXPECT_EQ(form.colours->currentText(), "Aqua");
    EXPECT_EQ(form.colours->currentData().value<QColor>(), QColor(0, 255, 255));
    EXPECT_EQ(form.colours->toolTip(), "Font color");
    EXPECT_EQ(form.hint->text(), "Font color");
    EXPECT_EQ(form.windowTitle(), "Мой словарь");

    // The label was given a caption through the translator, so the next switch must pass over it
    // and still set the texts of the controls that remain.
    delete form.hint; // a text whose control is gone is no longer set
    SetLanguage(liNative);
    EXPECT_EQ(form.Menus(), (QStringList{"Файл", "Правка", "Формат", "Сервис", "Окно", "?"}));
    EXPECT_EQ(form.exit->text(), "Выход                   ");
    EXPECT_EQ(form.colours->currentText(), "Голубой");
    // A second switch must not append the items again.
    EXPECT_EQ(form.colours->count(), 3);
    EXPECT_EQ(form.windowTitle(), "Мой словарь");
}

} // namespace
