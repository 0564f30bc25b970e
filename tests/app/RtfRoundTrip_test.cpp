/*
 * Checks that a document written as RTF and read back is described the same as before. One test
 * builds its document in memory, the other starts from RTF files on disk. Both pass it through
 * TRtfWriter::Write and TRtfReader::Read and compare the paragraph lists that DescribeDocument
 * gives, so a difference it does not report goes unnoticed here.
 */
#include "app/RtfReader.h"
#include "app/RtfWriter.h"

#include "app/RtfDocument.h"

#include <QFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

namespace {

// The sixteen colours of the editor's colour list.
const QRgb kPalette[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

QTextCharFormat Format(const QString &family, double points, bool bold = false, bool italic = false,
                       bool underline = false)
{
    QTextCharFormat format;
    format.setFontFamilies({family});
    format.setFontPointSize(points);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    format.setFontUnderline(underline);
    return format;
}

// The fresh block format carries no list membership, so a paragraph begun after a list item stays
// outside the list until list->add takes it in. The empty character format keeps the previous
// text's formatting from running on.
void NewParagraph(QTextCursor &cursor, Qt::Alignment align)
{
    QTextBlockFormat format;
    format.setAlignment(align);
    cursor.insertBlock(format, QTextCharFormat());
}

// A description with every kind of formatting the editor can give.
void BuildRichDocument(QTextDocument &doc)
{
    QTextCursor cursor(&doc);
    cursor.insertText(u"Жирный"_qs, Format("Arial", 10, true));
    cursor.insertText(u" курсив"_qs, Format("Arial", 10, false, true));
    cursor.insertText(" underlined", Format("Arial", 10, false, false, true));
    cursor.insertText(" all three", Format("Arial", 10, true, true, true));
    cursor.insertText(u" Courier 8"_qs, Format("Courier New", 8));
    cursor.insertText(u" Times 72"_qs, Format("Times New Roman", 72));
    // RTF counts font sizes in half points, so 10.5 becomes 21 and stays exact.
    cursor.insertText(" 10.5", Format("Arial", 10.5));

    NewParagraph(cursor, Qt::AlignHCenter);
    for (int i = 0; i < 16; ++i) {
        QTextCharFormat format = Format("Arial", 10);
        format.setForeground(QColor(kPalette[i]));
        cursor.insertText(QString("c%1 ").arg(i), format);
    }
    cursor.insertText("auto", Format("Arial", 10));

    NewParagraph(cursor, Qt::AlignRight);
    // The emoji lies outside the basic plane and takes two UTF-16 units, which must come back as
    // one character.
    cursor.insertText(u"Outside windows-1251: é ü 中文 Ελληνικά \U0001F600 and ёЁ"_qs, Format("Tahoma", 12));

    NewParagraph(cursor, Qt::AlignJustify);
    // U+2028 breaks the line without starting a new paragraph; braces and the backslash are RTF
    // syntax and need escaping.
    cursor.insertText("tab\there, line\u2028break, braces {\\} ", Format("Arial", 10));

    NewParagraph(cursor, Qt::AlignLeft);
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    // createList makes the current paragraph, number 4, the first item; numbers 5 and 6 join
    // through list->add.
    QTextList *list = cursor.createList(bullets);
    cursor.insertText(u"первый пункт"_qs, Format("Arial", 10));
    NewParagraph(cursor, Qt::AlignLeft);
    list->add(cursor.block());
    cursor.insertText("second", Format("Arial", 10, true));
    cursor.insertText(" item", Format("Arial", 10));
    NewParagraph(cursor, Qt::AlignHCenter);
    list->add(cursor.block());
    cursor.insertText(u"третий по центру"_qs, Format("Arial", 10));

    NewParagraph(cursor, Qt::AlignLeft);
    cursor.insertText("after the list", Format("Arial", 10));
    NewParagraph(cursor, Qt::AlignLeft); // an empty last paragraph
}

TEST(RtfRoundTrip, EveryFormattingReadsBackEqual)
{
    QTextDocument original;
    BuildRichDocument(original);
    const std::vector<RtfPara> expected = DescribeDocument(original);
    // Stops the test before the fixed indexes 4 and 6 could run past the end.
    ASSERT_EQ(expected.size(), 9u);
    ASSERT_EQ(expected[4].list, QTextListFormat::ListDisc);
    ASSERT_EQ(expected[6].list, QTextListFormat::ListDisc);

    QTextDocument read;
    ASSERT_TRUE(TRtfReader::Read(TRtfWriter::Write(original), read));
    const std::vector<RtfPara> actual = DescribeDocument(read);
    // The loop indexes both lists by the same number, so the sizes must agree first.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "paragraph " << i;
    // The three items stay one list.
    EXPECT_EQ(read.findBlockByNumber(4).textList(), read.findBlockByNumber(6).textList());
}

// RTF of other writers, once read, must survive our own write and read.
TEST(RtfRoundTrip, ForeignRtfSurvivesWriteAndRead)
{
    for (const char *name : {"libreoffice-formatting.rtf", "libreoffice-bullets.rtf"}) {
        SCOPED_TRACE(name);
        QFile file(QStringLiteral(APP_TEST_DATA_DIR "/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QTextDocument first;
        ASSERT_TRUE(TRtfReader::Read(file.readAll(), first));
        QTextDocument second;
        ASSERT_TRUE(TRtfReader::Read(TRtfWriter::Write(first), second));
        // The reference is what the reader made of the foreign file, not the file's own bytes, so
        // formatting the reader drops is not missed here.
        EXPECT_EQ(DescribeDocument(second), DescribeDocument(first));
    }
}

} // namespace
