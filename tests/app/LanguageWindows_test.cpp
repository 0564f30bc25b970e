// The program's dialogs in English: created in the current language, and no
// visible text left in Russian.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "AutoCompleteTable.h"
#include "VisibleTexts.h"
#include "app/About.h"
#include "app/Confirm.h"
#include "app/Translation.h"
#include "widgets/FlatButton.h"

namespace {

using apptest::Russian;
using apptest::VisibleTexts;

// Builds dialogs under one interface language, reads their texts back and compares them, then does
// the same after a switch. SetLanguage affects windows created later as well as those already
// open, and the tests cover both cases. Each test switches back to liNative before it ends, so the
// next one doesn't inherit English.
class LanguageWindowsTest : public actest::AutoCompleteTableTest {
protected:
    void SetUp() override
    {
        AutoCompleteTableTest::SetUp();
        AddPair("ex", "example");
    }
};

TEST_F(LanguageWindowsTest, DeleteConfirmationOpensInTheLanguageChosenBefore)
{
    SetLanguage(liEnglish);
    {
        // This dialog is destroyed before the language changes, so the second one proves that
        // texts are picked at construction, not by updating an open window.
        TfmConfirm confirm;
        EXPECT_EQ(confirm.lbMessage->text(), "Are you sure?");
        EXPECT_EQ(confirm.cbShow->text(), "Display this dialog?");
        EXPECT_EQ(confirm.bYes->text(), "Yes");
        EXPECT_EQ(confirm.bNo->text(), "No");
        EXPECT_EQ(Russian(VisibleTexts(confirm)), QStringList());
    }
    SetLanguage(liNative);
    TfmConfirm confirm;
    EXPECT_EQ(confirm.lbMessage->text(), "Вы уверены?");
    EXPECT_EQ(confirm.cbShow->text(), "Выводить этот диалог?");
    EXPECT_EQ(confirm.bYes->text(), "Да");
    EXPECT_EQ(confirm.bNo->text(), "Нет");
}

TEST_F(LanguageWindowsTest, NoRussianIsLeftInEnglishDialogs)
{
    SetLanguage(liEnglish);
    TfmAbout about;
    TfmAutoComplete autoComplete(*ds, Rows());
    // The casts give the braced list a single element type, without which it can't be deduced.
    for (QWidget *w : {static_cast<QWidget *>(&about), static_cast<QWidget *>(&autoComplete)}) {
        const QStringList texts = VisibleTexts(*w);
        // An empty list would pass the Russian check trivially, so at least four texts are
        // required first.
        EXPECT_GT(texts.size(), 3) << w->objectName().toStdString();
        EXPECT_EQ(Russian(texts), QStringList()) << w->objectName().toStdString();
    }
    // Switched back while open, the same windows show their native texts.
    about.show();
    autoComplete.show();
    SetLanguage(liNative);
    // contains() on the list compares whole entries, not substrings.
    for (const char *english : {"Autoreplace", "Brief", "Fully", "First record", "Cancel Changes", "Price-list"}) {
        EXPECT_FALSE(VisibleTexts(about).contains(english)) << english;
        EXPECT_FALSE(VisibleTexts(autoComplete).contains(english)) << english;
    }
    // The absence checks above would also hold for a window showing no text, so known native
    // strings must be present too.
    EXPECT_TRUE(VisibleTexts(about).contains("Прайс-лист"));
    EXPECT_TRUE(VisibleTexts(autoComplete).contains("Автозамена"));
    EXPECT_TRUE(VisibleTexts(autoComplete).contains("Отказаться от изменений"));
}

} // namespace
