/*
 * Turns a QTextDocument into RTF bytes in two passes over its blocks. The first pass resolves the
 * character formats, which numbers the fonts and colours and caches the result by format index.
 * The second writes the paragraphs with those numbers, giving a property only where it differs
 * from the one in force. The header with its font and colour tables is put together last, in front
 * of the finished body. The order matters because the bullet font takes the number after the last
 * text font, so the font list has to be complete before the first list item is written.
 */
#include "app/RtfWriter.h"

#include "app/RtfCodePage.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextListFormat>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The look of one run in RTF's units: table numbers and half-points. The defaults are what a
// reader assumes before any control word, so a first run in font 0 at 12 points with the auto
// colour needs no words at all.
struct TRunProps {
    int Font = 0;
    int HalfPoints = 24; // RTF's own default when \fs is absent
    int Color = 0;       // 0: the "auto" entry of the colour table
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
};

class TWriter {
public:
    // Keeps a reference, so the document has to outlive the writer and stay unchanged between the
    // two passes.
    explicit TWriter(const QTextDocument &doc) : doc_(doc) {}
    QByteArray Write();

private:
    TRunProps PropsOf(int formatIndex, const QTextCharFormat &format);
    void WriteProps(const TRunProps &props);
    void WriteText(QStringView text);
    void WriteChar(char16_t c);
    void WriteListItem(const QTextBlock &block);
    void WriteWord(const char *word, int param)
    {
        out_ += '\\';
        out_ += word;
        out_ += QByteArray::number(param);
        // The delimiter is put off, not written, because a following backslash or brace ends the
        // word by itself. Only plain text needs the space.
        needSpace_ = true;
    }
    void WriteWord(const char *word)
    {
        out_ += '\\';
        out_ += word;
        needSpace_ = true;
    }
    int FontIndex(const QString &family);
    int ColorIndex(QRgb rgb);

    const QTextDocument &doc_;
    QByteArray out_;
    bool needSpace_ = false; // the last control word needs its delimiter before text
    // A font's position here is its \f number. Names are only appended, so a number once given
    // stays right.
    QStringList fonts_;
    // A colour's position here plus one is its \cf number.
    QList<QRgb> colors_;
    // What a reader has in force at the end of out_; WriteProps compares with it.
    TRunProps current_;
    std::unordered_map<int, TRunProps> props_; // by the document's format index
    // Stays -1 when the document has no list, and then no Symbol font is declared.
    int symbolFont_ = -1;
};

// Gives the number of a font and adds it when new. Names are compared with letter case, so two
// spellings get two entries; an empty family counts as Arial.
int TWriter::FontIndex(const QString &family)
{
    const QString name = family.isEmpty() ? QStringLiteral("Arial") : family;
    qsizetype i = fonts_.indexOf(name);
    if (i < 0) {
        fonts_.append(name);
        i = fonts_.size() - 1;
    }
    return static_cast<int>(i);
}

int TWriter::ColorIndex(QRgb rgb)
{
    // Sets the alpha to opaque, so colours that differ only in transparency share one entry.
    rgb = qRgb(qRed(rgb), qGreen(rgb), qBlue(rgb));
    qsizetype i = colors_.indexOf(rgb);
    if (i < 0) {
        colors_.append(rgb);
        i = colors_.size() - 1;
    }
    return static_cast<int>(i) + 1; // entry 0 is "auto"
}

// Resolves a format to table numbers, adding its font and colour when they are new. By the second
// pass the formats are all in the cache, so nothing is added there; a font added then would take
// the number already given to Symbol.
TRunProps TWriter::PropsOf(int formatIndex, const QTextCharFormat &format)
{
    const auto known = props_.find(formatIndex);
    if (known != props_.end())
        return known->second;
    // Whatever the format leaves unset comes from the document's default font.
    const QFont font = format.font().resolve(doc_.defaultFont());
    TRunProps props;
    props.Font = FontIndex(font.family());
    // A font sized in pixels reports a point size of -1 and is written as 12 points.
    const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : 12.0;
    // 10.5 points become 21 half-points; the range kept is 1 to 1638 points.
    props.HalfPoints = std::clamp(static_cast<int>(std::lround(points * 2)), 2, 3276);
    props.Bold = font.bold();
    props.Italic = font.italic();
    props.Underline = font.underline();
    const QBrush foreground = format.foreground();
    props.Color = foreground.style() == Qt::NoBrush ? 0 : ColorIndex(foreground.color().rgb());
    props_.emplace(formatIndex, props);
    return props;
}

