// The dialogs laid out so that every text shows whole, in both languages,
// with the default font: each label, button and list is at least as large as
// its size hint, lies inside its dialog, and no label runs under its control;
// every line of the About box's memo is inside its viewport.
#include "MainWindowFixture.h"

#include "app/About.h"
#include "app/Options.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>

namespace apptest {
namespace {

QString Describe(const QWidget *w, const QString &text)
{
    return w->metaObject()->className() + QStringLiteral(" \"") + text + u'"';
}

// What of dialog's texts does not show whole; empty when all do.
QStringList CutTexts(QWidget &dialog)
{
    if (dialog.layout())
        dialog.layout()->activate();
    QStringList cut;
    const QRect inside = dialog.rect();
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        QString text;
        if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            text = c->currentText();
        else
            continue;
        if (text.isEmpty() || !w->isVisibleTo(&dialog))
            continue;
        const QSize hint = w->sizeHint();
        if (hint.width() > w->width() || hint.height() > w->height())
            cut << Describe(w, text) + QStringLiteral(" needs %1x%2, has %3x%4")
                                           .arg(hint.width())
                                           .arg(hint.height())
                                           .arg(w->width())
                                           .arg(w->height());
        const QRect at(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        if (!inside.contains(at))
            cut << Describe(w, text) + QStringLiteral(" reaches outside the dialog");
        if (auto *l = qobject_cast<QLabel *>(w); l && l->buddy()) {
            const QRect buddy(l->buddy()->mapTo(&dialog, QPoint(0, 0)), l->buddy()->size());
            if (at.intersects(buddy))
                cut << Describe(w, text) + QStringLiteral(" runs under its control");
        }
    }
    for (QPlainTextEdit *memo : dialog.findChildren<QPlainTextEdit *>()) {
        const QFontMetrics metrics(memo->font());
        const int room = memo->viewport()->width() - 2 * int(memo->document()->documentMargin());
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
            QTextCursor end(b);
            end.movePosition(QTextCursor::EndOfBlock);
            if (metrics.horizontalAdvance(b.text()) > room ||
                memo->cursorRect(end).bottom() >= memo->viewport()->height())
                cut << Describe(memo, b.text()) + QStringLiteral(" is cut");
        }
    }
    return cut;
}

class DialogLayoutTest : public MainWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(DialogLayoutTest, TheAboutBoxShowsEveryTextWhole)
{
    SetLanguage(GetParam());
    TfmAbout box;
    box.show();
    EXPECT_EQ(CutTexts(box).join(u'\n').toStdString(), "");
    // Still where it was designed, and never smaller.
    EXPECT_EQ(box.lbName()->pos(), QPoint(8, 4));
    EXPECT_EQ(box.meContacts()->pos(), QPoint(8, 20));
    EXPECT_GE(box.width(), 251);
    EXPECT_GE(box.height(), 176);
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    // The other language's texts fit the box as it is re-laid out.
    SetLanguage(1 - GetParam());
    EXPECT_EQ(CutTexts(box).join(u'\n').toStdString(), "");
}

TEST_P(DialogLayoutTest, TheOptionsDialogShowsEveryTextWholeOnBothPages)
{
    WriteNativeLanguage();
    auto w = Start();
    SetLanguage(GetParam());
    auto *options = new TfmOptions(*w);
    options->show();
    for (int page = 0; page < options->pcOptions->count(); ++page) {
        options->pcOptions->setCurrentIndex(page);
        EXPECT_EQ(CutTexts(*options).join(u'\n').toStdString(), "") << "page " << page;
    }
    EXPECT_GE(options->width(), 265);
    EXPECT_GE(options->height(), 160);
    EXPECT_EQ(options->minimumSize(), options->maximumSize());
    options->close();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DialogLayoutTest, ::testing::Values(int(liNative), int(liEnglish)),
                         [](const auto &info) { return info.param == liNative ? "Russian" : "English"; });

} // namespace
} // namespace apptest
