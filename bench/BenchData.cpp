/*
 * Builds the benchmark's test data and the answers it is checked against. Build fills the word
 * list, from random letters or from a shuffled file, then sorts an index over it, adds up byte
 * totals and draws the query lists. Later steps depend on earlier ones, since the queries index
 * the finished list and its order must not change afterwards. Descriptions are not stored: they
 * are recomputed from the record number, so their lengths can be summed without building the text.
 * Expected results come from the sorted index and the same recomputation.
 */
#include "BenchData.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

// splitmix64: small, fast and the same everywhere, unlike the standard
// distributions, whose results differ between library versions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::uint64_t Range(std::uint64_t lo, std::uint64_t hi) { return lo + Next() % (hi - lo + 1); }

private:
    std::uint64_t state_;
};

// Separate seeds keep the streams apart: drawing more words does not shift the random numbers
// behind the queries or the descriptions.
constexpr std::uint64_t kWordSeed = 0x5441425542454e31ull;
constexpr std::uint64_t kQuerySeed = 0x5441425542454e32ull;
constexpr std::uint64_t kDescriptionSeed = 0x5441425542454e33ull;

// Seeds a fresh generator from the record number alone, so a description comes out the same
// whatever order records are asked for in.
Rng DescriptionRng(std::size_t i)
{
    return Rng(kDescriptionSeed ^ (static_cast<std::uint64_t>(i) * 0xD6E8FEB86659FD93ull));
}

// Expects an empty list and leaves exactly count distinct words: the inner loop stops at count,
// and dropping duplicates can only shrink the list, which sends the outer loop round again. The
// generator carries on across rounds, so a top-up draws new words.
void GenerateWords(BenchData::WordList &words, std::size_t count)
{
    Rng rng(kWordSeed);
    std::string w;
    // Duplicates are rare except among the shortest words; a few rounds of
    // topping up and dropping them reach the count.
    while (words.Size() < count) {
        while (words.Size() < count) {
            w.assign(rng.Range(3, 20), 'a');
            for (char &c : w)
                c = static_cast<char>('a' + rng.Range(0, 25));
            // Some words start with a capital, as names and abbreviations
            // do, so that case-insensitive search has something to fold.
            if (rng.Range(0, 9) == 0)
                w[0] = static_cast<char>(w[0] - 'a' + 'A');
            words.Add(w);
        }
        words.DropDuplicates();
    }
}

// Leaves at most wanted distinct words in shuffled order. A short file is no error here; Build
// decides whether enough are left.
void ReadWords(BenchData::WordList &words, const std::string &path, std::size_t wanted)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the word list " + path);
    std::string line;
    while (std::getline(in, line)) {
        // Trimming the carriage return makes a list with CRLF line ends give the same words as one
        // with LF.
        std::size_t b = line.find_first_not_of(" \t\r");
        std::size_t e = line.find_last_not_of(" \t\r");
        // A blank line gives npos, which must be tested before the length is computed from b and
        // e.
        if (b == std::string::npos || e - b + 1 > kMaxWordBytes)
            continue;
        words.Add(std::string_view(line).substr(b, e - b + 1));
    }
    // getline stops the loop at the end of the file and on a read error alike; bad() tells the
    // error apart.
    if (in.bad())
        throw std::runtime_error("error reading the word list " + path);
    // Must come before the cut below, so that wanted counts distinct words.
    words.DropDuplicates();
    // Lists are usually sorted; a dictionary is typed in no particular order.
    std::vector<std::uint32_t> order(words.Size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    Rng rng(kWordSeed);
    // Fisher-Yates by hand, because what std::shuffle yields may differ between libraries. With i
    // = 3, slot 2 swaps with one of slots 0 to 2.
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rng.Range(0, i - 1)]);
    // Cutting after the shuffle takes a sample from the whole list, not its alphabetical start.
    if (order.size() > wanted)
        order.resize(wanted);
    words.Select(order);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII cases differ only in bit 0x20: 'A' is 0x41 and 'a' is 0x61. Other bytes pass through
// unchanged.
char FlipCase(char c) { return IsAsciiLetter(c) ? static_cast<char>(c ^ 0x20) : c; }

} // namespace

