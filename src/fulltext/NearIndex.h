#pragma once
// The words close to a misspelt one, answered without reading every word:
// a deletion neighbourhood. Each dictionary word, letter case folded, is
// cut to its first kHeadLength letters, and that head with none, one or two
// of its letters deleted is a key to the word. Two words within an edit
// distance of two (transpositions counting one) always share a key, so the
// query's own keys find every candidate; the real distance of each decides.
//
//   Variant  string 6   a head with up to two letters deleted (windows-1251)
//   Word     string 50  the dictionary word, as the dictionary stores it
//
//   primary unique index   Variant;Word
//
// The record Variant = "\x01" holds in Word the stamp of the dictionary the
// index was last brought up to date with. Empty variants are not kept: a
// word of one or two letters is only found from a query that shares one.

#include "fulltext/IndexTable.h"

#include <string>
#include <vector>

namespace fulltext {

struct TNearWord {
    std::string Word;
    int Distance = 0;
};

class TNearIndex {
public:
    // tableName: "DictNear.DAT".
    explicit TNearIndex(const std::string &tableName);

    TIndexTable &Table() { return table_; }

    // Words are windows-1251, as the dictionary stores them.
    void AddWord(const std::string &word);
    void RemoveWord(const std::string &word);
    std::vector<TIndexRow> RowsOf(const std::string &word) const;

    // The words within distance 2 of text, letter case aside, nearest
    // first, then in the list's order; at most limit.
    std::vector<TNearWord> Suggest(const std::string &text, size_t limit);

    std::string Stamp();
    void SetStamp(const std::string &stamp);

    static constexpr int kHeadLength = 6;
    static constexpr int kMaxDistance = 2;

    // windows-1251 text in lower case, as the search box compares it.
    static std::string Fold(const std::string &text);
    // The keys of a folded word.
    static std::vector<std::string> Variants(const std::string &folded);

private:
    TIndexTable table_;
};

} // namespace fulltext
