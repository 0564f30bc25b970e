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
const std::array<uint8_t, 256> &LowerTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
        const std::array<char16_t, 256> *units = tabula::CodePageTable(1251);
        if (!units) return t;
        for (int i = 0; i < 256; ++i) {
            const char16_t lower = char16_t(u_tolower((*units)[size_t(i)]));
            if (lower == (*units)[size_t(i)]) continue;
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

bool ListOrder(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

} // namespace

TNearIndex::TNearIndex(const std::string &tableName)
    : table_({tableName, {{"Variant", kHeadLength}, {"Word", 50}}, "Variant;Word", {}, {}}) {}

std::string TNearIndex::Fold(const std::string &text) {
    const auto &lower = LowerTable();
    std::string out(text);
    for (char &c : out) c = char(lower[uint8_t(c)]);
    return out;
}

std::vector<std::string> TNearIndex::Variants(const std::string &folded) {
    const std::string head = folded.substr(0, size_t(kHeadLength));
    std::set<std::string> variants;
    // A string field keeps no trailing blanks: "ab " and "ab" are one key.
    auto add = [&](std::string v) {
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (!v.empty()) variants.insert(std::move(v));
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

std::vector<TIndexRow> TNearIndex::RowsOf(const std::string &word) const {
    std::vector<TIndexRow> rows;
    if (word.empty()) return rows;
    for (std::string &v : Variants(Fold(word))) rows.push_back({std::move(v), word});
    return rows;
}

void TNearIndex::AddWord(const std::string &word) {
    RemoveWord(word);
    for (const TIndexRow &row : RowsOf(word)) table_.Insert(row);
}

void TNearIndex::RemoveWord(const std::string &word) {
    for (const TIndexRow &row : RowsOf(word)) table_.Remove(false, {{row[0], row[1]}, nullptr});
}

std::vector<TNearWord> TNearIndex::Suggest(const std::string &text, size_t limit) {
    if (text.empty() || limit == 0) return {};
    const std::string folded = Fold(text);
    std::set<std::string> seen;
    std::vector<TNearWord> near;
    for (const std::string &variant : Variants(folded))
        table_.Scan(false, {{variant}, nullptr}, [&](const TIndexRow &row) {
            const std::string &word = row[1];
            if (!seen.insert(word).second) return true;
            const int d = EditDistance(Fold(word), folded, kMaxDistance);
            if (d <= kMaxDistance) near.push_back({word, d});
            return true;
        });
    auto better = [](const TNearWord &a, const TNearWord &b) {
        if (a.Distance != b.Distance) return a.Distance < b.Distance;
        return ListOrder(a.Word, b.Word);
    };
    std::sort(near.begin(), near.end(), better);
    if (near.size() > limit) near.resize(limit);
    return near;
}

std::string TNearIndex::Stamp() {
    std::string stamp;
    table_.Scan(false, {{kStampKey}, nullptr}, [&](const TIndexRow &row) {
        stamp = row[1];
        return false;
    });
    return stamp;
}

void TNearIndex::SetStamp(const std::string &stamp) {
    table_.Remove(false, {{kStampKey}, nullptr});
    table_.Insert({kStampKey, stamp});
}

} // namespace fulltext
