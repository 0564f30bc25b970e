// The dictionary window in its two languages, and the commands that came with
// them: the language menu, auto-replace, the About box, import and export.
#include "MainWindowFixture.h"
#include "VisibleTexts.h"

#include "app/About.h"
#include "app/AutoComplete.h"
#include "app/AutoReplace.h"
#include "app/Confirm.h"
#include "app/Import.h"
#include "app/Language.h"

#include <QFileDialog>
#include <QMenuBar>
#include <QSet>

#include <memory>

namespace apptest {
namespace {

// Runs the window in English and in Russian and checks its menus, hints, colour names and dialogs,
// then the auto-replace, import, export and About commands. The stored LangID decides the language
// at start, the language menu changes it in the open window, and closing writes it back, 0 for the
// native language and 1 for English. WriteSettings() therefore has to come before Start(). A
// dialog is answered by a handler armed beforehand, which passes what it saw to the test through a
// shared pointer.
class MainLanguageTest : public MainWindowTest {
protected:
    void WriteSettings(const QByteArray &text)
    {
        // Opening for writing empties the file, so text becomes the whole of the settings and
        // nothing from an earlier case remains.
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }
    // Gives the titles of the menu bar itself, from left to right, without the entries inside the
    // menus.
    static QStringList MenuTitles(TfmMain &w)
    {
        QStringList titles;
        for (QAction *a : Find<QMenuBar>(w, "mmMain")->actions())
            titles << a->text();
        return titles;
    }
};

TEST_F(MainLanguageTest, TheStoredLanguageNamesTheMenus)
{
    // With no stored language, as in the last case, the window comes up in English.
    const struct {
        const char *settings;
        QStringList menus;
    } cases[] = {
        {"[Language]\nLangID=0\n", {"Файл", "Правка", "Формат", "Сервис", "Окно", "?"}},
        {"[Language]\nLangID=1\n", {"File", "Edit", "Format", "Service", "Window", "?"}},
        {"", {"File", "Edit", "Format", "Service", "Window", "?"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        WriteSettings(c.settings);
        auto w = Start();
        EXPECT_EQ(MenuTitles(*w), c.menus);
        w.reset();
        // The current language outlives the window. Without this reset the last case would follow
        // an English one and could pass without choosing English itself.
        SetLanguage(liNative);
    }
}

TEST_F(MainLanguageTest, AnEnglishWindowShowsNoRussianAndTheNativeOneComesBack)
{
    auto w = Start();
    ASSERT_EQ(CurrentLanguage(), liEnglish);
    const QStringList english = VisibleTexts(*w);
    // An empty list means that not one visible text was left in Russian.
    EXPECT_EQ(Russian(english), QStringList());
    // Texts placed by the window, in English where they belong; the hints of
    // the next and the last record each their own.
    EXPECT_EQ(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbNext)->toolTip(), "Next record");
    EXPECT_EQ(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbLast)->toolTip(), "Last Record");
    EXPECT_EQ(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbPrevJump)->toolTip(), "Rewind");
    EXPECT_EQ(Find<platform::TDBNavigator>(*w, "dnDict")->Button(platform::nbFirst)->accessibleName(), "First");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toolTip(), "Translation window");
    EXPECT_EQ(Find<QWidget>(*w, "SpeedBar")->property("sections").toStringList(), QStringList({"Main", "Format"}));
    EXPECT_EQ(Find<QAction>(*w, "acAdd")->text(), "Add");
    EXPECT_EQ(Find<QAction>(*w, "acAdd")->iconText(), "Add");
    EXPECT_EQ(Find<QAction>(*w, "acSave")->toolTip(), "Save word");
    EXPECT_EQ(Find<QAction>(*w, "miImport")->text(), "Import…");
    EXPECT_EQ(Find<QAction>(*w, "miExport")->text(), "Export…");
    EXPECT_EQ(Find<QAction>(*w, "miAbout")->text(), "About...");

