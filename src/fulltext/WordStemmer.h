#pragma once
// Word forms folded to one stem with the Snowball stemmers: Russian for a
// Cyrillic word, English for a Latin one; any other word is its own stem.
// Not for several threads at once (the stemmers keep state).

#include <memory>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace fulltext {

class TWordStemmer {
public:
    TWordStemmer();
    ~TWordStemmer();
    TWordStemmer(const TWordStemmer &) = delete;
    TWordStemmer &operator=(const TWordStemmer &) = delete;

    // word: folded UTF-8 (FoldWord).
    std::string Stem(std::string_view word);

private:
    struct TDelete {
        void operator()(sb_stemmer *s) const;
    };
    std::unique_ptr<sb_stemmer, TDelete> russian_;
    std::unique_ptr<sb_stemmer, TDelete> english_;
};

} // namespace fulltext