CallCounts CallsFor(const BenchConfig &config, std::size_t records)
{
    CallCounts c;
    // Guards the divisions below against zero.
    records = std::max<std::size_t>(records, 1);
    c.seeks = std::clamp<std::size_t>(40'000'000 / records, 20, c.seeks);
    c.counts = std::clamp<std::size_t>(10'000'000 / records, 10, c.counts);
    c.unindexedLocates = std::clamp<std::size_t>(40'000'000 / records, 20, c.unindexedLocates);
    // Applied last, so the cap wins over the minimums above: maxCalls = 5 gives 5 seeks, not 20.
    if (config.maxCalls)
        for (std::size_t *calls : {&c.lookups, &c.seeks, &c.locates, &c.reopens, &c.counts, &c.unindexedLocates})
            *calls = std::min(*calls, config.maxCalls);
    return c;
}

BenchData BenchData::Build(const BenchConfig &config)
{
    if (config.n == 0)
        throw std::runtime_error("N must be at least 1");
    BenchData d;
    if (config.wordsFile.empty()) {
        GenerateWords(d.words_, config.n + config.saves);
        d.source_ = "generated words";
    } else {
        ReadWords(d.words_, config.wordsFile, config.n + config.saves);
        // At least one word must remain for the load, or the range 0 to n_ - 1 used for the
        // look-ups would wrap.
        if (d.words_.Size() <= config.saves)
            throw std::runtime_error("the word list " + config.wordsFile + " has fewer than " +
                                     std::to_string(config.saves + 1) + " usable words");
        d.source_ = "words from " + config.wordsFile;
    }
    // A short word list lowers N, not the saves: 2500 usable words with 2000 saves load 500.
    d.n_ = d.words_.Size() - config.saves;
    d.calls_ = CallsFor(config, d.words_.Size());

    d.sorted_.resize(d.words_.Size());
    for (std::size_t i = 0; i < d.sorted_.size(); ++i)
        d.sorted_[i] = static_cast<std::uint32_t>(i);
    // Sorts record numbers, not words, so sorted_[p] is the record at key position p. Views
    // compare as unsigned bytes.
    std::sort(d.sorted_.begin(), d.sorted_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return d.words_.At(a) < d.words_.At(b); });

    for (std::size_t i = 0; i < d.words_.Size(); ++i) {
        d.wordBytes_ += d.words_.At(i).size();
        d.descriptionBytes_ += d.DescriptionLength(i);
    }

    // One generator feeds the three lists in turn, so a change in the number of look-ups also
    // changes the seeks and prefixes.
    Rng rng(kQuerySeed);
    d.lookups_.reserve(d.calls_.lookups);
    for (std::size_t i = 0; i < d.calls_.lookups; ++i)
        d.lookups_.push_back(static_cast<std::uint32_t>(rng.Range(0, d.n_ - 1)));
    d.seeks_.reserve(d.calls_.seeks);
    for (std::size_t i = 0; i < d.calls_.seeks; ++i)
        d.seeks_.push_back(static_cast<std::uint32_t>(rng.Range(0, d.words_.Size() - 1)));
    // One list serves both kinds of locate, so it is as long as the larger needs.
    const std::size_t locates = std::max(d.calls_.locates, d.calls_.unindexedLocates);
    d.prefixes_.reserve(locates);
    while (d.prefixes_.size() < locates) {
        std::string_view w = d.words_.At(rng.Range(0, d.words_.Size() - 1));
        std::string p(w.substr(0, std::min<std::size_t>(w.size(), rng.Range(1, 6))));
        // LIKE would read these as patterns.
        if (p.find_first_of("%_\\") != std::string::npos)
            continue;
        // Parity follows the accepted prefixes, so a skipped one does not upset the alternation.
        if (d.prefixes_.size() % 2 == 1)
            std::transform(p.begin(), p.end(), p.begin(), FlipCase);
        d.prefixes_.push_back(std::move(p));
    }
    return d;
}

std::size_t BenchData::DescriptionLength(std::size_t i) const
{
    Rng rng = DescriptionRng(i);
    // Must stay the same first draw, with the same range, as in Description.
    return rng.Range(200, 600);
}