    // The switch happens in the open window, so the texts already placed have to be replaced
    // without a restart.
    Find<TLanguageMenu>(*w, "miLanguage")->miRussian()->trigger();
    EXPECT_EQ(CurrentLanguage(), liNative);
    const QStringList native = VisibleTexts(*w);
    for (const char *text : {"Добавить                    ", "Окно ввода перевода слова", "На последнюю запись",
                             "Импорт…", "Экспорт…", "О программе...", "Автозамена", "Язык", "Русский"})
        EXPECT_TRUE(native.contains(QString::fromUtf8(text))) << text;
    // The menu text has trailing blanks in Russian, as the list above shows, but the icon text
    // must come without them.
    EXPECT_EQ(Find<QAction>(*w, "acAdd")->iconText(), QStringLiteral("Добавить"));
    // Nothing left in English that the native window says otherwise.
    QSet<QString> nativeKeys, translated;
    // Gathers the English texts that differ from their native form; entries with no English text,
    // or with the same one, say nothing about the language.
    for (const TTranslationEntry &e : TranslationTable()) {
        nativeKeys.insert(QString::fromUtf8(e.Native));
        if (*e.English && qstrcmp(e.English, e.Native) != 0)
            translated.insert(QString::fromUtf8(e.English));
    }
    // An English text counts as left over unless the table also has it as a native text, since
    // then it may rightly be shown.
    for (const QString &text : native)
        EXPECT_FALSE(translated.contains(text) && !nativeKeys.contains(text)) << text.toStdString();
}

TEST_F(MainLanguageTest, ColourNamesFollowTheLanguageAndTheCaptionStays)
{
    // A name that happens to be a text of the table is still the user's.
    WriteSettings("[Description]\nDictionery Name=Vantor Словарь\n[Language]\nLangID=0\n");
    auto w = Start();
    const QString caption = QStringLiteral("Vantor Словарь");
    EXPECT_EQ(w->windowTitle(), caption);
    // An entry other than the first is selected, so a list that is filled anew and falls back to
    // index 0 would be noticed.
    Find<QComboBox>(*w, "cbColor")->setCurrentIndex(9);
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(0), QStringLiteral("Черный"));

    Find<TLanguageMenu>(*w, "miLanguage")->miEnglish()->trigger();
    EXPECT_EQ(w->windowTitle(), caption);
    // The names have to be replaced in place: adding the English ones to the list would give 32.
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->count(), 16);
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(0), "Black");
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(14), "Aqua");
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(15), "White");
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->currentIndex(), 9);
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->currentText(), "Red");
    // The colour is kept as item data beside the name and has to outlast the change of names.
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemData(9).value<QColor>(), QColor(255, 0, 0));

    Find<TLanguageMenu>(*w, "miLanguage")->miRussian()->trigger();
    EXPECT_EQ(w->windowTitle(), caption);
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->itemText(0), QStringLiteral("Черный"));
    EXPECT_EQ(Find<QComboBox>(*w, "cbColor")->currentText(), QStringLiteral("Красный"));
}

TEST_F(MainLanguageTest, AfterASwitchToEnglishTheDeleteQuestionIsEnglish)
{
    WriteNativeLanguage();
    auto w = Start();
    AddWord(*w, "apple");
    Find<TLanguageMenu>(*w, "miLanguage")->miEnglish()->trigger();
    // The texts are copied while the dialog is open, so the comparison below does not need the
    // dialog to exist any more.
    auto seen = std::make_shared<QStringList>();
    OnNextDialog([seen](QWidget *d) {
        auto *confirm = qobject_cast<TfmConfirm *>(d);
        ASSERT_NE(confirm, nullptr);
        *seen << confirm->accessibleName() << confirm->lbMessage->text() << confirm->cbShow->text()
              << confirm->bYes->text() << confirm->bNo->text();
        confirm->bNo->click();
    });
    Find<QAction>(*w, "acDelete")->trigger();
    EXPECT_EQ(*seen, QStringList({"Confirmation", "Are you sure?", "Display this dialog?", "Yes", "No"}));
    EXPECT_EQ(w->taDict.RecordCount(), 1);
}

TEST_F(MainLanguageTest, TheLanguageChosenIsWrittenAtClose)
{
    WriteNativeLanguage();
    auto w = Start();
    Find<TLanguageMenu>(*w, "miLanguage")->miEnglish()->trigger();
    ASSERT_TRUE(Close(w));
    // The default of -1 tells a missing entry from a stored 0, which matters for the second check
    // below.
    EXPECT_EQ(platform::TIniFile(SettingsPath()).ReadInteger("Language", "LangID", -1), 1);

    w = Start();
    EXPECT_EQ(MenuTitles(*w).first(), "File");
    // Switching back tests the other direction: the stored 1 has to be overwritten with 0.
    Find<TLanguageMenu>(*w, "miLanguage")->miRussian()->trigger();
    ASSERT_TRUE(Close(w));
    EXPECT_EQ(platform::TIniFile(SettingsPath()).ReadInteger("Language", "LangID", -1), 0);
}

