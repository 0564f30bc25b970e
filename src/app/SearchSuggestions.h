#pragma once
// Suggestions for a misspelt word: when the text typed into the search box
// begins no word, a list drops down under the box with the closest words
// (within two edits, letter case aside, nearest first, at most
// kMaxSuggestions). Typing goes on in the box; Down, Up and Enter pick from
// the list, Esc closes it. A picked word becomes the current word and the
// box's text.

#include <QObject>
#include <QStringList>

class QCompleter;
class QKeyEvent;
class QStringListModel;
class TDescriptionIndex;

namespace platform {
class TDataSet;
class TLookupEdit;
} // namespace platform

class TSearchSuggestions : public QObject {
    Q_OBJECT
public:
    TSearchSuggestions(platform::TLookupEdit &edSearch, platform::TDataSet &taDict, TDescriptionIndex &index,
                       QObject *parent = nullptr);

    static constexpr int kMaxSuggestions = 10;

    // The words offered now; empty while the list is closed.
    QStringList Offered() const;
    bool Shown() const;

    // --- handlers (public so that tests drive them the way the user does)
    void edSearchTextEdited(const QString &text);
    void Choose(const QString &word);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    platform::TLookupEdit &edSearch_;
    platform::TDataSet &taDict_;
    TDescriptionIndex &index_;
    QCompleter *completer_;
    // The box does not search a change made by Backspace or by a key typed
    // over a selection the user made; nothing is offered for it either.
    bool Unsearched(const QKeyEvent &key) const;
    bool unsearched_ = false;
    QStringListModel *model_;
};
