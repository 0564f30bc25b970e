/*
 * Feeds RTF snippets to TRtfReader::Read and checks both its return value and the document it
 * fills. Most well-formed cases wrap a body in a shared header of fonts and colours, while the
 * damaged and limit cases spell out their whole input. Texts are compared through DocumentText,
 * attributes through DescribeDocument, and list membership through ShapeOf, which also sees
 * whether neighbours share a list. Read may return false and still leave usable text, so the tests
 * for broken input check the two separately.
 */
#include "app/RtfReader.h"

#include "app/RtfDocument.h"

#include <QStringEncoder>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Fonts of several charsets, so a case can pick the code page of its bytes.
const QByteArray kHeader =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}{\\f1\\fnil\\fcharset238 Arial CE;}"
    "{\\f2\\fnil\\fcharset0 Arial;}{\\f3\\fnil\\fcharset161 Arial Greek;}{\\f4\\fnil Tahoma;}"
    "{\\f5\\fnil\\fcharset128 MS Mincho;}}"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}\\viewkind4\\uc1\\pard ";

// The header ends with a space that closes \pard, so the body may start with text or a control
// word. It starts in font 0, Arial with charset 204, and the closing brace ends the document
// group.
QByteArray Rtf(const QByteArray &body) { return kHeader + body + "}"; }

struct TextCase {
    const char *name;
    QByteArray body;
    QString text;
};

TEST(RtfReader, DecodesTextEscapesAndSkipsWhatIsNotText)
{
    const TextCase cases[] = {
        {"hex in the font's charset 204", "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2", u"Привет"_qs},
        {"charset 238 is windows-1250", "\\f1\\'e8", u"č"_qs},
        {"charset 0 is windows-1252", "\\f2\\'e8", u"è"_qs},
        {"charset 161 is windows-1253", "\\f3\\'e1", u"α"_qs},
        {"no charset: the \\ansicpg", "\\f4\\'e8", u"и"_qs},
        {"double-byte charset 128", "\\f5\\'82\\'a0", u"あ"_qs},
        {"\\u with its fallback skipped", "\\u1055?\\u1088\\'3f!", u"Пр!"_qs},
        {"\\uc0 has no fallback", "\\uc0\\u1055\\u1088 !", u"Пр!"_qs},
        {"\\uc2 skips two", "\\uc2\\u1055\\'3f\\'3fx", u"Пx"_qs},
        {"negative \\u above U+7FFF", "\\u-200?", u"\uFF38"_qs},
        {"surrogate pair", "\\u-10179?\\u-8704?", u"\U0001F600"_qs},
        {"lone high surrogate", "\\u-10179?x", u"\uFFFDx"_qs},
        {"tab and line", "a\\tab b\\line c", u"a\tb\u2028c"_qs},
        {"escaped specials", "\\\\\\{\\}", u"\\{}"_qs},
        {"named characters", "a\\~b\\emdash c\\endash d\\bullet", u"a\u00A0b\u2014c\u2013d\u2022"_qs},
        {"ignorable destination", "{\\*\\unknowndest secret}shown", u"shown"_qs},
        {"unknown control word", "\\unknownword12 shown", u"shown"_qs},
        {"non-text destinations", "{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}x", u"x"_qs},
        {"\\bin data holding braces", "{\\pict\\bin6 {}}}{{}y", u"y"_qs},
        {"hidden text", "a{\\v hidden}b", u"ab"_qs},
        {"field result, not instruction", "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}", u"link"_qs},
        {"CR and LF are not text", "a\r\nb", u"ab"_qs},
        {"control characters dropped", "\\uc0 a\\u1 \\u8233 \\u65532 \\u64976 b", u"ab"_qs},
        {"final \\par ends the last paragraph", "a\\par b\\par", u"a\nb"_qs},
        {"an empty paragraph before the final \\par", "a\\par\\par", u"a\n"_qs},
        {"text after the last \\par", "a\\par b", u"a\nb"_qs},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        // A fresh document and EXPECT let the remaining cases run on after one fails.
        EXPECT_TRUE(TRtfReader::Read(Rtf(c.body), doc));
        EXPECT_EQ(DocumentText(doc), c.text);
    }
}

// Builds an expected span from UTF-8 literals, with defaults for the attributes a case does not
// set.
RtfSpan Span(const char *text, const char *family, double points, bool bold = false, bool italic = false,
             bool underline = false, std::optional<QRgb> color = std::nullopt)
{
    return RtfSpan{QString::fromUtf8(text), QString::fromUtf8(family), points, bold, italic, underline, color};
}