void BenchData::Description(std::size_t i, std::string &out) const
{
    static constexpr std::string_view kHeader =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
    static constexpr std::string_view kWords[] = {"the",
                                                  "word",
                                                  "means",
                                                  "noun",
                                                  "verb",
                                                  "of",
                                                  "a",
                                                  "kind",
                                                  "see",
                                                  "also",
                                                  "used",
                                                  "in",
                                                  "speech",
                                                  "\\'f1\\'eb\\'ee\\'e2\\'ee",
                                                  "\\'e7\\'ed\\'e0\\'f7\\'e8\\'f2",
                                                  "\\'ef\\'f0\\'e8\\'ec\\'e5\\'f0",
                                                  "\\b example\\b0",
                                                  "\\i rare\\i0",
                                                  "\\par",
                                                  "\\par\\pard\\qc",
                                                  "\\ul note\\ul0"};

    Rng rng = DescriptionRng(i);
    // The smallest length must exceed the header plus the closing brace, or the text would overrun
    // it.
    std::size_t length = rng.Range(200, 600);
    out.assign(kHeader);
    for (;;) {
        std::string_view w = kWords[rng.Range(0, std::size(kWords) - 1)];
        // The 2 leaves room for the space and the closing brace. At 190 of 200 bytes a 13-byte
        // entry does not fit, so 9 letters of padding and the brace finish the text.
        if (out.size() + w.size() + 2 > length)
            break;
        out += w;
        // The space also ends a control word such as \par, so the padding letters cannot run into
        // it.
        out += ' ';
    }
    while (out.size() + 1 < length)
        out += static_cast<char>('a' + rng.Range(0, 25));
    out += '}';
}

std::uint64_t BenchData::LookupDescriptionBytes() const
{
    std::uint64_t total = 0;
    // A record looked up twice counts twice, as its description is read twice.
    for (std::uint32_t k : lookups_)
        total += DescriptionLength(k);
    return total;
}

// Returns true with an empty word when nothing matches; on false, word is left as it was.
bool BenchData::ExpectedLocate(std::string_view prefix, std::string &word) const
{
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (static_cast<unsigned char>(prefix[i]) >= 0x80)
            return false;
        if (IsAsciiLetter(prefix[i]))
            letters.push_back(i);
    }
    // Every case variant of the prefix is one range in byte order; the
    // answer is the smallest first word over those ranges.
    bool found = false;
    std::string variant(prefix);
    // Bit b of mask makes letter b a capital: for "ab", masks 0 to 3 give ab, Ab, aB and AB. The
    // searches double with each letter, 64 for six, so prefixes must stay short.
    for (std::uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
        for (std::size_t b = 0; b < letters.size(); ++b) {
            char c = prefix[letters[b]] | 0x20;
            variant[letters[b]] = (mask >> b) & 1 ? static_cast<char>(c - 0x20) : c;
        }
        // Words starting with the variant sort at or after it and side by side, so if there are
        // any, this finds the first.
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), variant,
                                   [&](std::uint32_t a, const std::string &v) { return words_.At(a) < v; });
        if (it == sorted_.end() || !words_.At(*it).starts_with(variant))
            continue;
        if (!found || words_.At(*it) < word) {
            word = words_.At(*it);
            found = true;
        }
    }
    if (!found)
        word.clear();
    return true;
}

void BenchData::WordList::Add(std::string_view w)
{
    bytes_.append(w);
    // Stores the end offset: after "cat" and "ox" the ends are 3 and 5. Offsets are 32-bit, so the
    // buffer must stay below 4 GiB.
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void BenchData::WordList::Select(const std::vector<std::uint32_t> &indices)
{
    // Built apart because At returns views into the buffer being replaced; views taken before the
    // call must not be used after it.
    WordList kept;
    for (std::uint32_t i : indices)
        kept.Add(At(i));
    *this = std::move(kept);
}

// Sorts indices to find repeats but keeps the survivors in their original order: b, a, b becomes
// b, a.
void BenchData::WordList::DropDuplicates()
{
    std::vector<std::uint32_t> order(Size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // Equal words end up side by side, the earliest first.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = At(a).compare(At(b));
        // The tie-break on index makes the later copy the one marked below.
        return c < 0 || (c == 0 && a < b);
    });
    std::vector<bool> duplicate(Size());
    for (std::size_t k = 1; k < order.size(); ++k)
        if (At(order[k]) == At(order[k - 1]))
            duplicate[order[k]] = true;
    std::vector<std::uint32_t> keep;
    for (std::size_t i = 0; i < Size(); ++i)
        if (!duplicate[i])
            keep.push_back(static_cast<std::uint32_t>(i));
    if (keep.size() != Size())
        Select(keep);
}

} // namespace bench
