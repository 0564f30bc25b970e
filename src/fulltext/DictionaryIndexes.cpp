/*
 * Keeps the search indexes derived from a dictionary table: one over the descriptions and a
 * near-word index made of two tables. Open must come before Rebuild, which reopens the tables
 * under the database name Open stored. Single edits go through SaveWord and DeleteWord, a full
 * remake through Rebuild. Commit then records a stamp, which StampOf makes from the dictionary's
 * change counters, and Current compares stamps to tell whether the indexes still match.
 */
#include "fulltext/DictionaryIndexes.h"

#include "engine/DataCursor.h"
#include "engine/DataTable.h"

#include <algorithm>
#include <cstdint>

namespace fulltext {

namespace {

// Cuts from the last dot on, so Words.DAT becomes Words and its tables WordsText.DAT,
// WordsNear.DAT and WordsHead.DAT.
std::string BaseName(const std::string &tableName)
{
    std::string base = tableName;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return base;
}

// Compares the leading columns as unsigned bytes, so byte 0xE9 sorts after z whatever the sign of
// char. Equal keys return false, as std::sort requires; each row needs at least that many columns.
bool KeyOrder(const TIndexRow &a, const TIndexRow &b, size_t fields)
{
    for (size_t i = 0; i < fields; ++i) {
        const int c = std::lexicographical_compare(a[i].begin(), a[i].end(), b[i].begin(), b[i].end(),
                                                   [](char x, char y) { return uint8_t(x) < uint8_t(y); })
                          ? -1
                          : (a[i] == b[i] ? 0 : 1);
        if (c != 0)
            return c < 0;
    }
    return false;
}

constexpr size_t kRowsPerFlush = 16384;

// Rows in key order make the cheapest inserts for the B-tree. tick is
// called every so many rows; false stops.
bool InsertSorted(TIndexTable &table, std::vector<TIndexRow> &rows, size_t keyFields,
                  const std::function<bool(size_t)> &tick)
{
    std::sort(rows.begin(), rows.end(),
              [keyFields](const TIndexRow &a, const TIndexRow &b) { return KeyOrder(a, b, keyFields); });
    // tick runs after 1024, 2048 and so on, Flush after 16384, 32768 and so on. Rows after the
    // last full batch are left for Commit to flush.
    for (size_t i = 0; i < rows.size(); ++i) {
        table.Insert(rows[i]);
        if (i % 1024 == 1023 && !tick(i + 1))
            return false;
        // Written out as it goes: held back whole, a large index would wait
        // in memory for one flush of everything.
        if (i % kRowsPerFlush == kRowsPerFlush - 1)
            table.Flush();
    }
    return true;
}

} // namespace

TDictionaryIndexes::TDictionaryIndexes(const std::string &dictTableName)
    : text_(TextTableName(dictTableName)), near_(NearTableName(dictTableName), HeadTableName(dictTableName))
{}

std::string TDictionaryIndexes::TextTableName(const std::string &dictTableName)
{
    return BaseName(dictTableName) + "Text.DAT";
}

std::string TDictionaryIndexes::NearTableName(const std::string &dictTableName)
{
    return BaseName(dictTableName) + "Near.DAT";
}

std::string TDictionaryIndexes::HeadTableName(const std::string &dictTableName)
{
    return BaseName(dictTableName) + "Head.DAT";
}

std::string TDictionaryIndexes::StampOf(tabula::TDataCursor &dict)
{
    tabula::TDataTable &t = *dict.Table();
    // The dots keep the counters apart: 1 and 23 give 1.23, while 12 and 3 give 12.3. An open blob
    // file adds a third part.
    std::string stamp = std::to_string(uint32_t(t.DataFile().Header().ChangeCounter())) + '.' +
                        std::to_string(uint32_t(t.IndexFile().Header().ChangeCounter()));
    if (t.HasBlobFields() && t.BlobFile().IsOpen())
        stamp += '.' + std::to_string(uint32_t(t.BlobFile().Header().ChangeCounter()));
    return stamp;
}

bool TDictionaryIndexes::Exist(const std::string &databaseName)
{
    return text_.Table().Exists(databaseName) && near_.Table().Exists(databaseName) &&
           near_.Heads().Exists(databaseName);
}

void TDictionaryIndexes::Open(const std::string &databaseName, tabula::TDataDirectory &directory)
{
    databaseName_ = databaseName;
    for (TIndexTable *table : {&text_.Table(), &near_.Table(), &near_.Heads()}) {
        try {
            table->Open(databaseName);
        } catch (const std::exception &) {
            // An index holds nothing that cannot be made again from the
            // dictionary; a damaged one is replaced (and is stale).
            table->Drop(directory);
            table->Open(databaseName);
        }
    }
}

void TDictionaryIndexes::Close()
{
    text_.Table().Close();
    near_.Table().Close();
    near_.Heads().Close();
}

bool TDictionaryIndexes::IsOpen() { return text_.Table().IsOpen() && near_.Table().IsOpen() && near_.Heads().IsOpen(); }

bool TDictionaryIndexes::Current(const std::string &stamp)
{
    // An empty stamp never matches, not even indexes whose own stamp is empty.
    return !stamp.empty() && text_.Stamp() == stamp && near_.Stamp() == stamp;
}

void TDictionaryIndexes::SaveWord(const std::string &oldWord, std::u16string_view oldText, const std::string &word,
                                  std::u16string_view text)
{
    // A rename removes the old word's keys first. The new word has no earlier text of its own, so
    // SetWord is then given an empty one.
    if (!oldWord.empty() && oldWord != word) {
        DeleteWord(oldWord, oldText);
        oldText = {};
    }
    text_.SetWord(word, oldText, text);
    near_.AddWord(word);
}

void TDictionaryIndexes::DeleteWord(const std::string &word, std::u16string_view text)
{
    text_.RemoveWord(word, text);
    near_.RemoveWord(word);
}

void TDictionaryIndexes::Commit(const std::string &stamp)
{
    // If the run ends before the last flush, the description index lacks the new stamp on disk,
    // and Current, which needs both, refuses the set.
    text_.SetStamp(stamp);
    near_.SetStamp(stamp);
    // The stamps go to the disk after the keys they vouch for: the keys
    // table first, then the head table (its stamp covers both), then the
    // description index.
    near_.Table().Flush();
    near_.Heads().Flush();
    text_.Table().Flush();
}

void TDictionaryIndexes::Flush()
{
    near_.Table().Flush();
    near_.Heads().Flush();
    text_.Table().Flush();
}

// Gathers the rows of all words in memory, then replaces the tables and fills them in key order.
// Returns false as soon as progress does: during reading the old tables are still untouched, later
// they are left partly filled and without the new stamp.
bool TDictionaryIndexes::Rebuild(tabula::TDataDirectory &directory, const TWordSource &words, int total,
                                 const std::string &stamp, const TRebuildProgress &progress)
{
    // The progress runs over three steps of equal weight: reading the
    // words, writing the description index, writing the near-word index.
    const int64_t steps = int64_t(std::max(total, 1)) * 3;
    // Scales to thousandths: with total 200, steps is 600 and step 100 reports 166. An empty
    // progress function never cancels.
    auto report = [&](int64_t step) { return !progress || progress(int(step * 1000 / steps), 1000); };
    std::vector<TIndexRow> textRows, headRows, nearRows;
    std::string word;
    std::u16string text;
    int done = 0;
    while (words(word, text)) {
        for (TIndexRow &row : text_.RowsOf(word, text))
            textRows.push_back(std::move(row));
        TIndexRow head = TNearIndex::HeadRowOf(word);
        if (!word.empty() && !head[0].empty())
            headRows.push_back(std::move(head));
        ++done;
        // The cap keeps this step inside its third when the source yields more words than total.
        if (done % 256 == 0 && !report(std::min(done, total)))
            return false;
    }
    for (TIndexTable *table : {&text_.Table(), &near_.Table(), &near_.Heads()}) {
        table->Drop(directory);
        table->Open(databaseName_);
    }
    const int64_t third = steps / 3;
    auto within = [&](int64_t from, size_t count) {
        return [&report, from, count, third](size_t i) { return report(from + int64_t(i) * third / int64_t(count)); };
    };
    if (!InsertSorted(text_.Table(), textRows, 2, within(third, std::max<size_t>(textRows.size(), 1))))
        return false; // no stamp: still stale
    textRows = {};
    // Tripling the count gives the heads a third of the last step; the near keys below take the
    // rest. With total 300 the heads run from 600 to 700 and the keys from 700 to 900. The sort
    // done here also puts equal heads side by side, which the loop below relies on.
    if (!InsertSorted(near_.Heads(), headRows, 2, within(2 * third, std::max<size_t>(headRows.size(), 1) * 3)))
        return false;
    // Sorted by head: each head's keys once.
    for (size_t i = 0; i < headRows.size(); ++i)
        if (i == 0 || headRows[i][0] != headRows[i - 1][0])
            for (TIndexRow &row : TNearIndex::VariantRowsOf(headRows[i][0]))
                nearRows.push_back(std::move(row));
    headRows = {};
    if (!InsertSorted(near_.Table(), nearRows, 2,
                      within(2 * third + third / 3, std::max<size_t>(nearRows.size(), 1) * 3 / 2)))
        return false;
    Commit(stamp);
    // The indexes are already committed, so a false from progress is ignored here.
    report(steps);
    return true;
}

} // namespace fulltext
