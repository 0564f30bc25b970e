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

void AppendUtf8(std::string &out, char32_t c)
{
    char buf[4];
    int32_t i = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t *>(buf), i, 4, c, error);
    out.append(buf, size_t(i));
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
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr) {
        result.Status = TCodePageStatus::UnknownCodePage;
        return result;
    }
    result.Text.reserve(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        char16_t u = t->ToUnicode[uint8_t(bytes[i])];
        if (u == 0xFFFD) {
            result.Status = TCodePageStatus::Unrepresentable;
            result.ErrorOffset = i;
            result.Text.clear();
            return result;
        }
        AppendUtf8(result.Text, u);
    }
    return result;
}

TCodePageResult Utf8ToCodePage(std::string_view utf8, uint16_t codePage)
{
    TCodePageResult result;
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr) {
        result.Status = TCodePageStatus::UnknownCodePage;
        return result;
    }
    const auto *s = reinterpret_cast<const uint8_t *>(utf8.data());
    int32_t length = int32_t(utf8.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            result = {TCodePageStatus::InvalidInput, {}, size_t(start), 0};
            return result;
        }
        auto it = t->FromUnicode.find(char32_t(c));
        if (it == t->FromUnicode.end()) {
            result = {TCodePageStatus::Unrepresentable, {}, size_t(start), char32_t(c)};
            return result;
        }
        result.Text.push_back(char(it->second));
    }
    return result;
}

TCodePageResult16 CodePageToUtf16(std::string_view bytes, uint16_t codePage)
{
    TCodePageResult16 result;
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr) {
        result.Status = TCodePageStatus::UnknownCodePage;
        return result;
    }
    result.Text16.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        char16_t u = t->ToUnicode[uint8_t(bytes[i])];
        if (u == 0xFFFD) {
            result.Status = TCodePageStatus::Unrepresentable;
            result.ErrorOffset = i;
            result.Text16.clear();
            return result;
        }
        result.Text16.push_back(u);
    }
    return result;
}

TCodePageResult Utf16ToCodePage(std::u16string_view utf16, uint16_t codePage)
{
    TCodePageResult result;
    const TCodePageTables *t = Tables(codePage);
    if (t == nullptr) {
        result.Status = TCodePageStatus::UnknownCodePage;
        return result;
    }
    const auto *s = reinterpret_cast<const UChar *>(utf16.data());
    int32_t length = int32_t(utf16.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U16_NEXT(s, i, length, c);
        if (U_IS_SURROGATE(c)) {
            result = {TCodePageStatus::InvalidInput, {}, size_t(start), 0};
            return result;
        }
        auto it = t->FromUnicode.find(char32_t(c));
        if (it == t->FromUnicode.end()) {
            result = {TCodePageStatus::Unrepresentable, {}, size_t(start), char32_t(c)};
            return result;
        }
        result.Text.push_back(char(it->second));
    }
    return result;
}

} // namespace tabula
