#include "os/CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "os/Locale.h"

namespace tabula {

namespace {

struct TCodePageTables {
    std::array<char16_t, 256> ToUnicode{};
    std::unordered_map<char32_t, uint8_t> FromUnicode;
};

// Built through ICU once per code page. Only a byte whose character converts
// back to the same byte goes into FromUnicode, so a character reaches the
// table only through its exact mapping.
std::unique_ptr<TCodePageTables> BuildTables(uint16_t codePage)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *conv = ucnv_open(CodePageName(codePage).c_str(), &status);
    if (U_FAILURE(status) || conv == nullptr)
        return nullptr;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(conv, &ucnv_close);
    if (ucnv_getMaxCharSize(conv) != 1)
        return nullptr;
    auto tables = std::make_unique<TCodePageTables>();
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        UChar out[4] = {};
        status = U_ZERO_ERROR;
        ucnv_reset(conv);
        int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &status);
        if (U_FAILURE(status) || n != 1 || U16_IS_SURROGATE(out[0])) {
            tables->ToUnicode[b] = 0xFFFD;
            continue;
        }
        tables->ToUnicode[b] = out[0];
        char back[4] = {};
        status = U_ZERO_ERROR;
        ucnv_reset(conv);
        int32_t m = ucnv_fromUChars(conv, back, 4, out, 1, &status);
        if (U_SUCCESS(status) && m == 1 && uint8_t(back[0]) == b)
            tables->FromUnicode.emplace(out[0], uint8_t(b));
    }
    // Byte 0 is the string terminator in every record; it always stands for U+0000.
    tables->ToUnicode[0] = 0;
    tables->FromUnicode[0] = 0;
    return tables;
}

const TCodePageTables *Tables(uint16_t codePage)
{
    static std::mutex mutex;
    static std::map<uint16_t, std::unique_ptr<TCodePageTables>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(codePage);
    if (it == cache.end())
        it = cache.emplace(codePage, BuildTables(codePage)).first;
    return it->second.get();
}

// c is never a surrogate: the tables hold none.
void AppendUtf8(std::string &out, char16_t c)
{
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char *>(buf), size_t(n));
}

// Hands each byte's character to `put` in order. The first byte the code page
// has no character for fails the whole text, at its offset.
template <class TPut>
TCodePageStatus Decode(std::string_view bytes, uint16_t codePage, size_t &errorOffset, TPut &&put)
{
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr)
        return TCodePageStatus::UnknownCodePage;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char16_t u = t->ToUnicode[uint8_t(bytes[i])];
        if (u == 0xFFFD) {
            errorOffset = i;
            return TCodePageStatus::Unrepresentable;
        }
        put(u);
    }
    return TCodePageStatus::Ok;
}

// UTF-8 or UTF-16 by the code unit. The first malformed sequence or lone
// surrogate, or the first character the code page has no byte for, fails the
// whole text at its offset.
template <class TUnit>
TCodePageResult Encode(std::basic_string_view<TUnit> text, uint16_t codePage)
{
    TCodePageResult result;
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr) {
        result.Status = TCodePageStatus::UnknownCodePage;
        return result;
    }
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        if constexpr (sizeof(TUnit) == 1)
            U8_NEXT(reinterpret_cast<const uint8_t *>(text.data()), i, length, c);
        else
            U16_NEXT(reinterpret_cast<const UChar *>(text.data()), i, length, c);
        if (c < 0 || U_IS_SURROGATE(c))
            return {TCodePageStatus::InvalidInput, {}, size_t(start), 0};
        auto it = t->FromUnicode.find(char32_t(c));
        if (it == t->FromUnicode.end())
            return {TCodePageStatus::Unrepresentable, {}, size_t(start), char32_t(c)};
        result.Text.push_back(char(it->second));
    }
    return result;
}

} // namespace

bool IsCodePageAvailable(uint16_t codePage) { return Tables(codePage) != nullptr; }

const std::array<char16_t, 256> *CodePageTable(uint16_t codePage)
{
    const TCodePageTables *t = Tables(codePage);
    return t != nullptr ? &t->ToUnicode : nullptr;
}

TCodePageResult CodePageToUtf8(std::string_view bytes, uint16_t codePage)
{
    TCodePageResult result;
    result.Text.reserve(bytes.size() * 2);
    result.Status = Decode(bytes, codePage, result.ErrorOffset, [&](char16_t u) { AppendUtf8(result.Text, u); });
    if (!result.Ok())
        result.Text.clear();
    return result;
}

TCodePageResult16 CodePageToUtf16(std::string_view bytes, uint16_t codePage)
{
    TCodePageResult16 result;
    result.Text16.reserve(bytes.size());
    result.Status = Decode(bytes, codePage, result.ErrorOffset, [&](char16_t u) { result.Text16.push_back(u); });
    if (!result.Ok())
        result.Text16.clear();
    return result;
}

TCodePageResult Utf8ToCodePage(std::string_view utf8, uint16_t codePage) { return Encode(utf8, codePage); }

TCodePageResult Utf16ToCodePage(std::u16string_view utf16, uint16_t codePage) { return Encode(utf16, codePage); }

} // namespace tabula
