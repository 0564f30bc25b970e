#include "os/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <map>
#include <mutex>
#include <string>

#include "os/CodePage.h"
#include "os/Locale.h"

namespace tabula {

namespace {

// English (United States): the mapping of LanguageID 0 tables.
constexpr uint16_t kBytewiseCodePage = 1252;

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

} // namespace

TCollator::TCollator(uint16_t languageId, uint16_t sortId, uint16_t codePage)
    : languageId_(languageId), sortId_(sortId), codePage_(codePage)
{}

TCollator::~TCollator() = default;

const TCollator *TCollator::For(uint16_t languageId, uint16_t sortId)
{
    static std::mutex mutex;
    static std::map<uint32_t, std::unique_ptr<TCollator>> cache;
    std::lock_guard lock(mutex);
    uint32_t keyOfPair = (uint32_t(sortId) << 16) | languageId;
    auto it = cache.find(keyOfPair);
    if (it != cache.end())
        return it->second.get();

    std::unique_ptr<TCollator> made;
    if (IsLocaleSupported(languageId, sortId)) {
        uint16_t codePage = languageId == 0 ? kBytewiseCodePage : AnsiCodePage(languageId);
        const std::array<char16_t, 256> *table = CodePageTable(codePage);
        if (table != nullptr) {
            made.reset(new TCollator(languageId, sortId, codePage));
            made->toUnicode_ = table;
            bool ok = true;
            if (languageId != 0) {
                std::string name = *IcuLocaleOf(languageId, sortId);
                UErrorCode status = U_ZERO_ERROR;
                icu::Locale locale = icu::Locale::createFromName(name.c_str());
                made->full_.reset(icu::Collator::createInstance(locale, status));
                if (U_SUCCESS(status) && made->full_) {
                    // String sort: punctuation and symbols are ordinary
                    // characters, never skipped.
                    made->full_->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
                    made->full_->setStrength(icu::Collator::TERTIARY);
                    // Scripts keep one order in every language (Latin before
                    // Greek before Cyrillic), as the table formats' own
                    // platform sorts them; CLDR would move a language's own
                    // script to the front.
                    int32_t none = UCOL_REORDER_CODE_NONE;
                    made->full_->setReorderCodes(&none, 1, status);
                    made->ignoreAccents_.reset(made->full_->clone());
                }
                if (U_SUCCESS(status) && made->ignoreAccents_) {
                    // Accents drop out at primary strength; the case level
                    // keeps upper and lower case apart, as ignoring only
                    // non-spacing marks does.
                    made->ignoreAccents_->setStrength(icu::Collator::PRIMARY);
                    made->ignoreAccents_->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
                }
                ok = U_SUCCESS(status) && made->full_ && made->ignoreAccents_;
            }
            // Case tables: a byte maps only when the mapped character exists
            // in the code page as one byte; otherwise it stays as it is.
            for (int b = 0; b < 256; ++b) {
                made->upper_[b] = made->lower_[b] = uint8_t(b);
                char16_t u = (*table)[b];
                if (b == 0 || u == 0xFFFD)
                    continue;
                for (int pass = 0; pass < 2; ++pass) {
                    UChar32 mapped = pass == 0 ? u_toupper(u) : u_tolower(u);
                    if (mapped == UChar32(u))
                        continue;
                    char16_t m16[2] = {};
                    int n = 0;
                    if (mapped <= 0xFFFF)
                        m16[n++] = char16_t(mapped);
                    else
                        continue;
                    TCodePageResult r = Utf16ToCodePage(std::u16string_view(m16, size_t(n)), codePage);
                    if (r.Ok() && r.Text.size() == 1)
                        (pass == 0 ? made->upper_ : made->lower_)[b] = uint8_t(r.Text[0]);
                }
            }
            if (!ok)
                made.reset();
        }
    }
    return cache.emplace(keyOfPair, std::move(made)).first->second.get();
}

int TCollator::CompareStrings(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength) const
{
    size_t na = 0, nb = 0;
    while (na < aLength && a[na] != 0)
        ++na;
    while (nb < bLength && b[nb] != 0)
        ++nb;
    if (!ignoreAccents_) {
        size_t n = na < nb ? na : nb;
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return a[i] < b[i] ? -1 : 1;
        return na == nb ? 0 : na < nb ? -1 : 1;
    }
    // Keys hold at most 1036 bytes, so the strings fit on the stack.
    char16_t ua[1040], ub[1040];
    if (na > 1040)
        na = 1040;
    if (nb > 1040)
        nb = 1040;
    for (size_t i = 0; i < na; ++i)
        ua[i] = (*toUnicode_)[a[i]];
    for (size_t i = 0; i < nb; ++i)
        ub[i] = (*toUnicode_)[b[i]];
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ignoreAccents_->compare(reinterpret_cast<const UChar *>(ua), int32_t(na),
                                                 reinterpret_cast<const UChar *>(ub), int32_t(nb), status);
    return Sign(r);
}

int TCollator::CompareChars(uint8_t a, uint8_t b) const
{
    if (!full_)
        return a == b ? 0 : a < b ? -1 : 1;
    UChar ua = (*toUnicode_)[a], ub = (*toUnicode_)[b];
    UErrorCode status = U_ZERO_ERROR;
    return Sign(full_->compare(&ua, 1, &ub, 1, status));
}

void TCollator::UpperCase(uint8_t *s, size_t length) const
{
    for (size_t i = 0; i < length && s[i] != 0; ++i)
        s[i] = upper_[s[i]];
}

void TCollator::LowerCase(uint8_t *s, size_t length) const
{
    for (size_t i = 0; i < length && s[i] != 0; ++i)
        s[i] = lower_[s[i]];
}

} // namespace tabula
