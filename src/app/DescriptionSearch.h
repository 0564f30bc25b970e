#pragma once
// Finding a word by what its description says: the panel paTextSearch under
// the search box, opened by acTextSearch (Ctrl+F, "Поиск в описаниях" in the
// Правка menu). As the user types into edTextSearch, lbTextResults lists the
// words whose descriptions hold every typed word, best first; choosing one
// (Enter, a click) makes it the current word. Esc closes the panel.
//
// The panel also owns the dictionary's search indexes and keeps them up to
// date: it follows taDict's saves and deletes after the window's own flush,
// and gives the search box its suggestions for a misspelt word.

#include <QFrame>

#include <memory>
#include <string>

class QAction;
class QLineEdit;
class QListWidget;
class TDescriptionIndex;
class TSearchSuggestions;
class TfmMain;

class TDescriptionSearch : public QFrame {
    Q_OBJECT
public:
    // Builds the panel into the form (hidden), adds the command to its
    // Правка menu, and opens the indexes, rebuilding stale ones.
    explicit TDescriptionSearch(TfmMain &form);
    ~TDescriptionSearch() override;

    QAction *acTextSearch;
    QLineEdit *edTextSearch;
    QListWidget *lbTextResults;
    // Null when the window's tables are not Tabula tables.
    TDescriptionIndex *Index() const { return index_.get(); }
    TSearchSuggestions *Suggestions() const { return suggestions_; }

    // At most this many words are listed.
    static constexpr int kMaxResults = 100;

    // --- handlers (public so that tests drive them the way the user does)
    void acTextSearchExecute();
    void edTextSearchChange();
    // Makes the listed word current.
    void ChooseResult(int row);
    // After an import or anything else that wrote past the indexes.
    void RefreshIndex();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FollowDictionary();

    TfmMain &form_;
    std::unique_ptr<TDescriptionIndex> index_;
    TSearchSuggestions *suggestions_ = nullptr;
    // The word and its stored description as they were before the edit, or
    // the delete: the index finds the word's entries again from them.
    std::string editedWord_, editedDescription_;
    std::string deletedWord_, deletedDescription_;
};
