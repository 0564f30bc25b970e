/*
 * Answers from one constant table which language and sort-order pairs exist and which ICU locale
 * and ANSI code page go with them. Look-ups by identifier rest on FindLanguage, whose nullptr
 * becomes an empty optional, false, 0 or an empty list in its callers. IcuLocaleOf turns a pair
 * into a locale name, and IsLocaleSupported then has CollatorOpens try that name in ICU. The only
 * state that changes is the list of answers kept in CollatorOpens under its own mutex.
 */
#include "os/Locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <array>
#include <memory>
#include <mutex>

#include "os/AsciiCase.h"

namespace tabula {

namespace {

// Puts the sublanguage above the ten bits of the primary language: Lang(0x07, 2) is (2 << 10) | 7
// = 0x0807, German (Swiss). A primary of 0x400 or more would run into the sublanguage bits.
constexpr uint16_t Lang(uint16_t primary, uint16_t sub) { return uint16_t((sub << 10) | primary); }

// Windows identifiers of the listed languages, with the ICU locale whose
// default collation matches that language's default sort and the ANSI code
// page Windows assigns it.
constexpr std::array<TLanguageInfo, 99> kLanguages{{
    {"ANSI Standard", 0, "", 1252},
    {"Afrikaans", Lang(0x36, 1), "af", 1252},
    {"Albanian", Lang(0x1C, 1), "sq", 1250},
    {"Arabic (Saudi Arabia)", Lang(0x01, 1), "ar_SA", 1256},
    {"Arabic (Iraq)", Lang(0x01, 2), "ar_IQ", 1256},
    {"Arabic (Egypt)", Lang(0x01, 3), "ar_EG", 1256},
    {"Arabic (Libya)", Lang(0x01, 4), "ar_LY", 1256},
    {"Arabic (Algeria)", Lang(0x01, 5), "ar_DZ", 1256},
    {"Arabic (Morocco)", Lang(0x01, 6), "ar_MA", 1256},
    {"Arabic (Tunisia)", Lang(0x01, 7), "ar_TN", 1256},
    {"Arabic (Oman)", Lang(0x01, 8), "ar_OM", 1256},
    {"Arabic (Yemen)", Lang(0x01, 9), "ar_YE", 1256},
    {"Arabic (Syria)", Lang(0x01, 10), "ar_SY", 1256},
    {"Arabic (Jordan)", Lang(0x01, 11), "ar_JO", 1256},
    {"Arabic (Lebanon)", Lang(0x01, 12), "ar_LB", 1256},
    {"Arabic (Kuwait)", Lang(0x01, 13), "ar_KW", 1256},
    {"Arabic (U.A.E)", Lang(0x01, 14), "ar_AE", 1256},
    {"Arabic (Bahrain)", Lang(0x01, 15), "ar_BH", 1256},
    {"Arabic (Qatar)", Lang(0x01, 16), "ar_QA", 1256},
    {"Basque", Lang(0x2D, 1), "eu", 1252},
    {"Belarusian", Lang(0x23, 1), "be", 1251},
    {"Bulgarian", Lang(0x02, 1), "bg", 1251},
    {"Catalan", Lang(0x03, 1), "ca", 1252},
    {"Croatian", Lang(0x1A, 1), "hr", 1250},
    {"Czech", Lang(0x05, 1), "cs", 1250},
    {"Danish", Lang(0x06, 1), "da", 1252},
    {"Dutch (Standard)", Lang(0x13, 1), "nl", 1252},
    {"Dutch (Belgian)", Lang(0x13, 2), "nl_BE", 1252},
    {"English (USA)", Lang(0x09, 1), "en_US", 1252},
    {"English (UK)", Lang(0x09, 2), "en_GB", 1252},
    {"English (Australian)", Lang(0x09, 3), "en_AU", 1252},
    {"English (Canadian)", Lang(0x09, 4), "en_CA", 1252},
    {"English (New Zealand)", Lang(0x09, 5), "en_NZ", 1252},
    {"English (Irish)", Lang(0x09, 6), "en_IE", 1252},
    {"English (South Africa)", Lang(0x09, 7), "en_ZA", 1252},
    {"English (Jamaica)", Lang(0x09, 8), "en_JM", 1252},
    {"English (Caribbean)", Lang(0x09, 9), "en_029", 1252},
    {"English (Belize)", Lang(0x09, 10), "en_BZ", 1252},
    {"English (Trinidad)", Lang(0x09, 11), "en_TT", 1252},
    {"Estonian", Lang(0x25, 1), "et", 1257},
    {"Faeroese", Lang(0x38, 1), "fo", 1252},
    {"Farsi", Lang(0x29, 1), "fa", 1256},
    {"Finnish", Lang(0x0B, 1), "fi", 1252},
    {"French (Standard)", Lang(0x0C, 1), "fr_FR", 1252},
    {"French (Belgian)", Lang(0x0C, 2), "fr_BE", 1252},
    {"French (Canadian)", Lang(0x0C, 3), "fr_CA", 1252},
    {"French (Swiss)", Lang(0x0C, 4), "fr_CH", 1252},
    {"French (Luxembourg)", Lang(0x0C, 5), "fr_LU", 1252},
    {"German (Standard)", Lang(0x07, 1), "de_DE", 1252},
    {"German (Swiss)", Lang(0x07, 2), "de_CH", 1252},
    {"German (Austrian)", Lang(0x07, 3), "de_AT", 1252},
    {"German (Luxembourg)", Lang(0x07, 4), "de_LU", 1252},
    {"German (Liechtenstein)", Lang(0x07, 5), "de_LI", 1252},
    {"Greek", Lang(0x08, 1), "el", 1253},
    {"Hebrew", Lang(0x0D, 1), "he", 1255},
    {"Hungarian", Lang(0x0E, 1), "hu", 1250},
    {"Icelandic", Lang(0x0F, 1), "is", 1252},
    {"Indonesian", Lang(0x21, 1), "id", 1252},
    {"Italian (Standard)", Lang(0x10, 1), "it_IT", 1252},
    {"Italian (Swiss)", Lang(0x10, 2), "it_CH", 1252},
    {"Latvian", Lang(0x26, 1), "lv", 1257},
    {"Lithuanian", Lang(0x27, 1), "lt", 1257},
    {"Norwegian (Bokmal)", Lang(0x14, 1), "nb", 1252},
    {"Norwegian (Nynorsk)", Lang(0x14, 2), "nn", 1252},
    {"Polish", Lang(0x15, 1), "pl", 1250},
    {"Portuguese (Standard)", Lang(0x16, 2), "pt_PT", 1252},
    {"Portuguese (Brazilian)", Lang(0x16, 1), "pt_BR", 1252},
    {"Romanian", Lang(0x18, 1), "ro", 1250},
    {"Russian", Lang(0x19, 1), "ru", 1251},
    {"Serbian (Latin)", Lang(0x1A, 2), "sr_Latn", 1250},
    {"Serbian (Cyrillic)", Lang(0x1A, 3), "sr_Cyrl", 1251},
    {"Slovak", Lang(0x1B, 1), "sk", 1250},
    {"Slovenian", Lang(0x24, 1), "sl", 1250},
    // Castilian is the traditional sort, in which "ch" and "ll" are letters.
    {"Spanish (Castilian)", Lang(0x0A, 1), "es@collation=traditional", 1252},
    {"Spanish (Mexican)", Lang(0x0A, 2), "es_MX", 1252},
    {"Spanish (Modern)", Lang(0x0A, 3), "es_ES", 1252},
    {"Spanish (Guatemala)", Lang(0x0A, 4), "es_GT", 1252},
    {"Spanish (Costa Rica)", Lang(0x0A, 5), "es_CR", 1252},
    {"Spanish (Panama)", Lang(0x0A, 6), "es_PA", 1252},
    {"Spanish (Dominican Republic)", Lang(0x0A, 7), "es_DO", 1252},
    {"Spanish (Venezuela)", Lang(0x0A, 8), "es_VE", 1252},
    {"Spanish (Colombia)", Lang(0x0A, 9), "es_CO", 1252},
    {"Spanish (Peru)", Lang(0x0A, 10), "es_PE", 1252},
    {"Spanish (Argentina)", Lang(0x0A, 11), "es_AR", 1252},
    {"Spanish (Ecuador)", Lang(0x0A, 12), "es_EC", 1252},
    {"Spanish (Chile)", Lang(0x0A, 13), "es_CL", 1252},
    {"Spanish (Uruguay)", Lang(0x0A, 14), "es_UY", 1252},
    {"Spanish (Paraguay)", Lang(0x0A, 15), "es_PY", 1252},
    {"Spanish (Bolivia)", Lang(0x0A, 16), "es_BO", 1252},
    {"Spanish (El Salvador)", Lang(0x0A, 17), "es_SV", 1252},
    {"Spanish (Honduras)", Lang(0x0A, 18), "es_HN", 1252},
    {"Spanish (Nicaragua)", Lang(0x0A, 19), "es_NI", 1252},
    {"Spanish (Puerto Rico)", Lang(0x0A, 20), "es_PR", 1252},
    {"Swedish (Standard)", Lang(0x1D, 1), "sv_SE", 1252},
    {"Swedish (Finland)", Lang(0x1D, 2), "sv_FI", 1252},
    {"Thai", Lang(0x1E, 1), "th", 874},
    {"Turkish", Lang(0x1F, 1), "tr", 1254},
    {"Ukranian", Lang(0x22, 1), "uk", 1251},
    {"Vietnamese", Lang(0x2A, 1), "vi", 1258},
}};

constexpr uint16_t kPrimaryGerman = 0x07;
constexpr std::string_view kDefaultOrder = "Default Order";
constexpr std::string_view kPhoneBookOrder = "German Phone Book Order";

// The mask strips the sublanguage, so Austrian 0x0C07 gives 7 and matches. An unlisted German
// sublanguage matches too, which is why callers look the language up first.
bool OffersPhoneBook(uint16_t languageId) { return languageId != 0 && (languageId & 0x3FF) == kPrimaryGerman; }

// Whether ICU opens a collator for the locale; asked once per pair, since
// opening a collator is costly and the answer cannot change in a process.
bool CollatorOpens(const std::string &locale)
{
    // Held while ICU opens the collator as well, so threads asking for the same new locale open it
    // once and the others wait.
    static std::mutex mutex;
    static std::vector<std::pair<std::string, bool>> known;
    std::lock_guard lock(mutex);
    // A remembered failure is returned like a success, so a locale that did not open is not tried
    // again.
    for (const auto &[name, ok] : known)
        if (name == locale)
            return ok;
    // ICU calls do nothing when the status they are given already holds an error, so it has to
    // start at zero.
    UErrorCode status = U_ZERO_ERROR;
    // The collator is only a probe: the caller owns what createInstance returns, and it is freed
    // when this function ends.
    std::unique_ptr<icu::Collator> coll(
        icu::Collator::createInstance(icu::Locale::createFromName(locale.c_str()), status));
    // U_SUCCESS accepts ICU's warnings too, such as the one for falling back to the root locale,
    // so true means that a collator opened, not that the locale has rules of its own.
    bool ok = U_SUCCESS(status) && coll != nullptr;
    known.emplace_back(locale, ok);
    return ok;
}

} // namespace

std::span<const TLanguageInfo> Languages() { return kLanguages; }

const TLanguageInfo *FindLanguage(uint16_t languageId)
{
    // Identifiers are unique in the table, so the first match is the only one. The pointer
    // returned leads into the constant table and must not be freed.
    for (const auto &l : kLanguages)
        if (l.languageId == languageId)
            return &l;
    return nullptr;
}

std::optional<std::string> IcuLocaleOf(uint16_t languageId, uint16_t sortId)
{
    // An unlisted language is refused here, before its sort identifier is looked at.
    const TLanguageInfo *lang = FindLanguage(languageId);
    if (lang == nullptr)
        return std::nullopt;
    // The empty string is a valid answer, bytewise order, and differs from std::nullopt, which
    // refuses the pair. Callers must test the optional before the string.
    if (languageId == 0)
        return sortId == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    if (sortId == 0)
        return std::string(lang->icuLocale);
    // The suffix is added to the regional locale: (0x0407, 1) gives "de_DE@collation=phonebook".
    if (sortId == 1 && OffersPhoneBook(languageId))
        return std::string(lang->icuLocale) + "@collation=phonebook";
    // Reached by pairs such as (0x0419, 1): Russian is listed but has no second order.
    return std::nullopt;
}

bool IsLocaleSupported(uint16_t languageId, uint16_t sortId)
{
    std::optional<std::string> locale = IcuLocaleOf(languageId, sortId);
    if (!locale)
        return false;
    // The empty locale has to be accepted before CollatorOpens is asked, since bytewise order uses
    // no collator.
    return locale->empty() || CollatorOpens(*locale);
}

uint16_t AnsiCodePage(uint16_t languageId)
{
    const TLanguageInfo *lang = FindLanguage(languageId);
    // Every entry has a code page other than 0, so 0 can only mean an unlisted language.
    return lang != nullptr ? lang->codePage : 0;
}

// The number is not checked: the 0 that AnsiCodePage gives for an unlisted language would become
// "windows-0", so test for it first.
std::string CodePageName(uint16_t codePage) { return "windows-" + std::to_string(codePage); }

std::vector<std::string_view> SortOrderNames(uint16_t languageId)
{
    if (FindLanguage(languageId) == nullptr)
        return {};
    // The order of the names is a contract: FindSortIdByName returns the position as the SortID,
    // and IcuLocaleOf expects the phone book at 1.
    if (OffersPhoneBook(languageId))
        return {kDefaultOrder, kPhoneBookOrder};
    return {kDefaultOrder};
}

std::optional<uint16_t> FindLanguageIdByName(std::string_view name)
{
    // A name must be spelled as in the table, letter case aside. The result is optional because 0
    // is itself a valid identifier, that of "ANSI Standard".
    for (const auto &l : kLanguages)
        if (os::SameNameNoCase(l.name, name))
            return l.languageId;
    return std::nullopt;
}

std::optional<uint16_t> FindSortIdByName(uint16_t languageId, std::string_view name)
{
    // An unlisted language gives an empty list, so the loop finds nothing. For 0x0407, "german
    // phone book order" is found at position 1; for 0x0419 the same name gives std::nullopt.
    std::vector<std::string_view> names = SortOrderNames(languageId);
    for (size_t i = 0; i < names.size(); ++i)
        if (os::SameNameNoCase(names[i], name))
            return uint16_t(i);
    return std::nullopt;
}

} // namespace tabula
