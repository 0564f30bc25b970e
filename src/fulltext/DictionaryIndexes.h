#pragma once
// The two search indexes of one dictionary table, kept beside it: the words
// of the descriptions (<base>Text.DAT) and the near-word keys
// (<base>Near.DAT with <base>Head.DAT). Both remember the stamp of the
// dictionary they were
// brought up to date with: the change counters of its three files, which
// move with every write that reaches them. An index whose stamp is not the
// dictionary's is stale (a write it did not follow: another program, a
// crash between the two flushes) and is rebuilt whole.
//
// The descriptions come in as plain text: turning the stored rich text into
// text is the caller's business.

#include "fulltext/NearIndex.h"
#include "fulltext/TextIndex.h"

#include <functional>
#include <string>

namespace tabula {
class TDataCursor;
class TDataDirectory;
} // namespace tabula

namespace fulltext {

// What a rebuild reads: the next word and its description's text; false
// after the last one.
using TWordSource = std::function<bool(std::string &word, std::u16string &text)>;
// done of total (per mille of the whole rebuild); false stops the rebuild
// (the index stays stale).
using TRebuildProgress = std::function<bool(int done, int total)>;

class TDictionaryIndexes {
public:
    // dictTableName: "Dict.DAT".
    explicit TDictionaryIndexes(const std::string &dictTableName);

    static std::string TextTableName(const std::string &dictTableName);
    static std::string NearTableName(const std::string &dictTableName);
    static std::string HeadTableName(const std::string &dictTableName);
    // The stamp of the open table the cursor is on.
    static std::string StampOf(tabula::TDataCursor &dict);

    TTextIndex &Text() { return text_; }
    TNearIndex &Near() { return near_; }

    bool Exist(const std::string &databaseName);
    // Opens both, creating the missing ones (which are then stale). A table
    // that does not open (damaged) is removed and made anew.
    void Open(const std::string &databaseName, tabula::TDataDirectory &directory);
    void Close();
    bool IsOpen();

    bool Current(const std::string &stamp);

    // A word saved: oldWord is the word it was before (empty for a new
    // one) and oldText its description then; its description now reads
    // text.
    void SaveWord(const std::string &oldWord, std::u16string_view oldText, const std::string &word,
                  std::u16string_view text);
    // text: the word's description, as the index has it.
    void DeleteWord(const std::string &word, std::u16string_view text);
    // Records the stamp and puts both tables on the disk.
    void Commit(const std::string &stamp);
    // Puts the changes on the disk without a new stamp (the indexes stay
    // stale).
    void Flush();

    // Makes both tables anew from every word of the dictionary. total: the
    // number of words, for the progress. Returns false when stopped; the
    // tables are then stale.
    bool Rebuild(tabula::TDataDirectory &directory, const TWordSource &words, int total, const std::string &stamp,
                 const TRebuildProgress &progress = {});

private:
    std::string databaseName_;
    TTextIndex text_;
    TNearIndex near_;
};

} // namespace fulltext
