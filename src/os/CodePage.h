#pragma once
// Text in the tables' single-byte ANSI code pages, and its way to and from
// Unicode. Words, abbreviations and every string field are stored as bytes of
// the table's code page (windows-1251 for the dictionary); the program and
// the command line work in UTF-8, and convert at the edge with these.
//
// A character the code page cannot hold is a failure that names where it
// stands, never a silent '?' or a best-fit look-alike: text is refused rather
// than stored mangled. The byte tables come from ICU's converters and keep
// only exact round-trip mappings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabula {

enum class TCodePageStatus : uint8_t {
    Ok,
    Unrepresentable, // a character has no byte in the code page
    InvalidInput,    // the UTF-8 or UTF-16 input is malformed
    UnknownCodePage,
};

struct TCodePageResult {
    TCodePageStatus Status = TCodePageStatus::Ok;
    std::string Text;       // the converted text when Status is Ok
    size_t ErrorOffset = 0; // byte (UTF-8) or code unit (UTF-16) offset of the offending input
    char32_t ErrorChar = 0; // the character that could not be converted, when known

    bool Ok() const { return Status == TCodePageStatus::Ok; }
};

// Whether the code page is single-byte and known to ICU.
bool IsCodePageAvailable(uint16_t codePage);

TCodePageResult CodePageToUtf8(std::string_view bytes, uint16_t codePage);
TCodePageResult Utf8ToCodePage(std::string_view utf8, uint16_t codePage);

// UTF-16 forms for callers that hold UTF-16 text (Qt). The UTF-16 result is
// in Text16; Text stays empty.
struct TCodePageResult16 {
    TCodePageStatus Status = TCodePageStatus::Ok;
    std::u16string Text16;
    size_t ErrorOffset = 0;
    bool Ok() const { return Status == TCodePageStatus::Ok; }
};
TCodePageResult16 CodePageToUtf16(std::string_view bytes, uint16_t codePage);
TCodePageResult Utf16ToCodePage(std::u16string_view utf16, uint16_t codePage);

// The UTF-16 code unit of every byte of a single-byte code page; nullptr for
// an unknown one. The table lives for the rest of the process.
const std::array<char16_t, 256> *CodePageTable(uint16_t codePage);

} // namespace tabula
