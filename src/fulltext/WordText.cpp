/*
 * Cuts UTF-16 text into folded UTF-8 words and offers the small UTF-8 helpers that go with them.
 * SplitWords and FoldWord share Folded, so a word folded alone compares equal to the same word cut
 * from a text.
 */
#include "fulltext/WordText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace fulltext {

namespace {

icu::UnicodeString Folded(const icu::UnicodeString &word)
{
    icu::UnicodeString s(word);
    // Folding comes first because it turns Ё into ё, so the one replacement below serves both
    // cases.
    s.foldCase();
    // Russian text is written with and without the dots over ё.
    s.findAndReplace(icu::UnicodeString(char16_t(0x0451)), icu::UnicodeString(char16_t(0x0435)));
    return s;
}

std::string ToUtf8(const icu::UnicodeString &s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool IsParagraphEnd(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x2028; }

} // namespace

std::vector<TTextWord> SplitWords(std::u16string_view text)
{
    std::vector<TTextWord> words;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaker(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    // When ICU gives no word breaker the result is an empty list, the same as for a text without
    // words.
    if (U_FAILURE(status) || !breaker)
        return words;
    int paragraph = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsParagraphEnd(text[end]))
            ++end;
        // The string only borrows the characters of text, and the breaker works on line, so both
        // must stay alive through the loop below.
        const icu::UnicodeString line(false, text.data() + start, int32_t(end - start));
        breaker->setText(line);
        int position = 0;
        int32_t from = breaker->first();
        for (int32_t to = breaker->next(); to != icu::BreakIterator::DONE; from = to, to = breaker->next()) {
            // Letters, numbers, kana and ideographs; not spaces or punctuation.
            if (breaker->getRuleStatus() < UBRK_WORD_NONE_LIMIT)
                continue;
            words.push_back({ToUtf8(Folded(line.tempSubStringBetween(from, to))), paragraph, position++});
        }
        // A line without words takes no number: in "a\n\nb" the word b stands in paragraph 1, not
        // 2.
        if (position > 0)
            ++paragraph;
        if (end >= text.size())
            break;
        // \r\n is one break.
        start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
    }
    return words;
}

std::string FoldWord(std::u16string_view word)
{
    return ToUtf8(Folded(icu::UnicodeString(false, word.data(), int32_t(word.size()))));
}

TWordScript ScriptOf(std::string_view utf8Word)
{
    int32_t i = 0;
    const int32_t length = int32_t(utf8Word.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t *>(utf8Word.data()), i, length, c);
        // Digits, signs and malformed bytes (negative c) are passed over, so "3д" counts as
        // Cyrillic.
        if (c < 0 || !u_isalpha(c))
            continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (script == USCRIPT_CYRILLIC)
            return TWordScript::Cyrillic;
        if (script == USCRIPT_LATIN)
            return TWordScript::Latin;
        return TWordScript::Other;
    }
    return TWordScript::Other;
}

std::string_view Utf8Head(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[n] is the first byte left out. For "яя" (4 bytes) and maxBytes 3, text[3] is a
    // continuation byte, so n drops to 2 and one whole "я" remains.
    size_t n = maxBytes;
    // Back off continuation bytes (10xxxxxx) to the start of a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    // Malformed UTF-8 does not fail here: ICU puts U+FFFD in its place.
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t *>(s.getBuffer()), size_t(s.length()));
}

} // namespace fulltext
