// The About box: its texts in either language, its layout, and "OK".
#include "app/About.h"
#include "app/Translation.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks the About box's texts in both languages, its button and its closing through OK. The
// language and the dictionary file name are set through free functions and outlive a single box,
// so TearDown puts both back before the next test. The tests set the language around the box's
// construction to cover both the initial texts and a switch while it is shown.
class AboutTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetLanguage(liNative);
        SetDictionaryFileName({});
    }
};

TEST_F(AboutTest, ShowsNameVersionAndContactsInTheNativeLanguage)
{
    SetDictionaryFileName("/opt/vantor/Languages.mld");
    TfmAbout box;
    EXPECT_EQ(box.windowTitle(), "Прайс-лист");
    EXPECT_EQ(box.lbName()->text(), "Vantor Словарь 1.5");
    EXPECT_TRUE(box.lbName()->font().bold());
    // Where it sits and how it grows with its texts: DialogLayout_test.
    EXPECT_TRUE(box.meContacts()->isReadOnly());

    const QStringList lines = box.meContacts()->toPlainText().split('\n');
    // ASSERT rather than EXPECT, because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Developer:");
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(lines[2], "E-mail: ");
    EXPECT_TRUE(lines[3].contains('@'));
    EXPECT_TRUE(lines[4].startsWith("HTTP: ")) << lines[4].toStdString();

    EXPECT_EQ(box.bOK()->text(), "OK");
    // Lower bounds, so a button that grew with its font still passes.
    EXPECT_GE(box.bOK()->width(), 100);
    EXPECT_GE(box.bOK()->height(), 30);
    EXPECT_GE(box.bOK()->y(), 136);
    EXPECT_TRUE(box.bOK()->font().bold());
    EXPECT_EQ(box.bOK()->font().family(), "Arial");
    EXPECT_EQ(box.DictFileName(), "/opt/vantor/Languages.mld");
}

TEST_F(AboutTest, IsCreatedInTheCurrentLanguageAndFollowsASwitch)
{
    SetLanguage(liEnglish);
    TfmAbout box;
    EXPECT_EQ(box.windowTitle(), "Price-list");
    EXPECT_EQ(box.lbName()->text(), "Vantor Dictionery 1.5");
    EXPECT_EQ(box.bOK()->text(), "OK");
    // Taken in English and compared after the switch: the contacts must not change with the
    // language.
    const QString contacts = box.meContacts()->toPlainText();

    box.show();
    SetLanguage(liNative);
    EXPECT_EQ(box.windowTitle(), "Прайс-лист");
    EXPECT_EQ(box.lbName()->text(), "Vantor Словарь 1.5");
    EXPECT_EQ(box.meContacts()->toPlainText(), contacts);
}

TEST_F(AboutTest, OkClosesTheModalBox)
{
    bool sawBox = false;
    // Queued before ShowAbout blocks; the timer fires inside the modal box's event loop, the only
    // place the test can reach the box.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<TfmAbout *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Read before the click, which closes the box.
        sawBox = box->isVisible();
        box->bOK()->click();
    });
    QWidget owner;
    ShowAbout(&owner); // returns only when the box was closed
    EXPECT_TRUE(sawBox);
}

} // namespace
