#pragma once
// Locale identifiers of the table formats and what they stand for here.
//
// A table names its collation with a Windows-style pair: a 16-bit LanguageID
// (sublanguage << 10 | primary language) and a 16-bit SortID. On this
// platform each supported pair maps to an ICU collator locale and to the
// language's single-byte ANSI code page, in which the table's strings are
// stored. LanguageID 0 ("ANSI Standard") has no collator: its keys compare as
// bytes, and upper-casing follows English (United States) in windows-1252.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabula {

struct TLanguageInfo {
    std::string_view name; // as listed to users and SQL, e.g. "Russian"
    uint16_t languageId;   // Windows language identifier
    const char *icuLocale; // ICU locale of the default sort order ("" for 0)
    uint16_t codePage;     // single-byte ANSI code page, e.g. 1251
};

// The 99 languages in their listed order; entry 0 is "ANSI Standard".
std::span<const TLanguageInfo> Languages();

// The entry of a language identifier, or nullptr when it is not listed.
const TLanguageInfo *FindLanguage(uint16_t languageId);

// Whether tables may be created or opened with this pair: every listed
// language with SortID 0 ("Default Order"), and SortID 1 ("German Phone Book
// Order") for the German languages; the collator must also open in ICU.
bool IsLocaleSupported(uint16_t languageId, uint16_t sortId);

// ICU locale for a supported pair ("de@collation=phonebook" for the German
// phone book); std::nullopt when the pair is not supported. For LanguageID 0
// the answer is "" (bytewise order, no collator).
std::optional<std::string> IcuLocaleOf(uint16_t languageId, uint16_t sortId);

// The single-byte ANSI code page of a language (1252 for LanguageID 0), or 0
// when the language is not listed.
uint16_t AnsiCodePage(uint16_t languageId);

// ICU converter name of a code page number: 1251 -> "windows-1251",
// 874 -> "windows-874".
std::string CodePageName(uint16_t codePage);

// Sort-order names a language offers; a name's position is its SortID.
std::vector<std::string_view> SortOrderNames(uint16_t languageId);

// Name look-ups, without regard to letter case.
std::optional<uint16_t> FindLanguageIdByName(std::string_view name);
std::optional<uint16_t> FindSortIdByName(uint16_t languageId, std::string_view name);

} // namespace tabula