// Writes only the differences from current_ and then makes props the current state. Going from
// bold to plain gives \b0, and two runs of the same look give nothing. The state carries over
// paragraph ends, since \pard resets paragraph properties and not character ones.
void TWriter::WriteProps(const TRunProps &props)
{
    if (props.Font != current_.Font)
        WriteWord("f", props.Font);
    if (props.HalfPoints != current_.HalfPoints)
        WriteWord("fs", props.HalfPoints);
    if (props.Bold != current_.Bold)
        props.Bold ? WriteWord("b") : WriteWord("b", 0);
    if (props.Italic != current_.Italic)
        props.Italic ? WriteWord("i") : WriteWord("i", 0);
    if (props.Underline != current_.Underline)
        props.Underline ? WriteWord("ul") : WriteWord("ulnone");
    if (props.Color != current_.Color)
        WriteWord("cf", props.Color);
    current_ = props;
}

// Writes one UTF-16 unit, escaped as needed, and settles the delimiter left open by the last
// control word.
void TWriter::WriteChar(char16_t c)
{
    switch (c) {
    case u'\\':
        out_ += "\\\\";
        needSpace_ = false;
        return;
    case u'{':
        out_ += "\\{";
        needSpace_ = false;
        return;
    case u'}':
        out_ += "\\}";
        needSpace_ = false;
        return;
    case u'\t':
        WriteWord("tab");
        return;
    case QChar::LineSeparator:
        WriteWord("line");
        return;
    default:
        break;
    }
    // Control characters and object placeholders carry nothing a reader shows.
    if (c < 0x20 || c == QChar::ObjectReplacementCharacter || c == QChar::ParagraphSeparator)
        return;
    if (c < 0x80) {
        // Without the space, \b followed by "ar" would read as \bar. A text that itself begins
        // with a space gets two, as the reader swallows the first.
        if (needSpace_)
            out_ += ' ';
        needSpace_ = false;
        out_ += static_cast<char>(c);
        return;
    }
    // A negative result means the character has no windows-1251 byte. U+0436 has the byte E6 and
    // is written as \'e6.
    const int byte = RtfWindows1251Byte(c);
    if (byte >= 0) {
        static const char hex[] = "0123456789abcdef";
        out_ += "\\'";
        out_ += hex[byte >> 4];
        out_ += hex[byte & 15];
    } else {
        // \uN takes a signed 16-bit number; the '?' is what \uc1 readers skip.
        out_ += "\\u";
        out_ += QByteArray::number(c < 0x8000 ? int(c) : int(c) - 0x10000);
        out_ += '?';
    }
    needSpace_ = false;
}

void TWriter::WriteText(QStringView text)
{
    for (QChar c : text)
        WriteChar(c.unicode());
}

