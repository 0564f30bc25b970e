// The codec against other programs' RTF: what a rich-edit control and
// LibreOffice Writer wrote must read with its formatting, and what we write
// must read as its text in unrtf.

#include "app/RtfReader.h"
#include "app/RtfWriter.h"

#include "app/RtfDocument.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that fails
// to open gives an empty array, and the callers then stop at their paragraph count.
QByteArray DataFile(const char *name)
{
    QFile file(QStringLiteral(APP_TEST_DATA_DIR "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(RtfPeers, RichEditSampleReadsAsBoldRedArial)
{
    // The size in \fs20 is in half-points, hence 10 points, and \cf1 is red because the empty
    // entry before the first ';' is colour 0. The closing \cf0\b0\par adds no run and opens no
    // second paragraph.
    const QByteArray sample =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}\\viewkind4\\uc1\\pard\\cf1\\b\\f0\\fs20 "
        "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\cf0\\b0\\par}";
    QTextDocument doc;
    ASSERT_TRUE(TRtfReader::Read(sample, doc));
    const std::vector<RtfPara> paras = DescribeDocument(doc);
    ASSERT_EQ(paras.size(), 1u);
    const std::vector<RtfSpan> expected = {{u"Привет"_qs, "Arial", 10, true, false, false, qRgb(255, 0, 0)}};
    EXPECT_EQ(paras[0].spans, expected);
}

// The span of a paragraph that holds the given text.
const RtfSpan *FindSpan(const RtfPara &para, const QString &text)
{
    // Matches the full text of a merged run, so it also fails when the reader splits a word into
    // differently formatted pieces or joins it with its neighbour. The pointer refers into
    // para.spans and is valid while para lives unchanged.
    for (const RtfSpan &span : para.spans)
        if (span.text == text)
            return &span;
    return nullptr;
}

TEST(RtfPeers, LibreOfficeFormattingReadsWithItsAttributes)
{
    QTextDocument doc;
    ASSERT_TRUE(TRtfReader::Read(DataFile("libreoffice-formatting.rtf"), doc));
    const std::vector<RtfPara> paras = DescribeDocument(doc);
    ASSERT_EQ(paras.size(), 4u);

    EXPECT_EQ(paras[0].Text(), "Plain bold italic underlined red big.");
    EXPECT_EQ(paras[0].align, Qt::AlignLeft);
    // The texts must be exact runs. "Plain " keeps its trailing space because that space has the
    // same format as the word, while "bold" and the words after it stand without the spaces around
    // them.
    const struct {
        const char *text;
        bool bold, italic, underline;
        std::optional<QRgb> color;
        double points;
    } runs[] = {
        {"Plain ", false, false, false, std::nullopt, 12}, {"bold", true, false, false, std::nullopt, 12},
        {"italic", false, true, false, std::nullopt, 12},  {"underlined", false, false, true, std::nullopt, 12},
        {"red", false, false, false, qRgb(255, 0, 0), 12}, {"big", false, false, false, std::nullopt, 20},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.text);
        const RtfSpan *span = FindSpan(paras[0], run.text);
        // A missing run ends the test here, since the checks below dereference the pointer.
        ASSERT_NE(span, nullptr);
        EXPECT_EQ(span->family, "DejaVu Sans");
        EXPECT_EQ(span->bold, run.bold);
        EXPECT_EQ(span->italic, run.italic);
        EXPECT_EQ(span->underline, run.underline);
        EXPECT_EQ(span->color, run.color);
        EXPECT_EQ(span->points, run.points);
    }

    EXPECT_EQ(paras[1].Text(), u"Центр: жирный текст"_qs);
    EXPECT_EQ(paras[1].align, Qt::AlignHCenter);
    // A word inside the centred line is looked up to show that Cyrillic text keeps its run
    // boundaries as well as its letters.
    const RtfSpan *bold = FindSpan(paras[1], u"жирный"_qs);
    ASSERT_NE(bold, nullptr);
    EXPECT_TRUE(bold->bold);
    EXPECT_EQ(paras[2].Text(), "Right aligned");
    EXPECT_EQ(paras[2].align, Qt::AlignRight);
    EXPECT_EQ(paras[3].Text(), "Justified paragraph");
    EXPECT_EQ(paras[3].align, Qt::AlignJustify);
}

TEST(RtfPeers, LibreOfficeBulletedListReadsAsOneList)
{
    QTextDocument doc;
    ASSERT_TRUE(TRtfReader::Read(DataFile("libreoffice-bullets.rtf"), doc));
    const std::vector<RtfPara> paras = DescribeDocument(doc);
    ASSERT_EQ(paras.size(), 5u);
    const struct {
        QString text;
        bool item;
    } expected[] = {
        {u"Список:"_qs, false}, {u"первый пункт"_qs, true}, {"second item", true},
        {u"третий"_qs, true},   {"After the list", false},
    };
    // Indexing expected by the paragraph number is sound because the count was asserted to be 5
    // above.
    for (std::size_t i = 0; i < paras.size(); ++i) {
        SCOPED_TRACE(i);
        // Spaces at either end are not what is tested here, so they are trimmed on the document's
        // side.
        EXPECT_EQ(paras[i].Text().trimmed(), expected[i].text);
        EXPECT_EQ(paras[i].list.has_value(), expected[i].item);
        if (expected[i].item) {
            EXPECT_EQ(paras[i].list, QTextListFormat::ListDisc);
        }
    }
    // RtfPara keeps just the list's style, so belonging together is checked on the QTextList
    // pointers: the first and third items must share one object.
    EXPECT_EQ(doc.findBlockByNumber(1).textList(), doc.findBlockByNumber(3).textList());
    // The second item is "second item" with one bold word, which shows that character formatting
    // survives inside a list.
    const RtfSpan *second = FindSpan(paras[2], "second");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->bold);
}

