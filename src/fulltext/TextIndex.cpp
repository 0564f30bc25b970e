/*
 * Turns a description into one row per distinct stem, holding the places where the stem occurs,
 * and answers queries by intersecting such rows. Writing and removing both derive their rows
 * through RowsOf, so a removal needs the same text the rows were made from. Search makes a term of
 * each query word, starts with the term that has the fewest rows and narrows the candidate words
 * term by term; Rank then judges the places collected on the way. The dictionary's stamp lives in
 * the same table under a key of its own.
 */
#include "fulltext/TextIndex.h"

#include "fulltext/WordText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace fulltext {

namespace {

const std::string kStampKey = "\x01";

struct TPlace {
    int Paragraph = 0;
    int Position = 0;
};

// Reads "1.4 2.10" as paragraph 1, position 4 and paragraph 2, position 10. A blank closes a
// place, so the last one is added after the loop; any keeps repeated blanks from adding empty
// places.
std::vector<TPlace> ParsePlaces(const std::string &text)
{
    std::vector<TPlace> places;
    TPlace p;
    int *into = &p.Paragraph;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            *into = *into * 10 + (c - '0');
            any = true;
        } else if (c == '.') {
            into = &p.Position;
        } else if (c == ' ') {
            if (any)
                places.push_back(p);
            p = {};
            into = &p.Paragraph;
            any = false;
        }
    }
    if (any)
        places.push_back(p);
    return places;
}

// A term of the query: the stem ranges its words may be found in.
struct TTerm {
    std::vector<std::string> Exact;    // stems
    std::vector<std::string> Prefixes; // beginnings of stems
    // Rows in all these ranges together, counted before any is read.
    int Count = 0;
};

using TPostings = std::unordered_map<std::string, std::vector<TPlace>>;

// A prefix can bring several stems of one word, so the places of a word gather from several rows
// and are not in order afterwards.
void Append(TPostings &postings, const TIndexRow &row)
{
    std::vector<TPlace> places = ParsePlaces(row[2]);
    std::vector<TPlace> &into = postings[row[1]];
    into.insert(into.end(), places.begin(), places.end());
}

// Whether one paragraph holds every term, and whether it holds them in
// the typed order; places[i] are term i's places in one word.
void Rank(const std::vector<const std::vector<TPlace> *> &places, TTextHit &hit)
{
    // For each paragraph, one list of positions per term; a list left empty means the paragraph
    // lacks that term.
    std::map<int, std::vector<std::vector<int>>> byParagraph;
    for (size_t t = 0; t < places.size(); ++t)
        for (const TPlace &p : *places[t]) {
            auto &terms = byParagraph[p.Paragraph];
            terms.resize(places.size());
            terms[t].push_back(p.Position);
        }
    for (auto &[paragraph, terms] : byParagraph) {
        if (std::any_of(terms.begin(), terms.end(), [](const std::vector<int> &v) { return v.empty(); }))
            continue;
        hit.OneParagraph = true;
        int last = -1;
        bool ordered = true;
        for (std::vector<int> &positions : terms) {
            std::sort(positions.begin(), positions.end());
            // Takes the earliest position after the previous term's, which leaves the most room
            // for the terms to come. Positions {5} and {2, 8} give 5, then 8; {5} and {2} fail.
            // The strict comparison keeps a word typed twice from being matched by a single place.
            auto next = std::upper_bound(positions.begin(), positions.end(), last);
            if (next == positions.end()) {
                ordered = false;
                break;
            }
            last = *next;
        }
        if (ordered) {
            hit.InOrder = true;
            return;
        }
    }
}

} // namespace

TTextIndex::TTextIndex(const std::string &tableName)
    : table_({tableName, {{"Stem", kStemSize}, {"Word", 50}, {"Places", kPlacesSize}}, "Stem;Word", {}, {}})
{}

// Used for descriptions and queries alike, so both are cut to the field's size in the same way and
// still meet.
std::string TTextIndex::StemOf(std::string_view folded)
{
    return std::string(Utf8Head(stemmer_.Stem(folded), size_t(kStemSize)));
}

std::vector<TIndexRow> TTextIndex::RowsOf(const std::string &word, std::u16string_view text)
{
    std::map<std::string, std::string> places;
    for (const TTextWord &w : SplitWords(text)) {
        const std::string stem = StemOf(w.Text);
        if (stem.empty())
            continue;
        std::string &list = places[stem];
        std::string place = std::to_string(w.Paragraph) + '.' + std::to_string(w.Position);
        if (!list.empty())
            place.insert(place.begin(), ' ');
        // A place that does not fit is left out whole, never cut in the middle; the row itself
        // still leads to the word.
        if (list.size() + place.size() <= size_t(kPlacesSize))
            list += place;
    }
    std::vector<TIndexRow> rows;
    rows.reserve(places.size());
    for (auto &[stem, list] : places)
        rows.push_back({stem, word, list});
    return rows;
}

// oldText has to be the description as indexed. Rows of stems missing from it would stay behind,
// and one whose stem recurs in the new text would make Insert refuse the duplicate key.
void TTextIndex::SetWord(const std::string &word, std::u16string_view oldText, std::u16string_view text)
{
    RemoveWord(word, oldText);
    for (const TIndexRow &row : RowsOf(word, text))
        table_.Insert(row);
}

