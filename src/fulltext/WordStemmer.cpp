/*
 * Stems a folded word with whichever of two long-lived Snowball stemmers fits the script ScriptOf
 * reports, and hands back a word of neither script unchanged.
 */
#include "fulltext/WordStemmer.h"

#include "fulltext/WordText.h"

#include <libstemmer.h>

#include <stdexcept>

namespace fulltext {

void TWordStemmer::TDelete::operator()(sb_stemmer *s) const { sb_stemmer_delete(s); }

TWordStemmer::TWordStemmer()
    : russian_(sb_stemmer_new("russian", "UTF_8")), english_(sb_stemmer_new("english", "UTF_8"))
{
    if (!russian_ || !english_)
        throw std::runtime_error("the Snowball stemmers for Russian and English are missing");
}

TWordStemmer::~TWordStemmer() = default;

std::string TWordStemmer::Stem(std::string_view word)
{
    sb_stemmer *stemmer = nullptr;
    switch (ScriptOf(word)) {
    case TWordScript::Cyrillic:
        stemmer = russian_.get();
        break;
    case TWordScript::Latin:
        stemmer = english_.get();
        break;
    case TWordScript::Other:
        return std::string(word);
    }
    // The stem lies in the stemmer's own buffer, which its next call overwrites, so it is copied
    // out here; the length is that of the latest call. Null means the stemmer ran out of memory.
    const sb_symbol *stem =
        sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol *>(word.data()), int(word.size()));
    if (!stem)
        throw std::bad_alloc();
    return std::string(reinterpret_cast<const char *>(stem), size_t(sb_stemmer_length(stemmer)));
}

} // namespace fulltext
