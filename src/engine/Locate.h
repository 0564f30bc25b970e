#pragma once
// The comparison a locate makes: one equality term per located field,
// joined by AND, with the locate's case-insensitive and partial options.
//
// A string term compares the stored text (up to its terminating zero, NULL
// reading as empty) with the given text: partial, the stored text cut to the
// given text's length equals it; otherwise the two are equal. Ignoring case
// means both sides go through the table's upper-case map first: for a table
// with a language, that language's ANSI code page; for LanguageID 0, the code
// page the session sets for such tables (windows-1252 unless told otherwise).
// Any other term compares the field's value bytes with the given ones, and a
// NULL term matches only a NULL field.
//
// The matcher also exposes, for the index-assisted locate, which bytes of a
// key part can stand at each position of a matching string.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/FieldDefs.h"

namespace tabula {

struct TLocateField {
    uint16_t FieldNumber = 0;
    bool IsNull = false;
    // Strings: the text (single-byte, the table's code page). Other types:
    // the value in the native buffer form of FieldCodec.h.
    std::string Value;
};

struct TLocateOptions {
    bool CaseInsensitive = false;
    bool Partial = false;
};

// byte -> its upper-case byte in a single-byte code page; bytes without an
// upper-case form in the code page map to themselves. Unknown code pages
// map everything to itself.
const std::array<uint8_t, 256> &UpperCaseMap(uint16_t codePage);

class TLocateMatcher {
public:
    struct TTerm {
        TFieldDef Def;
        bool IsNull = false;
        std::string Value; // strings cut at their first zero byte
    };

    // fields name fields of defs (field n at defs[n - 1]); 9985 for another.
    TLocateMatcher(const std::vector<TFieldDef> &defs, const std::vector<TLocateField> &fields,
                   const TLocateOptions &options, const std::array<uint8_t, 256> &upper,
                   const std::string &tableName = {});

    bool Matches(const uint8_t *record, size_t length) const;

    const std::vector<TTerm> &Terms() const { return terms_; }
    const TLocateOptions &Options() const { return options_; }
    bool SameChar(uint8_t a, uint8_t b) const { return options_.CaseInsensitive ? upper_[a] == upper_[b] : a == b; }
    // The non-zero bytes that match c, ascending.
    std::vector<uint8_t> CharClass(uint8_t c) const;

private:
    bool TermMatches(const TTerm &term, const uint8_t *record, size_t length) const;

    std::vector<TTerm> terms_;
    TLocateOptions options_;
    std::array<uint8_t, 256> upper_;
};

} // namespace tabula