// unrtf's text output prints only the low byte of a character beyond ASCII;
// given its text configuration plus a rule for such characters it prints them
// as &#N; instead, which is decoded here.
QString DecodeEntities(const QString &text)
{
    static const QRegularExpression entity("&#(\\d+);");
    QString decoded;
    qsizetype last = 0;
    // last is the end of the previous match. Each turn copies the plain text up to the next
    // entity, and the return adds the tail, so text without entities comes back unchanged.
    for (QRegularExpressionMatchIterator it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        decoded += text.mid(last, match.capturedStart() - last);
        // The number is a whole code point, so &#1057; becomes U+0421. Going through char32_t and
        // fromUcs4 lets a value above 65535 become a surrogate pair, which a single QChar could
        // not hold.
        const char32_t code = match.captured(1).toUInt();
        decoded += QString::fromUcs4(&code, 1);
        last = match.capturedEnd();
    }
    return decoded + text.mid(last);
}

TEST(RtfPeers, UnrtfReadsTheTextWeWrite)
{
    const QString unrtf = QStandardPaths::findExecutable("unrtf");
    if (unrtf.isEmpty())
        GTEST_SKIP() << "unrtf is not installed";
    // The installed configuration is the base for the one built below, so without it the test is
    // skipped and does not fail.
    QFile textConf("/usr/share/unrtf/text.conf");
    if (!textConf.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "unrtf has no text.conf where Debian puts it";

    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(u"Словарь "_qs);
    cursor.insertText(u"жирным"_qs, bold);
    // The empty format is passed explicitly because insertText without one would go on in the
    // cursor's current bold.
    cursor.insertText(u" и обычным"_qs, QTextCharFormat());
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.insertBlock(centred);
    cursor.insertText("English, centred");
    // A fresh block format stops the centring from carrying over into the list paragraph.
    cursor.insertBlock(QTextBlockFormat());
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    cursor.createList(bullets);
    cursor.insertText(u"пункт списка"_qs);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile conf(dir.filePath("text.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // The installed rules come first and the added one makes unrtf print &#N; for characters
    // beyond ASCII, the form DecodeEntities reads.
    conf.write(textConf.readAll() + "\nunisymbol_print\n\t&#%;\n");
    // Both files are closed before unrtf starts, so their buffered bytes are on disk when it reads
    // them.
    conf.close();
    QFile file(dir.filePath("description.rtf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TRtfWriter::Write(doc));
    file.close();

    QProcess process;
    // The -P option points unrtf at the temporary directory, where it finds the extended
    // text.conf.
    process.start(unrtf, {"-P", dir.path(), "--text", file.fileName()});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    const QString text = DecodeEntities(QString::fromUtf8(process.readAllStandardOutput()));
    // The output is searched, not compared whole, as unrtf adds text of its own. The first line
    // runs from plain to bold and back, so a break at a run boundary would fail it.
    for (const QString &line : {u"Словарь жирным и обычным"_qs, u"English, centred"_qs, u"пункт списка"_qs})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\nin:\n" << text.toStdString();
}

// Not run where LibreOffice is missing (as on CI): there the fixtures above
// stand for it.
TEST(RtfPeers, LibreOfficeReadsTheFormattingWeWrite)
{
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";

    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextCharFormat redBold;
    redBold.setFontWeight(QFont::Bold);
    redBold.setForeground(QColor(255, 0, 0));
    cursor.insertText(u"Привет"_qs, redBold);
    // The empty format ends the red bold run, so the two formats meet inside one paragraph.
    cursor.insertText(" plain", QTextCharFormat());
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.insertBlock(centred);
    cursor.insertText("centred");
    cursor.insertBlock(QTextBlockFormat());
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    cursor.createList(bullets);
    cursor.insertText(u"пункт"_qs);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("description.rtf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TRtfWriter::Write(doc));
    file.close();

    QProcess process;
    // A profile inside the temporary directory keeps this run apart from the user's settings and
    // from a LibreOffice that is already open, which could otherwise take over the request.
    process.start(soffice, {"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless", "--convert-to",
                            "html", "--outdir", dir.path(), file.fileName()});
    // The limit is far longer than for unrtf because LibreOffice has to create that new profile
    // first.
    ASSERT_TRUE(process.waitForFinished(120000));
    QFile html(dir.filePath("description.html"));
    // Success is judged by the converted file, which takes its name from description.rtf. If it is
    // missing, the failure shows what the program wrote to stderr.
    ASSERT_TRUE(html.open(QIODevice::ReadOnly)) << process.readAllStandardError().constData();
    const QString text = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(text.contains(u"<b>Привет"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains("#ff0000"));
    // Without this option the dot stops at line ends, and the exported HTML may break lines
    // between a tag and its text.
    const auto across = QRegularExpression::DotMatchesEverythingOption;
    EXPECT_TRUE(text.contains(QRegularExpression("<p align=\"center\"[^>]*>.*centred", across)));
    EXPECT_TRUE(text.contains(QRegularExpression(u"<ul>\\s*<li>.*пункт"_qs, across)));
}

} // namespace
