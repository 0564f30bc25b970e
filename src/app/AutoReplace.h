#pragma once
// The replace command behind Ctrl+Space (miComlete): the abbreviation selected
// in the description editor becomes its long form from the auto-replace pairs.

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "widgets/DBGrid.h"

class QAction;
class QTextEdit;
class QWidget;

namespace platform {
class TDataSet;
class TDataSource;
class TDBRichEdit;
} // namespace platform

// Room of the abbreviation field ACShort; a longer selection is looked up by
// its first characters, as the key field would cut it.
inline constexpr int kAbbreviationLength = 30;

// The long form stored for an abbreviation (letter case must match), or
// nothing when there is no such pair.
using TAutoReplaceLookup = std::function<std::optional<QString>(const QString &abbreviation)>;

// Replaces the editor's selection by its long form and returns true. Does
// nothing (false) when the editor is read-only, nothing is selected, the
// lookup finds no pair, or beginEdit (when given; called only once a pair was
// found) answers false. The long form goes in as plain text in the formatting
// of the selection's first character, as one undo step.
bool AutoReplaceSelection(QTextEdit &editor, const TAutoReplaceLookup &lookup,
                          const std::function<bool()> &beginEdit = {});

// The same for the description editor: the replacement is an edit of the
// word like typing, so the dictionary is put into edit state first (when it
// cannot be, nothing changes).
bool AutoReplaceSelection(platform::TDBRichEdit &dreDescription, const TAutoReplaceLookup &lookup);

// A lookup over the auto-replace table taAutoComlete. findByKey seeks the pair
// whose ACShort equals the given windows-1251 text on the table's primary
// index (FindByKey with the one value) and says whether it is now current; the
// long form is then read from ACLong. An abbreviation the code page cannot
// hold has no pair. Errors of findByKey (leaving edit state) pass to the caller.
TAutoReplaceLookup AutoCompleteTableLookup(platform::TDataSet &taAutoComlete,
                                           std::function<bool(const std::string &abbreviation)> findByKey);

// The same with the table's own key search: FindByKey when taAutoComlete is a
// table component, otherwise a case-sensitive Locate on ACShort.
TAutoReplaceLookup AutoCompleteTableLookup(platform::TDataSet &taAutoComlete);

// The main window's two auto-replace commands, in the current language:
// - acAutoComplete ("Автозамена", hint "Автозамена выделенного текста", the
//   tool bar image 29): opens the auto-replace dialog over dsAutoComplete;
// - miComlete ("Заменить", Ctrl+Space): replaces the description editor's
//   selection. It belongs to the window, not to a menu, so it is never shown
//   and its shortcut works wherever the focus is in the window.
// Both run through the application's exception handler.
class TAutoReplaceCommands : public QObject {
    Q_OBJECT
public:
    // pairs reads the dialog's rows (TfmAutoComplete).
    TAutoReplaceCommands(QWidget &window, platform::TDataSource &dsAutoComplete, platform::TRowReader pairs,
                         platform::TDBRichEdit &dreDescription, const QIcon &autoCompleteIcon = {});

    QAction *acAutoComplete;
    QAction *miComlete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Retranslate();
    QWidget &window_;
};
