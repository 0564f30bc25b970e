/*
 * Builds the benchmark's text from a seed. MakeWords makes the list, MakePrefixes cuts search text
 * out of such a list, and MakeDescription wraps a single word in RTF. Each of them starts its own
 * Random from the seed it is given and takes draws in a fixed order. Adding, dropping or
 * reordering a draw therefore changes everything that function generates after it.
 */
#include "WindowWords.h"

#include <algorithm>
#include <unordered_set>

namespace windowbench {

namespace {

// splitmix64: small, fast, and the same everywhere (std::uniform_int_distribution
// is not, between standard libraries).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }

private:
    std::uint64_t state_;
};

// windows-1251: а..я are 0xE0..0xFF, А..Я 0xC0..0xDF, ё 0xB8, Ё 0xA8.
char CyrillicLower(Random &r)
{
    // The 32 letters from 0xE0 up are one run, but the 33rd, 0xB8, lies outside it and needs its
    // own case: k = 31 gives 0xFF, k = 32 gives 0xB8.
    const int k = r.Between(0, 32);
    return static_cast<char>(k == 32 ? 0xB8 : 0xE0 + k);
}
char LatinLower(Random &r) { return static_cast<char>('a' + r.Between(0, 25)); }

bool IsLatin(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char OtherCase(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + 32);
    // The order of the tests matters: this one takes 0xE0 and up first, so the next sees just 0xC0
    // to 0xDF. Both alphabets keep their cases 32 apart, for example 0xE0 to 0xC0.
    if (c >= 0xE0)
        return static_cast<char>(c - 32);
    if (c >= 0xC0)
        return static_cast<char>(c + 32);
    if (c == 0xB8)
        return static_cast<char>(0xA8);
    if (c == 0xA8)
        return static_cast<char>(0xB8);
    return static_cast<char>(c);
}

std::string Letters(Random &r, int length, bool latin)
{
    std::string s;
    for (int i = 0; i < length; ++i)
        s += latin ? LatinLower(r) : CyrillicLower(r);
    return s;
}

} // namespace

std::vector<std::string> MakeWords(std::size_t n, std::uint64_t seed)
{
    Random r(seed);
    std::vector<std::string> words;
    words.reserve(n);
    std::unordered_set<std::string> seen;
    seen.reserve(n * 2);
    // A duplicate adds nothing, so the loop runs until n distinct words exist. The draws spent on
    // it still count and shift the later words.
    while (words.size() < n) {
        const int length = r.Between(3, 20);
        // Kinds 0 to 4 are Latin (half the draws), 5 to 8 Cyrillic, and 9 mixed.
        const int kind = r.Between(0, 9);
        std::string w;
        if (kind < 5) {
            w = Letters(r, length, true);
        } else if (kind < 9) {
            w = Letters(r, length, false);
        } else {
            // A loan word written half in each alphabet ("pH-метр" without the dash).
            const int cut = r.Between(1, length - 1);
            w = Letters(r, cut, true);
            w += Letters(r, length - cut, false); // a statement of its own: the same order with every compiler
        }
        // Names and abbreviations start with a capital.
        if (r.Between(0, 9) == 0)
            w[0] = OtherCase(static_cast<unsigned char>(w[0]));
        // insert copies w into the set, so w can still be moved into the vector.
        if (seen.insert(w).second)
            words.push_back(std::move(w));
    }
    return words;
}

std::string MakeDescription(const std::string &word, std::uint64_t seed)
{
    Random r(seed);
    auto escaped = [](const std::string &text) {
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            // ASCII goes out as it is, so the text must hold no braces or backslashes. Byte 0xE0
            // becomes \'e0.
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += "\\'";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    // The first letter decides, so a mixed word counts as Latin and gets a Cyrillic gloss.
    const bool latin = IsLatin(static_cast<unsigned char>(word[0]));
    std::string gloss;
    const int parts = r.Between(2, 5);
    for (int i = 0; i < parts; ++i) {
        if (i)
            gloss += ", ";
        gloss += Letters(r, r.Between(3, 9), !latin);
    }
    return "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}"
           "\\viewkind4\\uc1\\pard\\lang1049\\f0\\fs20\\b " +
           escaped(word) + "\\b0  - " + escaped(gloss) + "\\par\n}";
}

std::vector<std::string> MakePrefixes(const std::vector<std::string> &words, std::size_t count, std::uint64_t seed)
{
    Random r(seed);
    std::vector<std::string> prefixes;
    prefixes.reserve(count);
    for (std::size_t i = 0; i < count && !words.empty(); ++i) {
        const std::string &w = words[r.Next() % words.size()];
        // The length is drawn before it is capped: a draw of 6 on a 3-letter word gives the whole
        // word.
        std::string p = w.substr(0, static_cast<std::size_t>(std::min<int>(r.Between(1, 6), int(w.size()))));
        if (i % 2 == 1)
            for (char &c : p)
                c = OtherCase(static_cast<unsigned char>(c));
        prefixes.push_back(std::move(p));
    }
    return prefixes;
}

} // namespace windowbench