void TTextIndex::RemoveWord(const std::string &word, std::u16string_view text)
{
    for (const TIndexRow &row : RowsOf(word, text))
        table_.Remove(false, {{row[0], row[1]}, nullptr});
}

std::vector<TTextHit> TTextIndex::Search(std::u16string_view query, size_t limit)
{
    const std::vector<TTextWord> words = SplitWords(query);
    if (words.empty() || limit == 0)
        return {};
    // The last word is still being typed unless something follows it.
    const bool typing = !query.empty() && (u_isalnum(query.back()) || u_charType(query.back()) == U_NON_SPACING_MARK);

    std::vector<TTerm> terms;
    for (size_t i = 0; i < words.size(); ++i) {
        TTerm term;
        const std::string stem = StemOf(words[i].Text);
        const std::string head(Utf8Head(words[i].Text, size_t(kStemSize)));
        // One letter would begin too many words to be of use.
        const bool prefix = typing && i + 1 == words.size() && words[i].Text.size() > 1 &&
                            std::u16string_view(Utf8ToUtf16(head)).size() > 1;
        if (prefix)
            term.Prefixes.push_back(head);
        // If "running" has the stem "run", the prefix "running" misses that row, so the stem is
        // looked up as well. If the stem begins with the typed letters, the prefix range already
        // covers it, and a second lookup would count and read the rows twice.
        if (!prefix || stem.compare(0, head.size(), head) != 0)
            term.Exact.push_back(stem);
        for (const std::string &s : term.Exact)
            term.Count += table_.Count(false, {{s}, nullptr});
        for (const std::string &p : term.Prefixes)
            term.Count += table_.Count(false, {{}, &p});
        // Every term is required, so one without rows settles the answer.
        if (term.Count == 0)
            return {};
        terms.push_back(std::move(term));
    }

    // Only the order of reading changes: terms and found keep the typed order, which Rank needs.
    std::vector<size_t> order(terms.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return terms[a].Count < terms[b].Count; });

    // The limit is on the rows of the whole term, across all its stems and prefixes, not on each
    // range.
    auto scan = [&](const TTerm &term, TPostings &into) {
        int read = 0;
        auto visit = [&](const TIndexRow &row) {
            Append(into, row);
            return ++read < kScanLimit;
        };
        for (const std::string &s : term.Exact)
            if (read < kScanLimit)
                table_.Scan(false, {{s}, nullptr}, visit);
        for (const std::string &p : term.Prefixes)
            if (read < kScanLimit)
                table_.Scan(false, {{}, &p}, visit);
    };

    std::vector<TPostings> found(terms.size());
    scan(terms[order[0]], found[order[0]]);
    std::vector<std::string> candidates;
    for (auto &[word, places] : found[order[0]])
        candidates.push_back(word);

    for (size_t k = 1; k < order.size() && !candidates.empty(); ++k) {
        const TTerm &term = terms[order[k]];
        TPostings &postings = found[order[k]];
        // Looking up single candidates needs the full stem as the leading key field, so a term
        // with a prefix is scanned instead, up to kScanLimit rows.
        if (term.Count <= kScanLimit || !term.Prefixes.empty()) {
            scan(term, postings);
        } else {
            // Too common to read whole: look up each candidate's record.
            for (const std::string &word : candidates) {
                auto visit = [&](const TIndexRow &row) {
                    Append(postings, row);
                    return true;
                };
                for (const std::string &s : term.Exact)
                    table_.Scan(false, {{s, word}, nullptr}, visit);
            }
        }
        // Keeps the words found for this term too. After the last round each candidate has an
        // entry in every element of found, which the at() below relies on.
        std::erase_if(candidates, [&](const std::string &w) { return !postings.count(w); });
    }

    std::vector<TTextHit> hits;
    hits.reserve(candidates.size());
    std::vector<const std::vector<TPlace> *> places(terms.size());
    for (const std::string &word : candidates) {
        TTextHit hit;
        hit.Word = word;
        for (size_t t = 0; t < terms.size(); ++t)
            places[t] = &found[t].at(word);
        Rank(places, hit);
        hits.push_back(std::move(hit));
    }
    auto better = [](const TTextHit &a, const TTextHit &b) {
        if (a.OneParagraph != b.OneParagraph)
            return a.OneParagraph;
        if (a.InOrder != b.InOrder)
            return a.InOrder;
        // The list's order: the dictionary compares the words' bytes.
        return std::lexicographical_compare(a.Word.begin(), a.Word.end(), b.Word.begin(), b.Word.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    };
    if (hits.size() > limit) {
        std::partial_sort(hits.begin(), hits.begin() + std::ptrdiff_t(limit), hits.end(), better);
        hits.resize(limit);
    } else {
        std::sort(hits.begin(), hits.end(), better);
    }
    return hits;
}

// Returns an empty string when no stamp has been recorded.
std::string TTextIndex::Stamp()
{
    std::string stamp;
    table_.Scan(false, {{kStampKey, kStampKey}, nullptr}, [&](const TIndexRow &row) {
        stamp = row[2];
        return false;
    });
    return stamp;
}

void TTextIndex::SetStamp(const std::string &stamp)
{
    // The primary key is unique, so the old stamp has to go before the new one can be inserted.
    table_.Remove(false, {{kStampKey}, nullptr});
    table_.Insert({kStampKey, kStampKey, stamp});
}

} // namespace fulltext
