#pragma once
// The dictionary's search indexes as the window keeps them: opened beside
// Dict.DAT at start (a stale or missing one is rebuilt under a progress
// window), brought up to date after every save and delete of a word, once
// the word itself is on the disk, and asked by the description search and
// the search box's suggestions.
//
// Keeping them current is never allowed to fail a save: an index that
// cannot follow is closed without its new stamp, so the next start finds it
// stale and builds it again. Nor is a write the indexes did not see ever
// covered by a later stamp: each change must start from the stamp the
// indexes matched.

#include "fulltext/DictionaryIndexes.h"

#include <QString>
#include <QStringList>

#include <string>

class QWidget;

namespace tabula {
class TTabulaDatabase;
class TTabulaTable;
} // namespace tabula

// The plain text of a stored description (RTF, or plain windows-1251 text).
QString DescriptionPlainText(const std::string &stored);

class TDescriptionIndex {
public:
    TDescriptionIndex(tabula::TTabulaDatabase &database, tabula::TTabulaTable &dict);

    // Opens the indexes and rebuilds them when they do not match the
    // dictionary; parent owns the progress window (none without a parent).
    // Needs a QGuiApplication (the rich text is read). Failures leave the
    // feature off (Ready false), never the window.
    void Open(QWidget *parent);
    bool Ready();
    // Whether the indexes match the dictionary as it is on the disk now.
    bool Current();
    // Rebuilds when not current (after an import, which writes on its own).
    void Refresh(QWidget *parent);
    bool Rebuild(QWidget *parent);

    // The dictionary's current record was posted (and flushed); oldWord is
    // what it was called before the edit (empty for a new word) and
    // oldDescription what its description was then (stored form).
    void WordSaved(const std::string &oldWord, const std::string &oldDescription);
    // description: the deleted word's, as it was stored.
    void WordDeleted(const std::string &word, const std::string &description);

    // Before a save or delete of a word reaches the dictionary: a write
    // since the last one the indexes followed (another path, like the
    // import, which writes its words on its own) shows here, and the
    // indexes then stay stale until they are rebuilt.
    void BeforeChange();

    // Dictionary words, best first.
    QStringList Search(const QString &text, int limit);
    QStringList Suggest(const QString &text, int limit);

    // How many times a rebuild ran (the start's and the import's).
    int Rebuilds() const { return rebuilds_; }

private:
    std::string Stamp();
    // Runs a change; on failure the indexes are closed and stay stale.
    template <class F>
    void Change(F &&change);

    tabula::TTabulaDatabase &database_;
    tabula::TTabulaTable &dict_;
    fulltext::TDictionaryIndexes indexes_;
    int rebuilds_ = 0;
    // The dictionary's stamp the indexes were last made to match, and the
    // stamp before the change under way.
    std::string matched_;
    std::string before_;
};
