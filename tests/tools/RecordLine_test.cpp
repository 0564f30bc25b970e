// The lines export, get and locate print come from the record's bytes the way
// FromCodePage and the escapes say, whatever the code page the tool reads
// with: every byte of a string, memo and BLOB value, a byte with no character
// in that code page, NULLs, and the fields converted through their text.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "InProcessTool.h"
#include "TempDir.h"
#include "os/CodePage.h"
#include "tools/ToolTable.h"
#include "tools/TsvFormat.h"

namespace tabula {
namespace {

TEST(RecordLine, EveryStoredByteIsPrintedAsItsCharacterOrItsEscape)
{
    TempDir dir;
    const std::string d = dir.Path();
    ASSERT_EQ(RunTool({"--codepage", "1252", "create", d, "T", "K:string:10:required", "S:string:250", "M:memo",
                       "B:blob", "N:integer", "F:float", "--primary", "K"})
                  .status,
              0);

    // Every byte windows-1252 has a character for in the memo, those that
    // are not plain ASCII letters and digits in the string (which has not the
    // room for all); every byte value in the BLOB.
    const std::array<char16_t, 256> *cp1252 = CodePageTable(1252);
    ASSERT_NE(cp1252, nullptr);
    std::string memo, text, blob;
    for (int b = 0; b < 256; ++b) {
        blob += static_cast<char>(b);
        if ((*cp1252)[static_cast<size_t>(b)] == 0xFFFD)
            continue;
        memo += static_cast<char>(b);
        if (b > 0 && (b < 0x20 || b >= 0x7F || b == '\\' || b == 'a'))
            text += static_cast<char>(b);
    }
    const std::string lines = "a\t" + EscapeTsvValue(FromCodePage(text, 1252)) + "\t" +
                              EscapeTsvValue(FromCodePage(memo, 1252)) + "\t" + EscapeTsvValue(blob) +
                              "\t-42\t0.1\nb\t\\N\t\\N\t\\N\t\\N\t\\N\n";
    const std::string file = dir.File("in.tsv");
    std::ofstream(file, std::ios::binary) << lines;
    ToolRun imported = RunTool({"--codepage", "1252", "import", d, "T", file});
    ASSERT_EQ(imported.status, 0) << imported.err;

    // 1255 has no character for some of those bytes (0xFF among them).
    for (const char *cp : {"1252", "1251", "1255"}) {
        const uint16_t codePage = ParseCodePageName(cp);
        ASSERT_NE(codePage, 0) << cp;
        const std::string first = "a\t" + EscapeTsvValue(FromCodePage(text, codePage)) + "\t" +
                                  EscapeTsvValue(FromCodePage(memo, codePage)) + "\t" + EscapeTsvValue(blob) +
                                  "\t-42\t0.1\n";
        const std::string second = "b\t\\N\t\\N\t\\N\t\\N\t\\N\n";
        EXPECT_EQ(RunTool({"--codepage", cp, "export", d, "T"}).out, first + second) << cp;
        EXPECT_EQ(RunTool({"--codepage", cp, "get", d, "T", "a"}).out, first) << cp;
        EXPECT_EQ(RunTool({"--codepage", cp, "locate", d, "T", "K", "B", "--ci"}).out, second) << cp;
    }
    // The reference itself shows the bytes 1255 lacks as \\xHH.
    EXPECT_NE(EscapeTsvValue(FromCodePage(text, 1255)).find("\\\\xFF"), std::string::npos);
}

} // namespace
} // namespace tabula