TEST_F(MainLanguageTest, CtrlSpaceInTheWindowReplacesTheSelectedAbbreviation)
{
    auto w = Start();
    // The pair is put straight into the auto-replace table, without its dialog.
    w->taAutoComlete.Append();
    w->taAutoComlete.FieldByName("ACShort").SetAsString("ex");
    w->taAutoComlete.FieldByName("ACLong").SetAsString("example");
    w->taAutoComlete.Post();
    AddWord(*w, "word");

    // The shortcut works on the selection, so the whole description is selected before the key is
    // sent. The text is returned whether or not it was replaced.
    const auto pressOnSelection = [&w] {
        Find<platform::TDBRichEdit>(*w, "dreDescription")->selectAll();
        QTest::keyClick(Find<platform::TDBRichEdit>(*w, "dreDescription"), Qt::Key_Space, Qt::ControlModifier);
        return Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText();
    };
    Find<QAction>(*w, "miReadOnly")->trigger();
    Find<QAction>(*w, "acEdit")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "Ex");
    // The short form is stored as "ex", and the match respects case, so "Ex" stays.
    EXPECT_EQ(pressOnSelection(), "Ex");
    // Cancelling discards "Ex", so the next edit starts from an empty description.
    Find<QAction>(*w, "acCancel")->trigger();
    Find<QAction>(*w, "acEdit")->trigger();
    Type(Find<platform::TDBRichEdit>(*w, "dreDescription"), "ex");
    EXPECT_EQ(pressOnSelection(), "example");
    Find<QAction>(*w, "acSave")->trigger();
    ASSERT_EQ(w->taDict.State(), platform::dsBrowse);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), "example");

    // In read-only mode the same selection stays as it is.
    w->taAutoComlete.Append();
    w->taAutoComlete.FieldByName("ACShort").SetAsString("example");
    w->taAutoComlete.FieldByName("ACLong").SetAsString("longer");
    w->taAutoComlete.Post();
    Find<QAction>(*w, "miReadOnly")->trigger();
    EXPECT_EQ(pressOnSelection(), "example");
    EXPECT_EQ(w->taDict.State(), platform::dsBrowse);
}

TEST_F(MainLanguageTest, TheMenusHoldTheNewCommandsAndEachOpensItsDialog)
{
    auto w = Start();
    const QList<QAction *> file = Find<QMenu>(*w, "miFile")->actions();
    // The size is asserted first because the entries below are read by index.
    ASSERT_EQ(file.size(), 4);
    EXPECT_EQ(file[0], Find<QAction>(*w, "miImport"));
    EXPECT_EQ(file[1], Find<QAction>(*w, "miExport"));
    EXPECT_TRUE(file[2]->isSeparator());
    EXPECT_EQ(file[3], Find<QAction>(*w, "miExit"));
    EXPECT_EQ(Find<QMenu>(*w, "miService")->actions().first(),
              Find<TAutoReplaceCommands>(*w, "arMain")->acAutoComplete);
    EXPECT_EQ(Find<QMenu>(*w, "miService")->actions().last(), Find<TLanguageMenu>(*w, "miLanguage")->menuAction());
    // This command belongs to the same group of auto-replace commands but has no entry in the
    // Service menu.
    EXPECT_FALSE(Find<QMenu>(*w, "miService")->actions().contains(Find<TAutoReplaceCommands>(*w, "arMain")->miComlete));
    EXPECT_EQ(Find<QMenu>(*w, "miHelp")->actions(), QList<QAction *>{Find<QAction>(*w, "miAbout")});

    // Dialogs are compared by class name, because the dialog is closed before the check and its
    // pointer could no longer be used.
    const struct {
        QAction *command;
        const char *dialogClass;
    } cases[] = {
        {Find<QAction>(*w, "miImport"), TfmImport::staticMetaObject.className()},
        {Find<QAction>(*w, "miExport"), QFileDialog::staticMetaObject.className()},
        {Find<QAction>(*w, "miAbout"), TfmAbout::staticMetaObject.className()},
        {Find<TAutoReplaceCommands>(*w, "arMain")->acAutoComplete, TfmAutoComplete::staticMetaObject.className()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command->objectName().toStdString());
        auto opened = std::make_shared<QString>();
        OnNextDialog([opened](QWidget *d) {
            *opened = QString::fromLatin1(d->metaObject()->className());
            // The dialog is closed from its own handler, so that trigger() can return and the next
            // command is free to run.
            d->close();
        });
        c.command->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(*opened, QLatin1String(c.dialogClass));
        // A modal dialog left open would block the window for the cases that follow.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

} // namespace
} // namespace apptest
