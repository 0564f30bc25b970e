// The Options dialog and the keyboard-layout tags it sets.
#include "MainWindowFixture.h"

#include "app/Options.h"

#include <QComboBox>
#include <QLineEdit>

namespace apptest {
namespace {

TEST_F(MainWindowTest, OptionsSetTheLayoutTagsAndTheCaptionAndBothSurviveARestart)
{
    WriteNativeLanguage();
    auto w = Start();
    // The handler is registered before miOptions is triggered because the dialog opens and closes
    // inside that trigger. The checks after it therefore see the finished result.
    OnNextDialog([](QWidget *d) {
        auto &o = *qobject_cast<TfmOptions *>(d);
        EXPECT_EQ(o.windowTitle(), QStringLiteral("Параметры"));
        EXPECT_EQ(o.cbSearchEdit->currentIndex(), 0);
        EXPECT_EQ(o.cbWordList->count(), 3);
        EXPECT_EQ(o.cbWordList->itemText(1), QStringLiteral("Русская"));
        // The chosen index becomes the Tag of the matching control: 1 for the grid and 2 for the
        // description. The search box is left at index 0, so its Tag must stay 0.
        o.cbWordList->setCurrentIndex(1);
        o.cbTranslateEdit->setCurrentIndex(2);
        o.edDictName->setText(QStringLiteral("Мой словарь"));
        o.bOK->click();
    });
    Find<QAction>(*w, "miOptions")->trigger();
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->Tag, 1);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->Tag, 2);
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, 0);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Мой словарь"));
    ASSERT_TRUE(Close(w));

    // A second window gets its tags and caption from what the first one stored, as nothing is set
    // by hand here.
    w = Start();
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->Tag, 1);
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->Tag, 2);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Мой словарь"));
}

TEST_F(MainWindowTest, OptionsCancelOrEscChangeNothingAndEnterIsOk)
{
    auto w = Start();
    w->setWindowTitle(QStringLiteral("Old"));
    // Cancel and Esc are run through the same edits, index 2 and the title New, and both must
    // leave Tag 0 and the title Old.
    for (auto close : std::vector<std::function<void(TfmOptions &)>>{
             [](TfmOptions &o) { o.bCancel->click(); }, [](TfmOptions &o) { QTest::keyClick(&o, Qt::Key_Escape); }}) {
        OnNextDialog([close](QWidget *d) {
            auto &o = *qobject_cast<TfmOptions *>(d);
            o.cbSearchEdit->setCurrentIndex(2);
            o.edDictName->setText(QStringLiteral("New"));
            close(o);
        });
        Find<QAction>(*w, "miOptions")->trigger();
        EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, 0);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Old"));
    }
    OnNextDialog([](QWidget *d) {
        auto &o = *qobject_cast<TfmOptions *>(d);
        o.cbSearchEdit->setCurrentIndex(2);
        // Return is sent to the Cancel button itself and must still accept the dialog, so the Tag
        // becomes 2.
        QTest::keyClick(o.bCancel, Qt::Key_Return);
    });
    Find<QAction>(*w, "miOptions")->trigger();
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, 2);
}

// The stored 9 reaches the Tag unchanged at startup, though the list has no such entry. The dialog
// shows it as index -1, and OK writes that -1 back as the Tag.
TEST_F(MainWindowTest, ATagOutsideTheListShowsNoChoiceAndStaysSwitchedOff)
{
    {
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Layouts]\nSearch Edit=9\n");
    }
    auto w = Start();
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, 9);
    OnNextDialog([](QWidget *d) {
        auto &o = *qobject_cast<TfmOptions *>(d);
        EXPECT_EQ(o.cbSearchEdit->currentIndex(), -1);
        o.bOK->click();
    });
    Find<QAction>(*w, "miOptions")->trigger();
    EXPECT_EQ(Find<platform::TLookupEdit>(*w, "edSearch")->Tag, -1);
}

} // namespace
} // namespace apptest
