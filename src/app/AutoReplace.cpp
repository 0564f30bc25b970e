/*
 * Turns the abbreviation selected in a text editor into its long form and binds this to a window
 * action, next to one that opens the dialog of pairs. A trigger builds a lookup over the data
 * source's dataset; the lookup converts the text to the table's code page, moves the dataset to
 * the pair and reads the long form from that record. Only then is the editor put into edit state
 * and the selection overwritten. A successful lookup therefore leaves the dataset on the pair it
 * found.
 */
#include "app/AutoReplace.h"

#include <QAction>
#include <QEvent>
#include <QTextCursor>
#include <QTextEdit>

#include "app/AutoComplete.h"
#include "app/Translation.h"

#include "dataset/TabulaTable.h"
#include "dataaccess/DataSet.h"
#include "widgets/AppEvents.h"
#include "widgets/DBRichEdit.h"
#include "widgets/TableText.h"

using platform::TAppEvents;

bool AutoReplaceSelection(QTextEdit &editor, const TAutoReplaceLookup &lookup, const std::function<bool()> &beginEdit)
{
    if (editor.isReadOnly())
        return false;
    QTextCursor cursor = editor.textCursor();
    if (!cursor.hasSelection())
        return false;
    const QString selected = cursor.selectedText();
    if (selected.isEmpty())
        return false;

    // Only the key is cut: of a 35-character selection the first 30 are looked up, yet all 35 are
    // replaced. The lookup runs before beginEdit so that a selection without a pair starts no
    // edit.
    const std::optional<QString> longForm = lookup(selected.left(kAbbreviationLength));
    if (!longForm)
        return false;
    if (beginEdit) {
        // Starting the edit may show the record again, which puts a fresh
        // document into the editor: find the same selection in it.
        const int anchor = cursor.anchor(), position = cursor.position();
        if (!beginEdit())
            return false;
        cursor = QTextCursor(editor.document());
        // characterCount includes the final paragraph separator, so the last valid position is one
        // less: "abc" counts 4 and ends at 3.
        const int end = cursor.document()->characterCount() - 1;
        if (anchor > end || position > end)
            return false;
        // Anchor first, then position with KeepAnchor, rebuilds the selection in the direction it
        // was made.
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        // The same offsets may cover other text in the new document; that text must not be
        // overwritten.
        if (cursor.selectedText() != selected)
            return false;
    }

    // The format a character carries is the one the cursor reports just after
    // it, so step onto the first selected character to read it.
    QTextCursor first(editor.document());
    first.setPosition(cursor.selectionStart());
    first.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat format = first.charFormat();

    cursor.beginEditBlock();
    cursor.insertText(*longForm, format);
    cursor.endEditBlock();
    // The cursor is a copy, so the editor has to be given it back; its caret then stands after the
    // long form with nothing selected.
    editor.setTextCursor(cursor);
    return true;
}

bool AutoReplaceSelection(platform::TDBRichEdit &dreDescription, const TAutoReplaceLookup &lookup)
{
    // The third argument picks the general overload; with two arguments this function would call
    // itself.
    return AutoReplaceSelection(dreDescription, lookup, [&dreDescription] { return dreDescription.EnsureEditing(); });
}

TAutoReplaceLookup AutoCompleteTableLookup(platform::TDataSet &taAutoComlete)
{
    return AutoCompleteTableLookup(taAutoComlete, [&taAutoComlete](const std::string &abbreviation) {
        if (auto *table = dynamic_cast<tabula::TTabulaTable *>(&taAutoComlete))
            return table->FindByKey({platform::TVariant(abbreviation)});
        return taAutoComlete.Locate("ACShort", platform::TVariant(abbreviation), platform::loNone);
    });
}

TAutoReplaceLookup AutoCompleteTableLookup(platform::TDataSet &taAutoComlete,
                                           std::function<bool(const std::string &abbreviation)> findByKey)
{
    // The dataset is captured by reference and must outlive the lookup.
    return [&taAutoComlete, findByKey = std::move(findByKey)](const QString &abbreviation) -> std::optional<QString> {
        const std::optional<std::string> key = platform::TryToTableText(abbreviation);
        if (!key || key->empty())
            return std::nullopt;
        if (!findByKey(*key))
            return std::nullopt;
        // Reads whatever record is current, so findByKey must have left the dataset on the pair
        // when it answered true.
        return platform::FromTableText(taAutoComlete.FieldByName("ACLong").AsString());
    };
}

TAutoReplaceCommands::TAutoReplaceCommands(QWidget &window, platform::TDataSource &dsAutoComplete,
                                           platform::TRowReader pairs, platform::TDBRichEdit &dreDescription,
                                           const QIcon &autoCompleteIcon)
    : QObject(&window), acAutoComplete(new QAction(autoCompleteIcon, QString(), this)), miComlete(new QAction(this)),
      window_(window)
{
    acAutoComplete->setObjectName(QStringLiteral("acAutoComplete"));
    miComlete->setObjectName(QStringLiteral("miComlete"));
    miComlete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
    window.addAction(miComlete);
    // The data source, and below it the description editor, are held by reference: both must live
    // as long as these actions can fire.
    connect(acAutoComplete, &QAction::triggered, this, [this, &dsAutoComplete, pairs = std::move(pairs)] {
        TAppEvents::Guard([&] { ShowAutoComplete(dsAutoComplete, pairs, &window_); });
    });
    connect(miComlete, &QAction::triggered, this, [&dsAutoComplete, &dreDescription] {
        TAppEvents::Guard([&] {
            // The dataset is fetched at each trigger, so a data source without one makes the
            // command do nothing.
            if (platform::TDataSet *table = dsAutoComplete.DataSet())
                AutoReplaceSelection(dreDescription, AutoCompleteTableLookup(*table));
        });
    });
    window.installEventFilter(this);
    Retranslate();
}

bool TAutoReplaceCommands::eventFilter(QObject *watched, QEvent *event)
{
    // LanguageChange is sent to the window, not to this plain QObject, hence the filter. The event
    // is only observed and goes on to the window.
    if (watched == &window_ && event->type() == QEvent::LanguageChange)
        Retranslate();
    return QObject::eventFilter(watched, event);
}

void TAutoReplaceCommands::Retranslate()
{
    acAutoComplete->setText(Translate("Автозамена"));
    acAutoComplete->setToolTip(Translate("Автозамена выделенного текста"));
    miComlete->setText(Translate("Заменить"));
}
