/*
 * Flattens a QTextDocument into plain values that tests can compare with == and that GoogleTest
 * can print. DescribeDocument walks the blocks and their fragments and yields one RtfPara per
 * block, holding its merged RtfSpan runs, while DocumentText gives just the text. The results are
 * copies, so they stay valid after the document changes or is destroyed.
 */
#pragma once

// A QTextDocument reduced to what a description's formatting is made of, so
// that tests compare documents paragraph by paragraph and run by run.

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextListFormat>

#include <optional>
#include <ostream>
#include <vector>

struct RtfSpan {
    QString text;
    QString family;
    // Taken from pointSizeF, which Qt reports as -1 for a font sized in pixels.
    double points = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // Compared with its alpha byte, which QColor::rgb and qRgb both set to 255, so expected values
    // should come from qRgb.
    std::optional<QRgb> color; // none: the editor's default text colour
    bool operator==(const RtfSpan &) const = default;
};

struct RtfPara {
    Qt::Alignment align = Qt::AlignLeft;
    // Holds the style alone, so neighbours in two separate bulleted lists look the same here.
    // Compare the QTextList pointers to tell them apart.
    std::optional<QTextListFormat::Style> list;
    std::vector<RtfSpan> spans;
    QString Text() const;
    bool operator==(const RtfPara &) const = default;
};

inline QString RtfPara::Text() const
{
    QString text;
    for (const RtfSpan &span : spans)
        text += span.text;
    return text;
}

// Adjacent runs with equal attributes are merged, attributes are resolved
// against the document's default font, and alignment 0 counts as left.
inline std::vector<RtfPara> DescribeDocument(const QTextDocument &doc)
{
    std::vector<RtfPara> paras;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        RtfPara para;
        // The mask drops vertical alignment bits, which would otherwise make equal paragraphs
        // differ.
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        para.align = align ? align : Qt::AlignLeft;
        if (block.textList())
            para.list = block.textList()->format().style();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QFont font = format.font().resolve(doc.defaultFont());
            RtfSpan span{fragment.text(), font.family(),    font.pointSizeF(), font.bold(),
                         font.italic(),   font.underline(), std::nullopt};
            // NoBrush means the run sets no colour of its own, which is kept apart from an
            // explicit black.
            if (format.foreground().style() != Qt::NoBrush)
                span.color = format.foreground().color().rgb();
            if (!para.spans.empty()) {
                RtfSpan &last = para.spans.back();
                // The probe borrows the previous run's text, so == compares the attributes alone.
                // Runs "ab" and "cd" in the same format thus become one span "abcd".
                RtfSpan probe = span;
                probe.text = last.text;
                if (probe == last) {
                    last.text += span.text;
                    continue;
                }
            }
            para.spans.push_back(span);
        }
        paras.push_back(para);
    }
    return paras;
}

// The paragraphs' texts joined with '\n' (line breaks stay U+2028).
inline QString DocumentText(const QTextDocument &doc)
{
    QStringList lines;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        lines << block.text();
    // Three blocks give two separators, so an empty last paragraph shows as a trailing '\n'.
    return lines.join(u'\n');
}

// GoogleTest finds the PrintTo overloads by argument type and uses them in failure messages.
inline void PrintTo(const RtfSpan &span, std::ostream *os)
{
    *os << '"' << span.text.toStdString() << "\" " << span.family.toStdString() << ' ' << span.points << "pt"
        << (span.bold ? " bold" : "") << (span.italic ? " italic" : "") << (span.underline ? " underline" : "");
    // The mask removes the alpha byte and no zeros are padded: red prints as #ff0000, but qRgb(0,
    // 0, 128) as #80. Resetting to dec keeps later numbers on the stream decimal.
    if (span.color)
        *os << " #" << std::hex << (*span.color & 0xffffff) << std::dec;
}

inline void PrintTo(const RtfPara &para, std::ostream *os)
{
    *os << "align " << int(para.align);
    // Prints Qt's enum value, which is negative for the built-in styles: a disc list shows as -1.
    if (para.list)
        *os << " list " << int(*para.list);
    for (const RtfSpan &span : para.spans) {
        *os << "\n    ";
        PrintTo(span, os);
    }
}
