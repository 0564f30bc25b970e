#pragma once
// The replace command behind Ctrl+Space (miComlete): the abbreviation selected
// in the description editor becomes its long form from the auto-replace pairs.

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QTextEdit;

namespace platform {
class TDataSet;
}

// Room of the abbreviation field ACShort; a longer selection is looked up by
// its first characters, as the key field would cut it.
inline constexpr int kAbbreviationLength = 30;

// The long form stored for an abbreviation (letter case must match), or
// nothing when there is no such pair.
using TAutoReplaceLookup = std::function<std::optional<QString>(const QString &abbreviation)>;

// Replaces the editor's selection by its long form and returns true. Does
// nothing (false) when the editor is read-only, nothing is selected, or the
// lookup finds no pair. The long form goes in as plain text in the formatting
// of the selection's first character, as one undo step.
bool AutoReplaceSelection(QTextEdit &editor, const TAutoReplaceLookup &lookup);

// A lookup over the auto-replace table taAutoComlete. findByKey seeks the pair
// whose ACShort equals the given windows-1251 text on the table's primary
// index (FindByKey with the one value) and says whether it is now current; the
// long form is then read from ACLong. An abbreviation the code page cannot
// hold has no pair. Errors of findByKey (leaving edit state) pass to the caller.
TAutoReplaceLookup AutoCompleteTableLookup(platform::TDataSet &taAutoComlete,
                                           std::function<bool(const std::string &abbreviation)> findByKey);
