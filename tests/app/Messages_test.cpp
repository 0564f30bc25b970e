// The message boxes of the user's own errors, in the main window and in the
// auto-replace dialog: each text in the interface's language, every one under
// the same error caption with the error icon.
#include "MainWindowFixture.h"

#include "app/AutoComplete.h"

namespace apptest {
namespace {

// Both passes provoke five errors in the order of the texts list, then compare the recorded boxes
// with it in one go. A new step that raises a box needs its text at the same position in both
// languages.
TEST_F(MainWindowTest, EveryErrorBoxSpeaksTheInterfaceLanguageUnderOneCaption)
{
    using platform::TMessageIcon;
    struct TLanguage {
        const char *langId;
        QString caption;
        QStringList texts;
    };
    const TLanguage languages[] = {
        {"0",
         "Ошибка",
         {"Такое слово уже есть", "Введите слово либо нажмите кнопку \"Отмена\"",
          "Символ «\u2603» нельзя сохранить в словаре: слова хранятся в кодировке windows-1251, в которой этого "
          "символа нет.",
          "Такое сокращение уже есть в автозамене",
          "Символ «\u4E2D» нельзя сохранить в автозамене: она хранится в кодировке windows-1251, в которой этого "
          "символа нет."}},
        {"1",
         "Error",
         {"This word already exists", "Enter a word or press \"Cancel\"",
          "The character “\u2603” cannot be stored in the dictionary: words are kept in the windows-1251 code "
          "page, which has no such character.",
          "This abbreviation is already in the autoreplace list",
          "The character “\u4E2D” cannot be stored in the autoreplace list: it is kept in the windows-1251 code "
          "page, which has no such character."}},
    };
    for (const TLanguage &language : languages) {
        SCOPED_TRACE(language.langId);
        {
            // The ini has to be written before Start, and Truncate leaves LangID as its sole
            // setting, so nothing an earlier window stored there carries over into this pass.
            QFile ini(SettingsPath());
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(QByteArray("[Language]\nLangID=") + language.langId + "\n");
        }
        auto w = Start();
        Find<QAction>(*w, "miReadOnly")->trigger();
        // This first word is the one the second AddWord collides with. Clearing shown afterwards
        // drops whatever boxes starting up and adding it may have recorded.
        AddWord(*w, "apple");
        shown.clear();

        AddWord(*w, "apple");
        Find<QAction>(*w, "acCancel")->trigger();
        // Saving straight after acAdd, with no word entered, gives the second expected text.
        Find<QAction>(*w, "acAdd")->trigger();
        Find<QAction>(*w, "acSave")->trigger();
        Find<QAction>(*w, "acCancel")->trigger();
        Find<QAction>(*w, "acAdd")->trigger();
        platform::TDBGridModel &words = Find<platform::TDBGrid>(*w, "dgWords")->Model();
        // The snowman U+2603 has no windows-1251 byte, so the cell refuses the edit and the box
        // names that character.
        EXPECT_FALSE(words.setData(words.index(words.CurrentRow(), 0), QStringLiteral("sn\u2603w"), Qt::EditRole));
        Find<QAction>(*w, "acCancel")->trigger();

        platform::TDataSet &pairs = w->taAutoComlete;
        // The first turn stores the abbreviation and the second repeats it, which gives the
        // duplicate text. With langId appended the passes use ex0 and ex1, so they cannot collide
        // with each other.
        for (int i = 0; i < 2; ++i) {
            platform::TAppEvents::Guard([&] {
                pairs.Append();
                pairs.FieldByName("ACShort").SetAsString(std::string("ex") + language.langId);
                pairs.Post();
            });
        }
        // Drops the row whose second Post was refused, before the dialog is built over the same
        // table.
        pairs.Cancel();
        {
            TfmAutoComplete dialog(w->dsAutoComplete, w->tables->RowReader(w->taAutoComlete));
            platform::TDBGridModel &model = dialog.DBGrid1()->Model();
            EXPECT_FALSE(model.setData(model.index(model.CurrentRow(), 1), QStringLiteral("кило\u4E2D"), Qt::EditRole));
        }

        std::vector<TShownMessage> expected;
        for (const QString &text : language.texts)
            expected.push_back({text, language.caption, TMessageIcon::Error});
        // Comparing whole vectors makes a missing box, an extra one, a different order or a wrong
        // caption or icon fail alike.
        EXPECT_EQ(shown, expected);
        ASSERT_TRUE(Close(w));
        // Puts the language back once the window is closed, so the English pass does not leave its
        // choice behind.
        SetLanguage(liNative);
    }
}

} // namespace
} // namespace apptest
