#pragma once
// The records and the query lists every side of the benchmark runs on, the
// same on each side and in every run: generated from fixed seeds, or taken
// from a word list and shuffled with a fixed seed. Each side builds its own
// copy in its own process, so neither sees the other's memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr std::size_t kDefaultSaves = 2000;
// The dictionary's word field holds 50 characters; longer list entries are
// left out so that every side can store every word.
inline constexpr std::size_t kMaxWordBytes = 50;

struct BenchConfig {
    std::size_t n = 200000;
    std::size_t saves = kDefaultSaves;
    // At most this many calls of each read workload; 0: no cap.
    std::size_t maxCalls = 0;
    std::string wordsFile; // empty: generated words
};

// How many calls each read workload makes, the same on both sides.
struct CallCounts {
    std::size_t lookups = 100000;
    std::size_t seeks = 10000;
    std::size_t locates = 10000;
    std::size_t reopens = 1000;
    // count, seek and locate without an index cost SQLite time in proportion
    // to the table's size per call; fewer calls on a larger table keep each
    // sample near a second without changing the ratio.
    std::size_t counts = 1000;
    std::size_t unindexedLocates = 10000;
};
// For a table of `records` records (after the saves).
CallCounts CallsFor(const BenchConfig &config, std::size_t records);

class BenchData {
public:
    // Throws std::runtime_error when the word list cannot be read or holds
    // too few usable words.
    static BenchData Build(const BenchConfig &config);

    // Records 0..N-1 are loaded by `load`, N..Total-1 (config.saves of them) added by `save`.
    std::size_t N() const { return n_; }
    const CallCounts &Calls() const { return calls_; }
    std::size_t Total() const { return words_.Size(); }
    std::string_view Word(std::size_t i) const { return words_.At(i); }
    // Record i's description: an RTF text of 200 to 600 bytes, made on
    // demand so that the harness does not hold N of them.
    void Description(std::size_t i, std::string &out) const;
    std::size_t DescriptionLength(std::size_t i) const;

    // Record numbers (< N) of the exact look-ups.
    const std::vector<std::uint32_t> &LookupKeys() const { return lookups_; }
    // 0-based positions in key order (< Total) of the seeks; the prefixes
    // below are the locates, the first Calls().unindexedLocates of them also
    // those without the index.
    const std::vector<std::uint32_t> &SeekPositions() const { return seeks_; }
    // Prefixes of 1 to 6 letters of random words; every other one in the
    // opposite letter case, as people type into a search box.
    const std::vector<std::string> &LocatePrefixes() const { return prefixes_; }

    // What a correct side returns, once all Total records are in the table.
    std::string_view WordAtPosition(std::size_t position) const { return words_.At(sorted_[position]); }
    std::uint64_t WordBytes() const { return wordBytes_; }
    std::uint64_t DescriptionBytes() const { return descriptionBytes_; }
    std::uint64_t LookupDescriptionBytes() const;
    // The first word in key (byte) order that starts with the prefix under
    // ASCII letter case folding; false when that cannot be said because the
    // prefix holds bytes outside ASCII, whose case each side folds its own way.
    bool ExpectedLocate(std::string_view prefix, std::string &word) const;

    std::string Source() const { return source_; }

    // The words end to end in one buffer: the harness's own memory is part
    // of each side's peak, and should be small beside what it measures.
    class WordList {
    public:
        void Add(std::string_view w);
        std::size_t Size() const { return ends_.size(); }
        std::string_view At(std::size_t i) const
        {
            std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
            return std::string_view(bytes_).substr(begin, ends_[i] - begin);
        }
        // Keeps the words at the given indices, in that order.
        void Select(const std::vector<std::uint32_t> &indices);
        // Drops every word equal to an earlier one.
        void DropDuplicates();

    private:
        std::string bytes_;
        std::vector<std::uint32_t> ends_;
    };

private:
    std::size_t n_ = 0;
    CallCounts calls_;
    WordList words_;
    std::vector<std::uint32_t> sorted_;
    std::vector<std::uint32_t> lookups_;
    std::vector<std::uint32_t> seeks_;
    std::vector<std::string> prefixes_;
    std::uint64_t wordBytes_ = 0;
    std::uint64_t descriptionBytes_ = 0;
    std::string source_;
};

} // namespace bench
