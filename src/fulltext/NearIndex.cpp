#include "fulltext/NearIndex.h"

#include "fulltext/EditDistance.h"
#include "os/CodePage.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace fulltext {

namespace {

const std::string kStampKey = "\x01";

// Each windows-1251 byte's lower-case byte (itself when it has none there).
const std::array<uint8_t, 256> &LowerTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = uint8_t(i);
        const std::array<char16_t, 256> *units = tabula::CodePageTable(1251);
        if (!units)
            return t;
        for (int i = 0; i < 256; ++i) {
            const char16_t lower = char16_t(u_tolower((*units)[size_t(i)]));
            if (lower == (*units)[size_t(i)])
                continue;
            for (int j = 0; j < 256; ++j)
                if ((*units)[size_t(j)] == lower) {
                    t[size_t(i)] = uint8_t(j);
                    break;
                }
        }
        return t;
    }();
    return table;
}

bool ByteOrder(const std::string &a, const std::string &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

std::string WithoutBlanks(std::string text);

// Nearest first, then alphabetically with letter case aside, then by case.
bool Better(const TNearWord &a, const TNearWord &b)
{
    if (a.Distance != b.Distance)
        return a.Distance < b.Distance;
    const std::string fa = WithoutBlanks(TNearIndex::Fold(a.Word)), fb = WithoutBlanks(TNearIndex::Fold(b.Word));
    if (fa != fb)
        return ByteOrder(fa, fb);
    return ByteOrder(a.Word, b.Word);
}

} // namespace

TNearIndex::TNearIndex(const std::string &nearTableName, const std::string &headTableName)
    : near_({nearTableName, {{"Variant", kHeadLength}, {"Head", kHeadLength}}, "Variant;Head", {}, {}}),
      heads_({headTableName, {{"Head", kHeadLength}, {"Word", 50}}, "Head;Word", {}, {}})
{}

std::string TNearIndex::Fold(const std::string &text)
{
    const auto &lower = LowerTable();
    std::string out(text);
    for (char &c : out)
        c = char(lower[uint8_t(c)]);
    return out;
}

namespace {
// Blanks become a byte no word holds, so that a string field (which drops
// trailing blanks) keeps every head whole: a head shorter than kHeadLength
// is then always the whole word.
std::string WithoutBlanks(std::string text)
{
    std::replace(text.begin(), text.end(), ' ', '\x1f');
    return text;
}
} // namespace

std::string TNearIndex::Head(const std::string &folded) { return WithoutBlanks(folded.substr(0, size_t(kHeadLength))); }

std::vector<std::string> TNearIndex::Variants(const std::string &folded)
{
    const std::string head = Head(folded);
    std::set<std::string> variants;
    auto add = [&](std::string v) {
        if (!v.empty())
            variants.insert(std::move(v));
    };
    add(head);
    for (size_t i = 0; i < head.size(); ++i) {
        std::string one = head;
        one.erase(i, 1);
        add(one);
        for (size_t j = i; j < one.size(); ++j) {
            std::string two = one;
            two.erase(j, 1);
            add(two);
        }
    }
    return {variants.begin(), variants.end()};
}

TIndexRow TNearIndex::HeadRowOf(const std::string &word) { return {Head(Fold(word)), word}; }

std::vector<TIndexRow> TNearIndex::VariantRowsOf(const std::string &head)
{
    std::vector<TIndexRow> rows;
    for (std::string &v : Variants(head))
        rows.push_back({std::move(v), head});
    return rows;
}

void TNearIndex::AddWord(const std::string &word)
{
    const TIndexRow row = HeadRowOf(word);
    if (word.empty() || row[0].empty())
        return;
    heads_.Remove(false, {{row[0], row[1]}, nullptr});
    // The first word of its head brings the head's keys.
    if (heads_.Count(false, {{row[0]}, nullptr}) == 0)
        for (const TIndexRow &v : VariantRowsOf(row[0])) {
            near_.Remove(false, {{v[0], v[1]}, nullptr});
            near_.Insert(v);
        }
    heads_.Insert(row);
}

void TNearIndex::RemoveWord(const std::string &word)
{
    const TIndexRow row = HeadRowOf(word);
    if (word.empty() || row[0].empty())
        return;
    if (heads_.Remove(false, {{row[0], row[1]}, nullptr}) == 0)
        return;
    if (heads_.Count(false, {{row[0]}, nullptr}) == 0)
        for (const TIndexRow &v : VariantRowsOf(row[0]))
            near_.Remove(false, {{v[0], v[1]}, nullptr});
}

std::vector<TNearWord> TNearIndex::Suggest(const std::string &text, size_t limit)
{
    if (text.empty() || limit == 0)
        return {};
    const std::string folded = Fold(text);
    const std::string whole = WithoutBlanks(folded);
    std::set<std::string> heads;
    for (const std::string &variant : Variants(folded))
        near_.Scan(false, {{variant}, nullptr}, [&](const TIndexRow &row) {
            heads.insert(row[1]);
            return true;
        });
    std::vector<TNearWord> near;
    auto read = [&](const std::string &head) {
        heads_.Scan(false, {{head}, nullptr}, [&](const TIndexRow &row) {
            const int d = EditDistance(Fold(row[1]), folded, kMaxDistance);
            if (d <= kMaxDistance)
                near.push_back({row[1], d});
            return true;
        });
    };
    // A short head is its whole word, so its distance is known before its
    // words are read: those too far are never read, and of the others only
    // as many as can still be among the first `limit`, in order. The long
    // heads (of words of kHeadLength letters or more) are read whole.
    std::vector<std::vector<std::string>> shortHeads(size_t(kMaxDistance) + 1);
    for (const std::string &head : heads) {
        if (head.size() >= size_t(kHeadLength)) {
            read(head);
            continue;
        }
        const int d = EditDistance(head, whole, kMaxDistance);
        if (d <= kMaxDistance)
            shortHeads[size_t(d)].push_back(head); // in head order: the set is sorted
    }
    auto ahead = [&](int distance, const std::string &head) {
        return size_t(std::count_if(near.begin(), near.end(), [&](const TNearWord &n) {
            return n.Distance < distance ||
                   (n.Distance == distance && WithoutBlanks(Fold(n.Word)).compare(0, std::string::npos, head) <= 0);
        }));
    };
    for (int d = 0; d <= kMaxDistance; ++d)
        for (const std::string &head : shortHeads[size_t(d)]) {
            if (ahead(d, head) >= limit)
                break;
            read(head);
        }
    std::sort(near.begin(), near.end(), Better);
    if (near.size() > limit)
        near.resize(limit);
    return near;
}

std::string TNearIndex::Stamp()
{
    std::string stamp;
    heads_.Scan(false, {{kStampKey}, nullptr}, [&](const TIndexRow &row) {
        stamp = row[1];
        return false;
    });
    return stamp;
}

void TNearIndex::SetStamp(const std::string &stamp)
{
    heads_.Remove(false, {{kStampKey}, nullptr});
    heads_.Insert({kStampKey, stamp});
}

} // namespace fulltext
