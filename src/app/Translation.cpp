/*
 * Keeps the interface's texts in Russian or English and switches between them while the program
 * runs. The Russian text itself is the key, looked up in one dictionary built from four tables.
 * SetLanguage installs or removes that dictionary as Qt's translator, Qt announces the change to
 * the windows, and the TTranslator of a form answers by setting its bound texts again. Translate
 * follows the language now installed, while EnglishText gives English at any time. The current
 * language, the installed translator and the dictionary's file name are globals of this file.
 */
#include "app/Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QTranslator>
#include <QWidget>

#include <algorithm>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/ImportTranslations.h"
#include "app/Messages.h"
#include "app/SearchTranslations.h"
#include "dataaccess/DatabaseError.h"

namespace {

// Native text first. The two navigator hints for the next and the last record
// each carry their own English text (the kit's table once had them crossed),
// and the cancel hint is spelt "Отказаться от изменений" in the windows and
// here.
constexpr TTranslationEntry kTable[] = {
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
    {"Republic of the Philippines", ""},
    {"Vantor Словарь", "Vantor Dictionery"},
    {"Vantor Словарь 1.5", "Vantor Dictionery 1.5"},
    {"Zimbabwe", ""},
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

// The context of Translate(). tr() calls come with their class names instead;
// the table is the same in every window, so no context is looked at.
constexpr const char *kContext = "Language";

// A translator that works from a map in memory and not from a .qm file. The map holds views and
// copies no text, so the tables it is built from have to stay in place as long as it lives.
class TTranslationDictionary final : public QTranslator {
public:
    TTranslationDictionary()
    {
        // emplace leaves an existing key alone, so the order of these loops decides which English
        // stands when a text is in more than one table.
        for (const TTranslationEntry &e : kTable)
            english_.emplace(e.Native, e.English);
        // The import and export windows came later; where a text is in both,
        // the first table's English stands.
        for (const TTranslationEntry &e : ImportTranslationTable())
            english_.emplace(e.Native, e.English);
        // The program's own messages, which the windows' table lacks.
        for (const TTranslationEntry &e : MessageTranslationTable())
            english_.emplace(e.Native, e.English);
        // Comes last, so it counts only for texts found in none of the three tables before.
        for (const TTranslationEntry &e : SearchTranslationTable())
            english_.emplace(e.Native, e.English);
    }

    // Looks at the source text alone; context, disambiguation and plural count are ignored. The
    // whole text has to match, trailing spaces included, which is why a padded menu caption has
    // its own row.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        if (!sourceText)
            return {};
        // A row with empty English, such as "Zimbabwe", is treated like a missing one.
        const auto it = english_.find(sourceText);
        // A null result tells Qt to keep the source text.
        if (it == english_.end() || it->second.empty())
            return {};
        return QString::fromUtf8(it->second.data(), static_cast<qsizetype>(it->second.size()));
    }
    // The base class calls a translator with no loaded file empty, and Qt announces no language
    // change for an empty one, so the windows would keep their old texts.
    bool isEmpty() const override { return false; }

private:
    std::unordered_map<std::string_view, std::string_view> english_;
};

// Built at the first call and kept to the end of the run. It is separate from gInstalled, so
// EnglishText also works while no translator is installed.
const TTranslationDictionary &Table()
{
    static const TTranslationDictionary table;
    return table;
}

int gLanguage = liNative;
// Owns the translator Qt is using. Between calls of SetLanguage it is set exactly while gLanguage
// is liEnglish.
std::unique_ptr<TTranslationDictionary> gInstalled;
QString gDictionaryFileName;

} // namespace

std::span<const TTranslationEntry> TranslationTable() { return kTable; }

int CurrentLanguage() { return gLanguage; }

