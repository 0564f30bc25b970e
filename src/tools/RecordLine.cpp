/*
 * Turns a dataset's current record into one tab-separated line. The constructor does what is the
 * same for every record: it builds a table for the code page and settles how each field's value is
 * read. Append then walks those columns, taking string, memo and blob bytes through a table and
 * other values through FieldToText. The writer keeps bare field pointers, so it must be rebuilt
 * once the fields are replaced, as Open in Tool.cpp does.
 */
#include "tools/RecordLine.h"

#include <string_view>

#include "dataaccess/Field.h"
#include "os/CodePage.h"
#include "tools/ToolTable.h"

namespace tabula {

using platform::TField;

namespace {

const char kHex[] = "0123456789ABCDEF";

void SetText(TTsvByteText &entry, std::string_view text)
{
    text.copy(entry.Text, text.size());
    entry.Size = static_cast<std::uint8_t>(text.size());
}

// What FromCodePage and then the escaping make of each byte.
TTsvByteTable CodePageEscapes(const std::array<char16_t, 256> &toUnicode)
{
    const TTsvByteTable &escapes = TsvEscapes();
    TTsvByteTable table;
    for (int b = 0; b < 256; ++b) {
        const char16_t u = toUnicode[static_cast<size_t>(b)];
        if (u == 0xFFFD) {
            // FromCodePage's "\xHH", whose backslash is escaped in turn.
            SetText(table.Bytes[b], std::string{'\\', '\\', 'x', kHex[b >> 4], kHex[b & 15]});
        } else if (u < 0x80) {
            // Looked up by the character, not by the byte. An entry left with size 0 means that
            // the byte stands for itself.
            const TTsvByteText &escaped = escapes.Bytes[u];
            if (escaped.Size > 0)
                table.Bytes[b] = escaped;
            else if (u != b)
                SetText(table.Bytes[b], std::string(1, static_cast<char>(u)));
        } else if (u < 0x800) {
            // Two bytes of UTF-8: 0xE9 becomes C3 A9.
            SetText(table.Bytes[b],
                    std::string{static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))});
        } else {
            // Three bytes are the most a char16_t needs: 0x20AC becomes E2 82 AC.
            SetText(table.Bytes[b],
                    std::string{static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                                static_cast<char>(0x80 | (u & 0x3F))});
        }
    }
    table.FindPlainAscii();
    return table;
}

} // namespace

TRecordLineWriter::TRecordLineWriter(const std::vector<TField *> &fields, uint16_t codePage) : codePage_(codePage)
{
    const std::array<char16_t, 256> *toUnicode = CodePageTable(codePage);
    if (toUnicode)
        text_ = CodePageEscapes(*toUnicode);
    for (const TField *f : fields) {
        TKind kind = TKind::Other;
        const platform::TFieldType type = f->DataType();
        if (toUnicode && dynamic_cast<const platform::TStringField *>(f) &&
            (type == platform::ftString || type == platform::ftFixedChar))
            kind = TKind::String;
        else if (dynamic_cast<const platform::TBlobField *>(f))
            kind = type == platform::ftMemo || type == platform::ftFmtMemo ? TKind::Memo : TKind::Blob;
        // Without a conversion table a memo goes through FieldToText, as strings then do; a blob
        // needs no code page and keeps its kind.
        if (kind == TKind::Memo && !toUnicode)
            kind = TKind::Other;
        columns_.push_back({f, kind});
    }
}

// Adds to what out already holds, so that Export can gather many lines in one buffer.
void TRecordLineWriter::Append(std::string &out) const
{
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0)
            out += '\t';
        const TField &f = *columns_[i].Field;
        if (f.IsNull()) {
            out += "\\N";
            continue;
        }
        // The static casts rest on the dynamic_cast checks made in the constructor.
        switch (columns_[i].Kind) {
        case TKind::String:
            AppendTsvBytes(out, static_cast<const platform::TStringField &>(f).AsStringView(), text_);
            break;
        case TKind::Memo:
            AppendTsvBytes(out, static_cast<const platform::TBlobField &>(f).AsStringView(), text_);
            break;
        case TKind::Blob:
            AppendTsvBytes(out, static_cast<const platform::TBlobField &>(f).AsStringView(), TsvEscapes());
            break;
        case TKind::Other:
            if (const TTsvField text = FieldToText(f, codePage_))
                AppendTsvValue(out, *text);
            else
                out += "\\N";
            break;
        }
    }
    out += '\n';
}

} // namespace tabula
