#pragma once
// The words of the descriptions: which dictionary words' descriptions hold
// which word stems, and where. One record per stem and word:
//
//   Stem    string 30  the stem, folded, UTF-8 (cut on a whole character)
//   Word    string 50  the dictionary word, as the dictionary stores it
//   Places  string 30  where the stem stands: "paragraph.position" pairs,
//                      0-based, separated by spaces, the first ones that fit
//
//   primary unique index   Stem;Word   (a stem's words in the list's order)
//
// A word's records are found again from the text they were made of, so a
// change names the description as it was (the index matches the dictionary
// whenever its stamp does). One more record, Stem = Word = "\x01", holds in
// Places the stamp of the dictionary the index was last brought up to date
// with.
//
// A query's words must all be found in a description (as stems: "книги"
// finds "книга"); the last one, while it is still being typed, also as the
// beginning of a word. Results come best first: all words in one paragraph
// before scattered ones, words in the typed order before others, then the
// list's order.

#include "fulltext/IndexTable.h"
#include "fulltext/WordStemmer.h"

#include <string>
#include <string_view>
#include <vector>

namespace fulltext {

struct TTextHit {
    std::string Word;
    bool OneParagraph = false;
    bool InOrder = false;
};

class TTextIndex {
public:
    // tableName: "DictText.DAT".
    explicit TTextIndex(const std::string &tableName);

    TIndexTable &Table() { return table_; }

    // Replaces what the index holds of word (made from oldText) by the
    // words of text.
    void SetWord(const std::string &word, std::u16string_view oldText, std::u16string_view text);
    void RemoveWord(const std::string &word, std::u16string_view text);
    // The rows SetWord would write for the word, for a bulk rebuild.
    std::vector<TIndexRow> RowsOf(const std::string &word, std::u16string_view text);

    // At most limit hits, best first.
    std::vector<TTextHit> Search(std::u16string_view query, size_t limit);

    std::string Stamp();
    void SetStamp(const std::string &stamp);

    static constexpr int kStemSize = 30;
    static constexpr int kPlacesSize = 30;
    // A term whose words are more than this is looked up word by word for
    // the candidates of the rarer terms (the beginning of a word is read no
    // further than this); alone it gives the first this many.
    static constexpr int kScanLimit = 20000;

private:
    std::string StemOf(std::string_view folded);

    TIndexTable table_;
    TWordStemmer stemmer_;
};

} // namespace fulltext
