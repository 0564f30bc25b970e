#pragma once
// The words close to a misspelt one, answered without reading every word:
// a deletion neighbourhood. Each dictionary word, letter case folded, is
// cut to its first kHeadLength letters (its head); the head with none, one
// or two of its letters deleted is a key to it. Two words within an edit
// distance of two (transpositions counting one) always share a key, so the
// query's own keys find every candidate; the real distance of each decides.
//
// Many words share a head, so the keys lead to heads and the heads to words,
// in two tables (windows-1251, as the dictionary stores its words):
//
//   <base>Near.DAT   Variant string 6  a head with up to two letters deleted
//                    Head    string 6
//                    primary unique index Variant;Head
//   <base>Head.DAT   Head    string 6
//                    Word    string 50  the dictionary word
//                    primary unique index Head;Word
//
// Blanks in heads and variants are kept as the byte 0x1F, which no word
// holds, so that no key loses a trailing blank to the string field. The
// record Head = "\x01" of the head table holds in Word the stamp of the
// dictionary the index was last brought up to date with. Empty variants are
// not kept: a word of one or two letters is only found from a query that
// shares a letter with it.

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
    // nearTableName: "DictNear.DAT", headTableName: "DictHead.DAT".
    TNearIndex(const std::string &nearTableName, const std::string &headTableName);

    TIndexTable &Table() { return near_; }
    TIndexTable &Heads() { return heads_; }

    // Words are windows-1251, as the dictionary stores them.
    void AddWord(const std::string &word);
    void RemoveWord(const std::string &word);
    // For a bulk rebuild: the head table's row of a word, and the key rows
    // of one head.
    static TIndexRow HeadRowOf(const std::string &word);
    static std::vector<TIndexRow> VariantRowsOf(const std::string &head);

    // The words within distance 2 of text, letter case aside, nearest
    // first, then alphabetically (letter case aside); at most limit.
    std::vector<TNearWord> Suggest(const std::string &text, size_t limit);

    std::string Stamp();
    void SetStamp(const std::string &stamp);

    static constexpr int kHeadLength = 6;
    static constexpr int kMaxDistance = 2;

    // windows-1251 text in lower case, as the search box compares it.
    static std::string Fold(const std::string &text);
    // The head of a folded word, as a string field keeps it.
    static std::string Head(const std::string &folded);
    // The keys of a folded word's head.
    static std::vector<std::string> Variants(const std::string &folded);

private:
    TIndexTable near_;
    TIndexTable heads_;
};

} // namespace fulltext
