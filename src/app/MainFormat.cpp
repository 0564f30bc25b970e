// The description's formatting commands and the window commands.
#include "app/Main.h"

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

// Shared last step of the character commands. The format holds just the properties set on it, and
// merging leaves the others alone, so making a mixed selection bold keeps its fonts and colours.
void TfmMain::MergeTargetFormat(const QTextCharFormat &format)
{
    if (!Editing())
        return;
    // With a selection the selection changes; without one, the text typed next.
    dreDescription->mergeCurrentCharFormat(format);
}

// The action's check mark is read as the wanted state: checked gives bold, unchecked gives normal
// weight. Italic and underline work the same way.
void TfmMain::acBoldExecute()
{
    if (!Editing())
        return;
    QTextCharFormat f;
    f.setFontWeight(acBold->isChecked() ? QFont::Bold : QFont::Normal);
    MergeTargetFormat(f);
}

void TfmMain::acItalicExecute()
{
    if (!Editing())
        return;
    QTextCharFormat f;
    f.setFontItalic(acItalic->isChecked());
    MergeTargetFormat(f);
}

void TfmMain::acUnderLineExecute()
{
    if (!Editing())
        return;
    QTextCharFormat f;
    f.setFontUnderline(acUnderLine->isChecked());
    MergeTargetFormat(f);
}

// The action's data picks the alignment: 1 is right, 2 is centre, and other values are left, as is
// data never set, for which toInt gives 0. AlignAbsolute keeps left and right literal in
// right-to-left text, where Qt would swap them.
void TfmMain::acAlignExecute(QAction *action)
{
    if (!Editing())
        return;
    action->setChecked(true);
    switch (action->data().toInt()) {
    case 1:
        dreDescription->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        break;
    case 2:
        dreDescription->setAlignment(Qt::AlignHCenter);
        break;
    default:
        dreDescription->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        break;
    }
}

void TfmMain::acMarkerExecute()
{
    if (!Editing())
        return;
    QTextCursor cursor = dreDescription->textCursor();
    // The edit block makes the whole change one undo step, however many paragraphs it touches.
    cursor.beginEditBlock();
    if (acMarker->isChecked()) {
        if (!cursor.currentList()) {
            QTextListFormat list;
            list.setStyle(QTextListFormat::ListDisc);
            list.setIndent(1);
            cursor.createList(list);
        }
    } else {
        // The end is inclusive: a selection that stops at the very start of a paragraph still
        // takes that paragraph's bullet away. With no selection, start and end are both the caret
        // and one paragraph is handled.
        const int end = cursor.selectionEnd();
        QTextBlock block = dreDescription->document()->findBlock(cursor.selectionStart());
        while (block.isValid() && block.position() <= end) {
            if (QTextList *list = block.textList()) {
                list->remove(block);
                QTextCursor at(block);
                // Read only after the remove: the earlier format still names the list, and setting
                // it again would put the paragraph back. Qt turns the list's indent into the
                // block's own on removal, so it is reset to 0.
                QTextBlockFormat format = block.blockFormat();
                format.setIndent(0);
                at.setBlockFormat(format);
            }
            block = block.next();
        }
    }
    cursor.endEditBlock();
}

void TfmMain::cbFontChange()
{
    QTextCharFormat f;
    f.setFontFamilies({cbFont->currentFont().family()});
    MergeTargetFormat(f);
    ReturnToText();
}

void TfmMain::seFontSizeChange()
{
    QTextCharFormat f;
    f.setFontPointSize(seFontSize->value());
    MergeTargetFormat(f);
}

void TfmMain::cbColorChange()
{
    const QColor color = cbColor->currentData().value<QColor>();
    if (!color.isValid())
        return;
    QTextCharFormat f;
    f.setForeground(color);
    MergeTargetFormat(f);
    ReturnToText();
}

void TfmMain::ReturnToText()
{
    // As in a word processor, the keys go back to the text after a choice in
    // a list, so the choice made with nothing selected meets the text typed
    // next at the caret (the caret stays where it was).
    if (Editing())
        dreDescription->setFocus(Qt::OtherFocusReason);
}

// Runs the other way from the commands: the toolbar is set from the format at the caret. Setting
// the widgets makes them signal changes, so syncingFormat_ stays true throughout to tell these
// from the user's own.
void TfmMain::dreDescriptionSelectionChange()
{
    const QTextCharFormat f = dreDescription->currentCharFormat();
    const QTextCursor cursor = dreDescription->textCursor();
    syncingFormat_ = true;
    acBold->setChecked(f.fontWeight() >= QFont::Bold);
    acItalic->setChecked(f.fontItalic());
    acUnderLine->setChecked(f.fontUnderline());
    acMarker->setChecked(cursor.currentList() != nullptr);
    const QStringList families = f.fontFamilies().toStringList();
    const QString family = families.isEmpty() ? dreDescription->document()->defaultFont().family() : families.first();
    cbFont->setCurrentFont(QFont(family));
    // Rounded to the nearest whole size below, 10.5 to 11. A format without a point size counts as
    // the document's default font.
    const double points =
        f.fontPointSize() > 0 ? f.fontPointSize() : dreDescription->document()->defaultFont().pointSizeF();
    seFontSize->setValue(std::clamp(int(points + 0.5), seFontSize->minimum(), seFontSize->maximum()));
    const Qt::Alignment align = cursor.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (align & Qt::AlignRight)
        acRightAlign->setChecked(true);
    else if (align & Qt::AlignHCenter)
        acCenterAlign->setChecked(true);
    else if (!(align & Qt::AlignJustify))
        acLeftAlign->setChecked(true);
    // Text without its own colour counts as black. A colour that is not in the list gives index
    // -1, which shows no choice.
    const QColor color = f.foreground().style() == Qt::NoBrush ? QColor(Qt::black) : f.foreground().color();
    cbColor->setCurrentIndex(cbColor->findData(color));
    syncingFormat_ = false;
}

void TfmMain::acStayOnTopExecute()
{
    // Read first, because changing a window flag hides the window in Qt; it is shown again only if
    // it was visible.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, miStayOnTop->isChecked());
    if (visible)
        show();
}

void TfmMain::acStandardSizeExecute()
{
    resize(width(), 300);
    resize(470, 300);
}

void TfmMain::acStandardPositionExecute()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame and not the content is centred, because move() sets the frame's corner.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}
