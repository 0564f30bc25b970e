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
#include "app/About.h"
#include "app/Confirm.h"
#include "app/Translation.h"
#include "platform/ui/FlatButton.h"

namespace {

// Every text a user can see in a window: captions, labels, buttons, hints,
// list items, tab and column titles, menus and their commands.
QStringList VisibleTexts(QWidget &window) {
    QStringList out{window.windowTitle()};
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    widgets.prepend(&window);
    for (QWidget *w : widgets) {
        out << w->toolTip() << w->statusTip();
        if (auto *l = qobject_cast<QLabel *>(w)) out << l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w)) out << b->text();
        if (auto *g = qobject_cast<QGroupBox *>(w)) out << g->title();
        if (auto *m = qobject_cast<QPlainTextEdit *>(w)) out << m->toPlainText();
        if (auto *m = qobject_cast<QMenu *>(w)) out << m->title();
        if (auto *c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto *t = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < t->count(); ++i) out << t->tabText(i) << t->tabToolTip(i);
        if (auto *v = qobject_cast<QAbstractItemView *>(w); v && v->model())
            for (int c = 0; c < v->model()->columnCount(); ++c)
                out << v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        for (QAction *a : w->actions()) out << a->text() << a->toolTip() << a->statusTip();
    }
    out.removeAll(QString());
    return out;
}

QStringList Russian(const QStringList &texts) {
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return texts.filter(cyrillic);
}

class LanguageWindowsTest : public actest::AutoCompleteTableTest {
protected:
    void SetUp() override {
        AutoCompleteTableTest::SetUp();
        AddPair("ex", "example");
    }
};

TEST_F(LanguageWindowsTest, DeleteConfirmationOpensInTheLanguageChosenBefore) {
    SetLanguage(liEnglish);
    {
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

TEST_F(LanguageWindowsTest, NoRussianIsLeftInEnglishDialogs) {
    SetLanguage(liEnglish);
    TfmAbout about;
    TfmAutoComplete autoComplete(*ds);
    for (QWidget *w : {static_cast<QWidget *>(&about), static_cast<QWidget *>(&autoComplete)}) {
        const QStringList texts = VisibleTexts(*w);
        EXPECT_GT(texts.size(), 3) << w->objectName().toStdString();
        EXPECT_EQ(Russian(texts), QStringList()) << w->objectName().toStdString();
    }
    // Switched back while open, the same windows show their native texts.
    about.show();
    autoComplete.show();
    SetLanguage(liNative);
    for (const char *english : {"Autoreplace", "Brief", "Fully", "First record", "Cancel Changes", "Price-list"}) {
        EXPECT_FALSE(VisibleTexts(about).contains(english)) << english;
        EXPECT_FALSE(VisibleTexts(autoComplete).contains(english)) << english;
    }
    EXPECT_TRUE(VisibleTexts(about).contains("Прайс-лист"));
    EXPECT_TRUE(VisibleTexts(autoComplete).contains("Автозамена"));
    EXPECT_TRUE(VisibleTexts(autoComplete).contains("Отказаться от изменений"));
}

} // namespace
