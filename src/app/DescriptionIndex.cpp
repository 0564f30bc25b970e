/*
 * Keeps the search indexes over the dictionary's words and descriptions in step with its table and
 * answers searches from them. A stamp taken from the table tells whether the indexes match it:
 * matched_ holds the stamp they were last known to agree with and is empty when they do not.
 * BeforeChange must run before a word is written, and WordSaved or WordDeleted after it. A failure
 * while opening, rebuilding or updating closes the indexes; searches then return nothing until
 * Refresh opens them again.
 */
#include "app/DescriptionIndex.h"

#include "app/RtfReader.h"
#include "app/Translation.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaTable.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTextDocument>

#include <memory>

QString DescriptionPlainText(const std::string &stored)
{
    if (stored.empty())
        return {};
    const QByteArray bytes = QByteArray::fromStdString(stored);
    // RTF is recognised by its opening bytes. If the reader rejects it, the stored bytes are
    // indexed as ordinary table text.
    if (bytes.startsWith("{\\rtf")) {
        QTextDocument doc;
        if (TRtfReader::Read(bytes, doc))
            return doc.toPlainText();
    }
    return platform::FromTableText(stored);
}

TDescriptionIndex::TDescriptionIndex(tabula::TTabulaDatabase &database, tabula::TTabulaTable &dict)
    : database_(database), dict_(dict), indexes_(dict.TableName())
{}

std::string TDescriptionIndex::Stamp()
{
    return dict_.Handle() ? fulltext::TDictionaryIndexes::StampOf(*dict_.Handle()) : std::string();
}

bool TDescriptionIndex::Ready() { return indexes_.IsOpen(); }

bool TDescriptionIndex::Current() { return Ready() && indexes_.Current(Stamp()); }

void TDescriptionIndex::Open(QWidget *parent) { Refresh(parent); }

void TDescriptionIndex::Refresh(QWidget *parent)
{
    if (!dict_.Active() || !database_.Handle())
        return;
    try {
        if (!Ready())
            indexes_.Open(database_.DatabaseName(), *database_.Handle());
        if (indexes_.Current(Stamp()))
            matched_ = Stamp();
        else
            Rebuild(parent);
    } catch (const std::exception &) {
        indexes_.Close();
    }
}

bool TDescriptionIndex::Rebuild(QWidget *parent)
{
    ++rebuilds_;
    dict_.CheckBrowseMode();
    const int total = dict_.RecordCount();
    // Without a window to show it over (a batch run) there is no progress.
    std::unique_ptr<QProgressDialog> progress;
    if (parent) {
        progress =
            std::make_unique<QProgressDialog>(Translate("Подготовка поиска по описаниям…"), QString(), 0, 1000, parent);
        progress->setWindowTitle(Translate("Vantor Словарь"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(500);
        progress->setCancelButton(nullptr);
    }

    // The scan moves the dataset through the whole table. The guard below returns it to this
    // record and enables the controls again on every way out, including a false result or an
    // exception. Its catch keeps a failed return from throwing out of a destructor.
    const platform::TBookmark here = dict_.Bookmark();
    dict_.DisableControls();
    struct TRestore {
        tabula::TTabulaTable &dict;
        const platform::TBookmark &here;
        ~TRestore()
        {
            try {
                if (!here.empty() && dict.BookmarkValid(here))
                    dict.GotoBookmark(here);
            } catch (const std::exception &) {
            }
            dict.EnableControls();
        }
    } restore{dict_, here};

    platform::TField &word = dict_.FieldByName("Word");
    platform::TField &description = dict_.FieldByName("Description");
    dict_.First();
    // Hands over one row per call: reads the current record, then steps on, and answers false at
    // the end. Both field references follow the current record.
    auto next = [&](std::string &w, std::u16string &text) {
        if (dict_.Eof())
            return false;
        w = word.AsString();
        const QString plain = DescriptionPlainText(description.AsString());
        text.assign(reinterpret_cast<const char16_t *>(plain.utf16()), size_t(plain.size()));
        dict_.Next();
        return true;
    };
    // The first call replaces the provisional maximum of 1000 by the real one. The answer is
    // always true, so a rebuild is never cancelled from here.
    auto tick = [&](int done, int of) {
        if (progress) {
            progress->setMaximum(of);
            progress->setValue(done);
        }
        return true;
    };
    const std::string stamp = Stamp();
    // Cleared before the work starts: should the rebuild fail or throw, later changes cannot mark
    // half-built indexes as current.
    matched_.clear();
    if (!indexes_.Rebuild(*database_.Handle(), next, total, stamp, tick))
        return false;
    matched_ = stamp;
    return true;
}

void TDescriptionIndex::BeforeChange() { before_ = Stamp(); }

// Applies one change to the indexes after the table was written, then decides whether they may
// take the table's new stamp. With matched_ at S1 and before_ also S1, the new stamp S2 is
// committed. Had the table already been at S2 before the change, S2 differs from S1 and nothing is
// committed; matched_ stays empty, so later changes take the same branch until Refresh.
template <class F>
void TDescriptionIndex::Change(F &&change)
{
    if (!Ready())
        return;
    try {
        change();
        if (!matched_.empty() && before_ == matched_) {
            matched_ = Stamp();
            indexes_.Commit(matched_);
        } else {
            // Something wrote past the indexes before this change: they
            // follow it, but stay stale.
            matched_.clear();
            indexes_.Flush();
        }
    } catch (const std::exception &) {
        indexes_.Close();
    }
}

namespace {
// The view points into the string's own buffer, so callers keep the QString in a named variable
// for as long as the view is used.
std::u16string_view View(const QString &text)
{
    return std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}
} // namespace

void TDescriptionIndex::WordSaved(const std::string &oldWord, const std::string &oldDescription)
{
    Change([&] {
        // The new values come from the current record, so the dictionary must still stand on the
        // saved word; the old ones must be passed in.
        const std::string word = dict_.FieldByName("Word").AsString();
        const QString before = DescriptionPlainText(oldDescription);
        const QString now = DescriptionPlainText(dict_.FieldByName("Description").AsString());
        indexes_.SaveWord(oldWord, View(before), word, View(now));
    });
}

void TDescriptionIndex::WordDeleted(const std::string &word, const std::string &description)
{
    Change([&] {
        const QString text = DescriptionPlainText(description);
        indexes_.DeleteWord(word, View(text));
    });
}

QStringList TDescriptionIndex::Search(const QString &text, int limit)
{
    QStringList words;
    // The limit is tested before the cast to size_t, where -1 would become a huge number.
    if (!Ready() || limit <= 0)
        return words;
    try {
        const auto hits = indexes_.Text().Search(
            std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())), size_t(limit));
        for (const fulltext::TTextHit &hit : hits)
            words << platform::FromTableText(hit.Word);
    } catch (const std::exception &) {
    }
    return words;
}

QStringList TDescriptionIndex::Suggest(const QString &text, int limit)
{
    QStringList words;
    if (!Ready() || limit <= 0)
        return words;
    // A character the dictionary cannot hold is in none of its words.
    const auto bytes = platform::TryToTableText(text);
    if (!bytes)
        return words;
    try {
        for (const fulltext::TNearWord &near : indexes_.Near().Suggest(*bytes, size_t(limit)))
            words << platform::FromTableText(near.Word);
    } catch (const std::exception &) {
    }
    return words;
}
