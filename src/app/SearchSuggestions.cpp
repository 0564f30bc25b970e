/*
 * Decides after an edit in the search box whether to offer similar words, and carries out the
 * choice of one. A key press passes eventFilter before the box handles it, which records in
 * unsearched_ whether the box will search for the change. The box's textEdited signal then brings
 * the new text to edSearchTextEdited, which looks at the record the box's search has reached and
 * fills or closes the list. A pick by mouse or by Enter ends in Choose, which moves the data set
 * and the box together.
 */
#include "app/SearchSuggestions.h"

#include "app/DescriptionIndex.h"
#include "dataaccess/DataSet.h"
#include "widgets/AppEvents.h"
#include "widgets/LookupEdit.h"
#include "widgets/TableText.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QStringListModel>

#include <utility>

TSearchSuggestions::TSearchSuggestions(platform::TLookupEdit &edSearch, platform::TDataSet &taDict,
                                       TDescriptionIndex &index, QObject *parent)
    : QObject(parent), edSearch_(edSearch), taDict_(taDict), index_(index)
{
    setObjectName(QStringLiteral("edSearchSuggestions"));
    model_ = new QStringListModel(this);
    completer_ = new QCompleter(model_, this);
    // The list shows what it is given: the words are near the text, they do
    // not begin with it.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setMaxVisibleItems(kMaxSuggestions);
    // The completer is tied to the box by setWidget and not by QLineEdit's setCompleter, so the
    // list opens only where complete() is called here.
    completer_->setWidget(&edSearch);
    completer_->popup()->setObjectName(QStringLiteral("lbSuggestions"));
    // After the box's own search, which is connected first.
    connect(&edSearch, &QLineEdit::textEdited, this, &TSearchSuggestions::edSearchTextEdited);
    edSearch.installEventFilter(this);
    connect(completer_, qOverload<const QString &>(&QCompleter::activated), this,
            [this](const QString &word) { platform::TAppEvents::Guard([this, word] { Choose(word); }); });
}

QStringList TSearchSuggestions::Offered() const { return Shown() ? model_->stringList() : QStringList(); }

bool TSearchSuggestions::Shown() const { return completer_->popup()->isVisible(); }

void TSearchSuggestions::edSearchTextEdited(const QString &text)
{
    QStringList words;
    // Takes the flag and clears it, so it holds for one edit; a later change without a key press,
    // such as a paste from the menu, is not judged by an old key.
    const bool unsearched = std::exchange(unsearched_, false);
    if (!unsearched && !text.isEmpty() && !edSearch_.isReadOnly() && taDict_.Active() && !edSearch_.DroppedDown()) {
        bool found = false;
        platform::TAppEvents::Guard([&] {
            // Relies on the box's search having already moved the table. If "hel" has led to
            // "hello", nothing is offered; if "helo" leaves a record that does not begin with it,
            // the index is asked.
            found =
                !taDict_.IsEmpty() &&
                platform::FromTableText(taDict_.FieldByName("Word").AsString()).startsWith(text, Qt::CaseInsensitive);
        });
        if (!found)
            words = index_.Suggest(text, kMaxSuggestions);
    }
    model_->setStringList(words);
    if (words.isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    completer_->complete(edSearch_.rect());
    // No row starts out current, so Enter goes to the box until an arrow key has picked one.
    completer_->popup()->setCurrentIndex(QModelIndex());
}

// Moves to the word's record and shows the word in the box. A word that has no form in the table's
// text, or no record, leaves the box as it was.
void TSearchSuggestions::Choose(const QString &word)
{
    completer_->popup()->hide();
    const std::optional<std::string> key = platform::TryToTableText(word);
    if (!key)
        return;
    taDict_.CheckBrowseMode();
    if (!taDict_.Locate("Word", platform::TVariant(*key), platform::loNone))
        return;
    // setText does not emit textEdited, so this starts no new round of suggestions.
    edSearch_.setText(word);
    edSearch_.selectAll();
}

bool TSearchSuggestions::Unsearched(const QKeyEvent &key) const
{
    if (key.key() == Qt::Key_Backspace)
        return true;
    // Keys that print nothing, and keys typed with no selection, do not count as unsearched.
    if (key.text().isEmpty() || !key.text().at(0).isPrint() || !edSearch_.hasSelectedText())
        return false;
    // A key over the box's own completion (the current word, its rest
    // selected) is searched; over a selection the user made, not.
    bool ownCompletion = false;
    platform::TAppEvents::Guard([&] {
        ownCompletion = !taDict_.IsEmpty() && edSearch_.selectionEnd() == edSearch_.text().size() &&
                        edSearch_.text() == platform::FromTableText(taDict_.FieldByName("Word").AsString());
    });
    return !ownCompletion;
}

bool TSearchSuggestions::eventFilter(QObject *watched, QEvent *event)
{
    // Where the list cannot take the keyboard for itself, the box hands it
    // the keys that move in it and choose from it.
    if (watched != &edSearch_ || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (!Shown()) {
        // Has to be settled before the box handles the key, as the handling changes the text and
        // selection looked at here.
        unsearched_ = Unsearched(*key);
        return QObject::eventFilter(watched, event);
    }
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
        QCoreApplication::sendEvent(completer_->popup(), event);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QModelIndex current = completer_->popup()->currentIndex();
        // With no row picked, Enter is left to the box.
        if (!current.isValid())
            return false;
        const QString word = current.data().toString();
        platform::TAppEvents::Guard([this, word] { Choose(word); });
        return true;
    }
    case Qt::Key_Escape:
        completer_->popup()->hide();
        // Taken here, so Esc closes the list and does nothing else.
        return true;
    default:
        unsearched_ = Unsearched(*key);
        return QObject::eventFilter(watched, event);
    }
}