// Switches the whole program to one of the two languages. An index that is neither raises before
// anything has changed, so the old language stays in force.
void SetLanguage(int index)
{
    if (index != liNative && index != liEnglish)
        throw platform::Exception("Language index " + std::to_string(index) + " is out of range");
    // Asking for the current language again builds no second dictionary and makes no window set
    // its texts anew.
    if (index == gLanguage)
        return;
    if (index == liEnglish) {
        gInstalled = std::make_unique<TTranslationDictionary>();
        // Qt keeps only the pointer, so gInstalled has to hold the object until it is removed.
        QCoreApplication::installTranslator(gInstalled.get());
    } else {
        // Taken out of Qt's list first and destroyed after, so that Qt is not left with a dead
        // pointer.
        QCoreApplication::removeTranslator(gInstalled.get());
        gInstalled.reset();
    }
    // Set before the events go out, so that a window asking CurrentLanguage while it handles the
    // change gets the new one.
    gLanguage = index;
    // Qt posts the change to each window; deliver it now so that the windows
    // show the new language when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// Any id other than liNative gives English. Unlike SetLanguage it has no wrong input, and its
// result can be passed there as it is.
int LanguageFromLangID(int langId) { return langId == liNative ? liNative : liEnglish; }

// Asks the dictionary directly, whatever the current language. A text without English comes back
// as it is, so the result is null only for a null text.
QString EnglishText(const char *native)
{
    const QString translated = Table().translate(kContext, native, nullptr, -1);
    return translated.isNull() ? QString::fromUtf8(native) : translated;
}

// With no translator installed, or none for this text, Qt returns the source text, which is how
// Russian comes back.
QString Translate(const char *native) { return QCoreApplication::translate(kContext, native); }

void SetDictionaryFileName(const QString &path) { gDictionaryFileName = path; }

QString DictionaryFileName() { return gDictionaryFileName; }

// Being a child of the form, it is deleted with it. The filter sits on the form alone, as that is
// where the language change is awaited.
TTranslator::TTranslator(QWidget &form) : QObject(&form), form_(form) { form.installEventFilter(this); }

// Sets the text at once in the current language and remembers how to set it again. A null target
// or text, or an empty setter, is ignored, so a form may pass a control it does not have.
void TTranslator::Bind(QObject *target, const char *native, TSetter set)
{
    if (!target || !native || !set)
        return;
    set(Translate(native));
    // The setter is moved only now, after its first use above; moved earlier it would be empty
    // there.
    entries_.push_back({target, native, std::move(set)});
}

// The setters here and below hold plain pointers to their controls. They may be called because
// Retranslate first drops the entries whose control is gone.
void TTranslator::Caption(QAction *action, const char *native)
{
    Bind(action, native, [action](const QString &t) { action->setText(t); });
}

// A binding apart from the caption, so an action can have both. A tooltip set this way replaces
// the one Qt would derive from the action's text.
void TTranslator::Hint(QAction *action, const char *native)
{
    Bind(action, native, [action](const QString &t) { action->setToolTip(t); });
}

void TTranslator::Caption(QAbstractButton *button, const char *native)
{
    Bind(button, native, [button](const QString &t) { button->setText(t); });
}

void TTranslator::Caption(QLabel *label, const char *native)
{
    Bind(label, native, [label](const QString &t) { label->setText(t); });
}

void TTranslator::Caption(QMenu *menu, const char *native)
{
    Bind(menu, native, [menu](const QString &t) { menu->setTitle(t); });
}

void TTranslator::Hint(QWidget *widget, const char *native)
{
    Bind(widget, native, [widget](const QString &t) { widget->setToolTip(t); });
}

// Binds the texts to the rows by position, starting at 0, and adds a row only where the list is
// too short. With two rows present and three texts given, the first two are renamed and the third
// is added; rows past the last text are left alone.
void TTranslator::Items(QComboBox *list, std::initializer_list<const char *> natives)
{
    int i = 0;
    for (const char *native : natives) {
        // A copy for this row, because the setter runs again long after i has moved on.
        const int index = i++;
        if (index >= list->count())
            list->addItem(QString());
        // Renaming in place keeps the user's choice in the list when the language changes.
        Bind(list, native, [list, index](const QString &t) { list->setItemText(index, t); });
    }
}

// Sets the bound texts again in the language now installed.
void TTranslator::Retranslate()
{
    // Has to come before the loop, as a setter called for a deleted control would follow a dead
    // pointer.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const TEntry &e) { return e.Target.isNull(); }),
                   entries_.end());
    for (const TEntry &e : entries_)
        e.Set(Translate(e.Native.c_str()));
}

// Reacts to the form's own event and does not consume it, so the form still gets it for handling
// of its own.
bool TTranslator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &form_ && event->type() == QEvent::LanguageChange)
        Retranslate();
    return QObject::eventFilter(watched, event);
}
