/*
 * Checks the bytes TRtfWriter::Write gives for small documents built in memory. The tests look for
 * literal fragments, mostly with contains, so the bytes between the fragments may change without
 * failing them. Font and colour numbers in the expected fragments depend on the order in which a
 * test's document uses them.
 */
#include "app/RtfWriter.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextListFormat>

#include <gtest/gtest.h>

namespace {

TEST(RtfWriter, AnEmptyDocumentIsStoredAsNoBytes)
{
    QTextDocument doc;
    EXPECT_TRUE(TRtfWriter::Write(doc).isNull());
    // Text set and then removed must leave the document as empty for the writer as a new one.
    doc.setPlainText("x");
    doc.setPlainText("");
    EXPECT_TRUE(TRtfWriter::Write(doc).isEmpty());
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    QTextCursor(&doc).createList(bullets); // a bullet with no text is no description either
    EXPECT_TRUE(TRtfWriter::Write(doc).isEmpty());
    doc.setPlainText("\n"); // two empty paragraphs are content
    EXPECT_FALSE(TRtfWriter::Write(doc).isEmpty());
}

TEST(RtfWriter, WritesTheRichEditHeaderAndBalancedGroups)
{
    QTextDocument doc;
    doc.setPlainText("text");
    const QByteArray rtf = TRtfWriter::Write(doc);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 "))
        << rtf.constData();
    EXPECT_TRUE(rtf.contains("{\\colortbl ;}"));
    EXPECT_TRUE(rtf.contains("\\viewkind4\\uc1\\pard"));
    EXPECT_TRUE(rtf.contains(" text\\par\r\n}"));
    EXPECT_TRUE(rtf.endsWith("}\r\n"));
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\')
            ++i; // an escaped brace is no group
        else if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}') {
            // The value before the decrement is compared, so "}{" fails at its first brace
            // although the final depth would be 0.
            EXPECT_GT(depth--, 0) << "at byte " << i;
        }
    }
    EXPECT_EQ(depth, 0);
}

TEST(RtfWriter, EscapesWindows1251AsHexAndTheRestAsUnicode)
{
    // Units above 32767 are written as signed 16-bit numbers: U+FF38 is 65336, less 65536 gives
    // -200. U+1F600 is written as its two surrogates, 55357 and 56832, hence -10179 and -8704. The
    // last case expects both special characters to vanish, leaving 1 and 2 side by side.
    const struct {
        QString text;
        QByteArray rtf;
    } cases[] = {
        {u"Привет"_qs, "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2"},
        {u"Ёё№"_qs, "\\'a8\\'b8\\'b9"},
        {u"é"_qs, "\\u233?"},
        {u"中"_qs, "\\u20013?"},
        {u"\uFF38"_qs, "\\u-200?"},
        {u"\U0001F600"_qs, "\\u-10179?\\u-8704?"},
        {u"a\\{b}"_qs, "a\\\\\\{b\\}"},
        {u"a\tb"_qs, "a\\tab b"},
        {u"a\u2028b"_qs, "a\\line b"},
        {u"1\u0001\uFFFC2"_qs, " 12\\par"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTextDocument doc;
        QTextCursor(&doc).insertText(c.text);
        const QByteArray rtf = TRtfWriter::Write(doc);
        EXPECT_TRUE(rtf.contains(c.rtf)) << rtf.constData();
    }
}

TEST(RtfWriter, WritesAlignmentBulletsAndCharacterAttributes)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // A new document already has one paragraph, so the first is formatted in place; insertBlock
    // would leave an empty one before it.
    cursor.setBlockFormat(centred);
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    red.setFontWeight(QFont::Bold);
    red.setFontPointSize(10);
    red.setFontFamilies({"Times New Roman"});
    cursor.insertText("red", red);
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    cursor.insertBlock(right, QTextCharFormat());
    cursor.insertText("right");
    // The default block format drops the right alignment, so nothing stands between \pard and the
    // bullet group.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    cursor.createList(bullets);
    cursor.insertText("item");

    const QByteArray rtf = TRtfWriter::Write(doc);
    EXPECT_TRUE(rtf.contains("{\\f1\\fnil\\fcharset204 Times New Roman;}")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("\\fcharset2 Symbol;}"));
    // The empty entry before the first semicolon is colour 0, which makes red number 1, used below
    // as \cf1.
    EXPECT_TRUE(rtf.contains("{\\colortbl ;\\red255\\green0\\blue0;}"));
    // 10 points are 20 half points, hence \fs20.
    EXPECT_TRUE(rtf.contains("\\pard\\qc\\f1\\fs20\\b\\cf1 red\\par"));
    EXPECT_TRUE(rtf.contains("\\pard\\qr\\f0"));
    // Symbol comes after the two text fonts f0 and f1, hence f2.
    EXPECT_TRUE(rtf.contains("\\pard{\\pntext\\f2\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'B7}}"));
}

} // namespace