TEST(RtfReader, CharacterAttributesFollowTheControlWordsAndGroups)
{
    QTextDocument doc;
    ASSERT_TRUE(TRtfReader::Read(Rtf("\\fs20 \\b bold\\b0 {\\i italic}{\\ul under}\\ulnone  \\uldb dbl\\ul0 "
                                     "\\cf1 red\\cf2 navy\\cf0 auto\\cf9 nocolour\\f4\\fs40 big\\plain plain"),
                                 doc));
    const std::vector<RtfPara> paras = DescribeDocument(doc);
    ASSERT_EQ(paras.size(), 1u);
    const std::vector<RtfSpan> expected = {
        Span("bold", "Arial", 10, true),
        Span("italic", "Arial", 10, false, true),
        Span("under", "Arial", 10, false, false, true),
        Span(" ", "Arial", 10),
        Span("dbl", "Arial", 10, false, false, true),
        Span("red", "Arial", 10, false, false, false, qRgb(255, 0, 0)),
        Span("navy", "Arial", 10, false, false, false, qRgb(0, 0, 128)),
        Span("autonocolour", "Arial", 10),
        Span("big", "Tahoma", 20),
        Span("plain", "Arial", 12),
    };
    EXPECT_EQ(paras[0].spans, expected);
}

TEST(RtfReader, ParagraphAlignmentLastsUntilPardOrTheGroupEnds)
{
    QTextDocument doc;
    // r2 stays right-aligned because \par alone does not reset alignment, and \pard brings l back
    // to the left. The \qc inside the braces covers g, whose \par is in the group, and is gone for
    // "after".
    ASSERT_TRUE(TRtfReader::Read(
        Rtf("\\qc c\\par\\qr r\\par r2\\par\\pard l\\par\\qj j\\par\\pard{\\qc g\\par}after\\par"), doc));
    std::vector<Qt::Alignment> aligns;
    for (const RtfPara &para : DescribeDocument(doc))
        aligns.push_back(para.align);
    const std::vector<Qt::Alignment> expected = {Qt::AlignHCenter, Qt::AlignRight,   Qt::AlignRight, Qt::AlignLeft,
                                                 Qt::AlignJustify, Qt::AlignHCenter, Qt::AlignLeft};
    EXPECT_EQ(aligns, expected);
}

// Each paragraph's list style (nullopt: no list) and whether it continues the
// list of the paragraph before it.
struct ListShape {
    // Both vectors get one entry per block, so equal positions describe the same paragraph.
    std::vector<std::optional<QTextListFormat::Style>> styles;
    std::vector<bool> continues;
};

ListShape ShapeOf(const QTextDocument &doc)
{
    ListShape shape;
    const QTextList *previous = nullptr;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextList *list = block.textList();
        shape.styles.push_back(list ? std::optional(list->format().style()) : std::nullopt);
        // The null test keeps two plain paragraphs in a row from counting as a continued list. A
        // plain paragraph also resets previous, so the item after it starts anew.
        shape.continues.push_back(list && list == previous);
        previous = list;
    }
    return shape;
}

