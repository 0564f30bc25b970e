#pragma once
// Locale-aware comparison and case mapping of single-byte strings, the
// three locale services the keys need:
//
//   - comparing two byte strings under a locale with string sort, ignoring
//     non-spacing marks (accents), case still counting;
//   - comparing two single characters with string sort only, which orders
//     the 256 byte values into a table's character map;
//   - upper-casing (and lower-casing) a zero-terminated string.
//
// A collator stands for one LanguageID/SortID pair. Bytes are first taken to
// Unicode through the language's ANSI code page, then compared with the ICU
// collator of that language. LanguageID 0 has no collator: its strings
// compare as unsigned bytes and change case as English (United States) does
// in windows-1252.
//
// Collators are built once per pair and live for the process; their
// operations are const and may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace tabula {

class TCollator {
public:
    // The process-wide collator of a pair, or nullptr when the pair is not
    // supported (IsLocaleSupported).
    static const TCollator *For(uint16_t languageId, uint16_t sortId);

    ~TCollator();
    TCollator(const TCollator &) = delete;
    TCollator &operator=(const TCollator &) = delete;

    uint16_t LanguageId() const { return languageId_; }
    uint16_t SortId() const { return sortId_; }
    uint16_t CodePage() const { return codePage_; }
    bool Bytewise() const { return languageId_ == 0; }

    // -1, 0 or 1. Each string ends at its length or at its first zero byte,
    // whichever comes first, so zero padding never counts.
    int CompareStrings(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength) const;
    // -1, 0 or 1 for two one-character strings, accents and case counting.
    int CompareChars(uint8_t a, uint8_t b) const;

    uint8_t Upper(uint8_t c) const { return upper_[c]; }
    uint8_t Lower(uint8_t c) const { return lower_[c]; }
    // Maps the bytes up to the first zero (or length) in place.
    void UpperCase(uint8_t *s, size_t length) const;
    void LowerCase(uint8_t *s, size_t length) const;

private:
    TCollator(uint16_t languageId, uint16_t sortId, uint16_t codePage);

    uint16_t languageId_;
    uint16_t sortId_;
    uint16_t codePage_;
    const std::array<char16_t, 256> *toUnicode_ = nullptr;
    std::unique_ptr<icu::Collator> ignoreAccents_; // primary strength plus case level
    std::unique_ptr<icu::Collator> full_;          // tertiary strength
    std::array<uint8_t, 256> upper_{};
    std::array<uint8_t, 256> lower_{};
};

} // namespace tabula