// Writes the item's marker and hanging indent, so it has to come after \pard, which would reset
// them. The font chosen for the marker ends with its group, so current_ still holds afterwards.
void TWriter::WriteListItem(const QTextBlock &block)
{
    const QTextList *list = block.textList();
    const QTextListFormat::Style style = list->format().style();
    const bool numbered = style == QTextListFormat::ListDecimal || style == QTextListFormat::ListLowerAlpha ||
                          style == QTextListFormat::ListUpperAlpha || style == QTextListFormat::ListLowerRoman ||
                          style == QTextListFormat::ListUpperRoman;
    // Disc, circle, square and any other style not listed above all come out as the same bullet.
    if (!numbered) {
        out_ += "{\\pntext\\f" + QByteArray::number(symbolFont_) + "\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf" +
                QByteArray::number(symbolFont_) + "\\pnindent0{\\pntxtb\\'B7}}";
    } else {
        const char *kind = style == QTextListFormat::ListLowerAlpha   ? "pnlcltr"
                           : style == QTextListFormat::ListUpperAlpha ? "pnucltr"
                           : style == QTextListFormat::ListLowerRoman ? "pnlcrm"
                           : style == QTextListFormat::ListUpperRoman ? "pnucrm"
                                                                      : "pndec";
        // The rich-edit control shows \pntext as it stands; it is the item's
        // marker as this document numbers it.
        out_ += "{\\pntext\\f" + QByteArray::number(current_.Font) + ' ';
        // The space after the font number is already written; a second one would show in the
        // marker.
        needSpace_ = false;
        WriteText(list->itemText(block));
        out_ += "\\tab}{\\*\\pn\\pnlvlbody\\pnf" + QByteArray::number(current_.Font) + "\\pnindent0\\pnstart1\\" +
                kind + "{\\pntxta.}}";
    }
    // The first line starts at 720 - 360 = 360 twips, a quarter of an inch, and the other lines at
    // half an inch. The words are appended directly, so needSpace_ is set by hand.
    out_ += "\\fi-360\\li720";
    needSpace_ = true;
}

// The default font is registered first so that it becomes font 0, the one \deff0 names and
// current_ starts from.
QByteArray TWriter::Write()
{
    // Fonts and colours first: the tables come before the text.
    FontIndex(doc_.defaultFont().family());
    bool anyList = false;
    // The first pass takes in the blocks' own formats too, since an empty paragraph is written
    // with them.
    for (QTextBlock block = doc_.begin(); block.isValid(); block = block.next()) {
        PropsOf(block.charFormatIndex(), block.charFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it)
            PropsOf(it.fragment().charFormatIndex(), it.fragment().charFormat());
        anyList = anyList || block.textList();
    }
    if (anyList)
        symbolFont_ = static_cast<int>(fonts_.size());

    QByteArray body;
    std::swap(out_, body);
    current_ = TRunProps{};
    for (QTextBlock block = doc_.begin(); block.isValid(); block = block.next()) {
        // Drops the alignment and indents of the paragraph before; a paragraph with no alignment
        // word is therefore left-aligned.
        WriteWord("pard");
        if (block.textList())
            WriteListItem(block);
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (align & Qt::AlignHCenter)
            WriteWord("qc");
        else if (align & Qt::AlignJustify)
            WriteWord("qj");
        else if ((align & Qt::AlignRight) && !(align & Qt::AlignLeft))
            WriteWord("qr");
        bool empty = true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            WriteProps(PropsOf(fragment.charFormatIndex(), fragment.charFormat()));
            WriteText(fragment.text());
            empty = false;
        }
        // An empty paragraph keeps the look of its paragraph mark.
        if (empty)
            WriteProps(PropsOf(block.charFormatIndex(), block.charFormat()));
        WriteWord("par");
        out_ += "\r\n";
        // The line break already ends \par, and RTF readers ignore it as text.
        needSpace_ = false;
    }
    std::swap(out_, body);

    out_ = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl";
    for (qsizetype i = 0; i < fonts_.size(); ++i) {
        out_ += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset204 ";
        // The entry's text ends with its delimiter, so the font name must not get another space.
        needSpace_ = false;
        // A ';' would end the entry early.
        WriteText(QString(fonts_[i]).remove(u';'));
        out_ += ";}";
    }
    if (symbolFont_ >= 0)
        out_ += "{\\f" + QByteArray::number(symbolFont_) + "\\fnil\\fcharset2 Symbol;}";
    // The lone ';' is the empty entry 0, which is why ColorIndex counts from 1.
    out_ += "}\r\n{\\colortbl ;";
    for (QRgb rgb : colors_)
        out_ += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) + "\\blue" +
                QByteArray::number(qBlue(rgb)) + ';';
    out_ += "}\r\n\\viewkind4\\uc1";
    out_ += body;
    out_ += "}\r\n";
    return out_;
}

} // namespace

QByteArray TRtfWriter::Write(const QTextDocument &doc)
{
    // Only a single blank paragraph counts as empty; two blank paragraphs are written out.
    if (doc.isEmpty())
        return {};
    return TWriter(doc).Write();
}