TEST(RtfReader, BulletsOfRichEditControlsAndWordProcessors)
{
    constexpr auto disc = QTextListFormat::ListDisc;
    constexpr auto decimal = QTextListFormat::ListDecimal;
    // In the tables case \ls1 leads to list 7, whose \levelnfc0 is decimal, and \ls2 to list 8,
    // whose \levelnfc23 is a bullet. The \pntext and \listtext groups hold the marker as text for
    // programs without list support and must not show up in the paragraph.
    const struct {
        const char *name;
        QByteArray body;
        QString text;
        std::vector<std::optional<QTextListFormat::Style>> styles;
        std::vector<bool> continues;
    } cases[] = {
        {"rich-edit \\pn bullets last until \\pard",
         "{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-720\\li720 one\\par"
         "{\\pntext\\f1\\'B7\\tab}two\\par\\pard after\\par",
         u"one\ntwo\nafter"_qs,
         {disc, disc, std::nullopt},
         {false, true, false}},
        {"rich-edit numbering",
         "{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1\\pndec{\\pntxta.}}one\\par",
         u"one"_qs,
         {decimal},
         {false}},
        {"a plain paragraph between two lists",
         "{\\*\\pn\\pnlvlblt}a\\par\\pard b\\par{\\*\\pn\\pnlvlblt}c\\par",
         u"a\nb\nc"_qs,
         {disc, std::nullopt, disc},
         {false, false, false}},
        {"word-processor list described by its tables",
         "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}\\listid7}"
         "{\\list{\\listlevel\\levelnfc23{\\leveltext\\'01\\u8226 ?;}}\\listid8}}"
         "{\\listoverridetable{\\listoverride\\listid7\\ls1}{\\listoverride\\listid8\\ls2}}"
         "{\\listtext 1.\\tab}\\ls1 first\\par{\\listtext 2.\\tab}\\ls1 second\\par"
         "\\pard{\\listtext\\'95\\tab}\\ls2 dot\\par",
         u"first\nsecond\ndot"_qs,
         {decimal, decimal, disc},
         {false, true, false}},
        {"word-processor list without tables shows bullets", "\\ls3 x\\par", u"x"_qs, {disc}, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        ASSERT_TRUE(TRtfReader::Read(Rtf(c.body), doc));
        EXPECT_EQ(DocumentText(doc), c.text);
        // The text alone would not show whether items were joined into one list, so the shape is
        // checked as well.
        const ListShape shape = ShapeOf(doc);
        EXPECT_EQ(shape.styles, c.styles);
        EXPECT_EQ(shape.continues, c.continues);
    }
}

// Long lists are built in parts; every item must still be a bullet.
TEST(RtfReader, AVeryLongListKeepsEveryItemABullet)
{
    QTextDocument doc;
    // There are 1500 items plus the "end" paragraph, hence 1501 blocks, and the \pard before "end"
    // takes it out of the list.
    const QByteArray items = QByteArray("item\\par ").repeated(1500);
    ASSERT_TRUE(TRtfReader::Read(Rtf("{\\*\\pn\\pnlvlblt}" + items + "\\pard end\\par"), doc));
    ASSERT_EQ(doc.blockCount(), 1501);
    int bullets = 0;
    // Stops before the last block, which must be plain, and adds 1 for each block in a disc list.
    // Membership in one single list is deliberately not required.
    for (QTextBlock block = doc.begin(); block != doc.lastBlock(); block = block.next())
        bullets += block.textList() && block.textList()->format().style() == QTextListFormat::ListDisc;
    EXPECT_EQ(bullets, 1500);
    EXPECT_EQ(doc.lastBlock().textList(), nullptr);
}

TEST(RtfReader, ReplacesTheDocumentAndLeavesItUnmodifiedWithoutUndo)
{
    QTextDocument doc;
    // The document starts with text and the modified flag set, so the checks below cannot pass
    // merely because it was new.
    doc.setPlainText("old text\nsecond line");
    doc.setModified(true);
    ASSERT_TRUE(TRtfReader::Read(Rtf("new"), doc));
    EXPECT_EQ(DocumentText(doc), "new");
    EXPECT_FALSE(doc.isModified());
    EXPECT_FALSE(doc.isUndoAvailable());

    // Empty input counts as a successful read and clears the document, here the "new" from the
    // read before.
    EXPECT_TRUE(TRtfReader::Read(QByteArray(), doc));
    EXPECT_TRUE(doc.isEmpty());
}

TEST(RtfReader, BytesThatAreNoRtfShowAsWindows1251Text)
{
    QTextDocument doc;
    // The input mixes \r\n and \n, and each of them must give one paragraph break. Read returns
    // false for such bytes but fills the document all the same.
    const QByteArray bytes = QStringEncoder("windows-1251")(u"plain\r\nтекст\nlast"_qs);
    EXPECT_FALSE(TRtfReader::Read(bytes, doc));
    EXPECT_EQ(DocumentText(doc), u"plain\nтекст\nlast"_qs);
}

struct HostileCase {
    const char *name;
    QByteArray rtf;
    // The expected return value of Read. It is false for input that is cut off or over a limit,
    // yet true for oddities the reader can pass over, such as unknown colour numbers.
    bool complete;
    QString text;
};

TEST(RtfReader, DamagedOrHostileRtfGivesWhatCouldBeRead)
{
    // The b lies 100000 groups deep and is lost, but the c after the matching braces is read, so
    // the reader has to keep count of groups it does not enter.
    const QByteArray deep = "{\\rtf1 a" + QByteArray(100000, '{') + "b" + QByteArray(100000, '}') + "c}";
    const QByteArray longWord = "{\\rtf1\\" + QByteArray(100000, 'a') + " x}";
    const QByteArray longNumber = "{\\rtf1\\fs" + QByteArray(100000, '9') + " x\\u" + QByteArray(50, '9') + "?y}";
    const HostileCase cases[] = {
        {"nesting far past the depth limit", deep, false, "ac"},
        {"cut off inside the document", "{\\rtf1 abc", false, "abc"},
        {"cut off inside a destination", "{\\rtf1 abc{\\fonttbl{\\f0 Ari", false, "abc"},
        {"cut off after a backslash", "{\\rtf1 a\\", false, "a"},
        {"cut off inside a hex escape", "{\\rtf1 a\\'4", false, "a"},
        {"hex escape with no hex digits", "{\\rtf1 a\\'zz}", false, "azz"},
        {"hex escape with one hex digit", "{\\rtf1 a\\'4z}", false, "az"},
        {"\\bin longer than the input", "{\\rtf1 a\\bin999999999 zzz}", false, "a"},
        {"negative \\bin", "{\\rtf1 a\\bin-5 b}", true, "ab"},
        {"control word of 100000 letters", longWord, true, "x"},
        {"numbers of 100000 digits", longNumber, true, u"x\uFFFDy"_qs},
        {"\\u beyond 16 bits", "{\\rtf1\\u99999?x}", true, u"\uFFFDx"_qs},
        {"huge \\uc", "{\\rtf1\\uc2147483647\\u1055 abc\\par}", true, u"П"_qs},
        {"closing braces past the document", "{\\rtf1 a}}}b", true, "a"},
        {"\\* with nothing after it", "{\\rtf1 a{\\*}b}", true, "ab"},
        {"colour and font numbers nobody defined", "{\\rtf1\\cf99999\\f-7 x}", true, "x"},
        {"destination word in the document's own group", "{\\rtf1\\fonttbl x}", true, "x"},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        EXPECT_EQ(TRtfReader::Read(c.rtf, doc), c.complete);
        EXPECT_EQ(DocumentText(doc), c.text);
    }
}

TEST(RtfReader, LimitsBoundWhatHostileRtfCanMake)
{
    // Small limits let short inputs reach them. The same document serves all the reads, as each
    // one replaces its content.
    TRtfReader::TLimits limits;
    limits.MaxChars = 100;
    limits.MaxBlocks = 5;
    limits.MaxGroups = 50;
    limits.MaxFontNameLength = 8;
    limits.MaxTableEntries = 3;
    QTextDocument doc;

    EXPECT_FALSE(TRtfReader::Read("{\\rtf1 " + QByteArray(1000, 'x') + "}", doc, limits));
    // characterCount includes the final paragraph separator, so one is subtracted to get the 100
    // characters kept out of 1000.
    EXPECT_EQ(doc.characterCount() - 1, 100);

    EXPECT_FALSE(TRtfReader::Read("{\\rtf1 " + QByteArray("p\\par ").repeated(10) + "}", doc, limits));
    // Ten paragraphs are cut to the five that MaxBlocks allows.
    EXPECT_EQ(doc.blockCount(), 5);

    EXPECT_FALSE(TRtfReader::Read("{\\rtf1 " + QByteArray("{g}").repeated(60) + "}", doc, limits));
    // The document's own group counts towards the 50, which leaves room for 49 of the 60 {g}
    // groups.
    EXPECT_EQ(DocumentText(doc), QString(49, u'g'));

    // Font and colour tables keep their first entries only, names cut short.
    ASSERT_TRUE(TRtfReader::Read("{\\rtf1{\\fonttbl{\\f0 A;}{\\f1 B;}{\\f2 VeryLongFontName;}{\\f3 D;}}"
                                 "{\\colortbl;\\red1\\green0\\blue0;\\red2\\green0\\blue0;\\red3\\green0\\blue0;}"
                                 "\\f2 x\\f3\\cf2 y\\cf3 z}",
                                 doc, limits));
    const std::vector<RtfPara> paras = DescribeDocument(doc);
    ASSERT_EQ(paras.size(), 1u);
    // x differs from y in font and colour, and y from z in colour alone, so the three runs are not
    // merged.
    ASSERT_EQ(paras[0].spans.size(), 3u);
    // MaxFontNameLength is 8, so VeryLongFontName keeps its first eight letters.
    EXPECT_EQ(paras[0].spans[0].family, "VeryLong");
    EXPECT_EQ(paras[0].spans[1].family, "A"); // \f3 was never kept: the default font
    EXPECT_EQ(paras[0].spans[1].color, qRgb(2, 0, 0));
    // The empty default entry takes one of the three colour places, so numbers 0 to 2 are kept.
    // \cf2 still finds its colour, while \cf3 falls back to none.
    EXPECT_EQ(paras[0].spans[2].color, std::nullopt);
}

} // namespace
