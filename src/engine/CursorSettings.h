#pragma once
// Settings a cursor takes from its session that the engine session does not
// hold itself yet. The dataset layer copies them into every cursor it opens
// (and a clone copies them from its source).

#include <cstdint>

namespace tabula {

struct TCursorTextSettings {
    // Code page of the text in tables without a language (LanguageID 0):
    // locate and filter comparisons that ignore letter case upper-case by
    // it. The dictionary stores its words in windows-1251. Keys of
    // case-insensitive indexes do not use it; they keep the English (United
    // States) mapping that stored files rely on.
    uint16_t NoLanguageCodePage = 1252;
};

} // namespace tabula
