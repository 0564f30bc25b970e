// Export of the dictionary: tab-separated text that imports back into the
// same words and texts, and one HTML page with the words in order and their
// formatting, escaped.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/DescriptionHtml.h"
#include "app/DictionaryExport.h"
#include "app/DictionaryImport.h"
#include "app/DictionaryTestTable.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace {

using apptest::Dictionary;

// A failed open is only recorded here. The read then goes on and gives empty bytes, so the
// comparison in the caller fails as well instead of being skipped.
QByteArray ReadAll(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return f.readAll();
}

// Words whose descriptions hold what a line-based format must escape, one
// with formatting, one without a description.
std::vector<TImportEntry> Awkward()
{
    // Each row aims at one kind of escaping. "C:\new\table \t stays" holds backslashes before n
    // and t, which would come back as a newline and a tab if the export did not double them.
    // "<b>&amp;" already looks like escaped HTML, so the page has to escape it once more. The
    // \'e6\'e8... bytes in the bold row are жирный in windows-1251, the word the HTML test looks
    // for.
    const std::pair<const char *, const char *> rows[] = {
        {"ёж", "колючий\tзверёк\nвторая строка"},
        {"back\\slash", "C:\\new\\table \\t stays"},
        {"<b>&amp;", "a < b & c > d"},
        {"bold", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}\\f0\\fs20 plain "
                 "{\\b \\'e6\\'e8\\'f0\\'ed\\'fb\\'e9}\\par\\qc centred\\par}"},
        {"empty", ""},
        {"Ёлка", "  leading spaces and trailing  "},
    };
    std::vector<TImportEntry> out;
    for (auto [w, d] : rows) {
        TImportEntry e;
        e.Word = QString::fromUtf8(w);
        e.Description = QString::fromUtf8(d);
        e.IsRtf = e.Description.startsWith(QLatin1String("{\\rtf"));
        out.push_back(e);
    }
    return out;
}

// Imports the entries into one dictionary, exports that to TSV, imports the file into a second,
// empty dictionary and compares the two word maps. An ASSERT that fails in here leaves only this
// helper, not the test that called it.
void ExpectRoundTrip(const std::vector<TImportEntry> &entries)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("a"));
    std::filesystem::create_directory(dir.File("b"));
    const QString tsv = QString::fromStdString(dir.File("out.tsv"));
    std::map<QString, QString> before;
    {
        Dictionary a(dir.File("a"));
        const TImportSummary s = TDictionaryImporter(a.Table(), TExistingWords::Keep).Run(entries);
        ASSERT_TRUE(s.Error.isEmpty()) << s.Error.toStdString();
        // The reference is what the first dictionary really holds, not the entries given. Words
        // the first import refuses, such as headwords windows-1251 cannot hold, therefore do not
        // count as lost in the round trip.
        before = a.Words();
        const TExportSummary e = ExportDictionary(a.Table(), tsv, ExportFormatForPath(tsv));
        ASSERT_TRUE(e.Error.isEmpty()) << e.Error.toStdString();
        EXPECT_EQ(e.Exported, int(before.size()));
    }
    Dictionary b(dir.File("b"));
    const TImportSummary s = TDictionaryImporter(b.Table(), TExistingWords::Keep).Run(ReadImportFile(tsv).Entries);
    // The second dictionary starts empty, so a skipped entry would mean that the export wrote a
    // word twice or in a form the import refuses.
    EXPECT_TRUE(s.Skipped.empty());
    EXPECT_EQ(b.Words(), before);
}

TEST(DictionaryExport, TsvImportsBackIntoTheSameWordsAndTexts) { ExpectRoundTrip(Awkward()); }

TEST(DictionaryExport, FreeDictRoundTrip)
{
    const QString index = QStringLiteral("/usr/share/dictd/freedict-eng-rus.index");
    if (!QFileInfo::exists(index))
        GTEST_SKIP() << "dict-freedict-eng-rus is not installed";
    ExpectRoundTrip(ReadImportFile(index).Entries);
}

TEST(DictionaryExport, HtmlHasTheWordsInOrderWithFormattingAndEscapes)
{
    TempDir dir;
    Dictionary d(dir.Path());
    TDictionaryImporter(d.Table(), TExistingWords::Keep).Run(Awkward());
    // The user's place in the list is kept.
    ASSERT_TRUE(d.Table().Locate("Word", platform::TVariant(std::string("empty")), platform::loNone));
    const std::string path = dir.File("out.html");
    const TExportSummary s =
        ExportDictionary(d.Table(), QString::fromStdString(path), TExportFormat::Html, QStringLiteral("Мой <словарь>"));
    ASSERT_TRUE(s.Error.isEmpty()) << s.Error.toStdString();
    EXPECT_EQ(d.Table().FieldByName("Word").AsString(), "empty");
    const QString html = QString::fromUtf8(ReadAll(path));

    EXPECT_TRUE(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    EXPECT_EQ(html.count(QLatin1String("<body")), 1);
    EXPECT_EQ(html.count(QLatin1String("</html>")), 1);
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Мой &lt;словарь&gt;</title>")));
    EXPECT_TRUE(html.contains(QLatin1String("<dt>&lt;b&gt;&amp;amp;</dt>")));
    EXPECT_TRUE(html.contains(QLatin1String("a &lt; b &amp; c &gt; d")));
    EXPECT_FALSE(html.contains(QLatin1String("<b>&amp;")));
    // Words in the order of the word list (windows-1251 byte order).
    qsizetype last = -1;
    // The bytes that decide the order are 3C for "<", then 62 for b, 65 for e, A8 for Ё and B8 for
    // ё, so the capital Ёлка comes before ёж. A word that is missing gives -1, which is not
    // greater than the starting value of last, so it fails too.
    for (const char *word : {"&lt;b&gt;&amp;amp;", "back\\slash", "bold", "empty", "Ёлка", "ёж"}) {
        const qsizetype at = html.indexOf(QStringLiteral("<dt>%1</dt>").arg(QString::fromUtf8(word)));
        EXPECT_GT(at, last) << word;
        last = at;
    }
    // The bold run and the centred paragraph keep their formatting.
    const qsizetype bold = html.indexOf(QStringLiteral("жирный"));
    ASSERT_GT(bold, 0);
    // Cuts out the text from the nearest "<span" before the bold word up to the word itself, so
    // the weight is looked for in the tag that opens this run and not elsewhere on the page.
    const QString before =
        html.mid(html.lastIndexOf(QLatin1String("<span"), bold), bold - html.lastIndexOf(QLatin1String("<span"), bold));
    EXPECT_TRUE(before.contains(QLatin1String("font-weight:bold"))) << before.toStdString();
    const qsizetype centred = html.indexOf(QLatin1String("centred"));
    // The alignment has to come after the last <dt> before the text, which ties it to this word's
    // description. If it were missing, lastIndexOf would give -1 and the comparison would fail.
    EXPECT_TRUE(html.lastIndexOf(QLatin1String("text-align:center"), centred) >
                html.lastIndexOf(QLatin1String("<dt>"), centred));
    // Standard CSS only, one style attribute an element.
    EXPECT_FALSE(html.contains(QLatin1String("-qt-")));
    // [^>]* cannot cross the end of a tag, so a match means two style attributes in the same
    // element. An HTML parser keeps only the first of them, and the formatting in the second would
    // be lost.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("<[^>]*style=[^>]*style=")).match(html).hasMatch());
}

TEST(DictionaryExport, DescriptionHtmlKeepsRunsParagraphsAndBulletsForAnyHtmlReader)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("plain "));
    QTextCharFormat run;
    run.setFontWeight(QFont::Bold);
    run.setFontItalic(true);
    run.setFontUnderline(true);
    run.setForeground(QColor(255, 0, 0));
    run.setFontPointSize(14);
    c.insertText(QStringLiteral("red <&>"), run);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // The empty character format stops the bold red run from carrying over into the new paragraph.
    c.insertBlock(centred, QTextCharFormat());
    c.insertText(QStringLiteral("centred"));
    // A default block format ends the centring before createList turns this paragraph into the
    // first bullet.
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.createList(QTextListFormat::ListDisc);
    c.insertText(QStringLiteral("one"));
    // Without arguments insertBlock takes over the format of the current block, its list included,
    // so "two" becomes the second item of the same list.
    c.insertBlock();
    c.insertText(QStringLiteral("two"));

    const QString html = DescriptionHtml(doc);
    EXPECT_FALSE(html.contains(QLatin1String("-qt-"))) << html.toStdString();
    EXPECT_FALSE(QRegularExpression(QStringLiteral("<[^>]*style=[^>]*style=")).match(html).hasMatch())
        << html.toStdString();
    EXPECT_EQ(html.count(QLatin1String("<ul>")), 1);
    EXPECT_EQ(html.count(QLatin1String("<li")), 2);

    QTextDocument back;
    back.setHtml(QStringLiteral("<html><body>") + html + QStringLiteral("</body></html>"));
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    const QTextBlock first = back.begin();
    QTextCharFormat read;
    // The paragraph is split into fragments by format. If none begins with "red", read keeps its
    // defaults and the checks on weight, italics and colour fail.
    for (auto it = first.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().startsWith(QLatin1String("red")))
            read = it.fragment().charFormat();
    EXPECT_GE(read.fontWeight(), QFont::Bold);
    EXPECT_TRUE(read.fontItalic());
    EXPECT_TRUE(read.fontUnderline());
    EXPECT_EQ(read.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(read.fontPointSize(), 14);
    EXPECT_EQ(first.next().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(first.next().textList(), nullptr);
    ASSERT_NE(first.next().next().textList(), nullptr);
    EXPECT_EQ(first.next().next().textList()->format().style(), QTextListFormat::ListDisc);
    // Both items must belong to the same list object; two lists of one bullet each would look
    // alike but fail here.
    EXPECT_EQ(first.next().next().textList(), first.next().next().next().textList());
}

TEST(DictionaryExport, CancelOrFailureLeavesNoFile)
{
    TempDir dir;
    Dictionary d(dir.Path());
    TDictionaryImporter(d.Table(), TExistingWords::Keep).Run(Awkward());
    const std::string path = dir.File("out.tsv");
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier export\n");
    }
    // The callback returns true for 1 and false from 2 on, so the export is stopped after it has
    // begun. The earlier content must still be there, which rules out truncating or partly
    // overwriting the target.
    const TExportSummary s = ExportDictionary(d.Table(), QString::fromStdString(path), TExportFormat::Tsv, {},
                                              [](qint64 done, qint64) { return done < 2; });
    EXPECT_TRUE(s.Cancelled);
    EXPECT_EQ(ReadAll(path), QByteArray("earlier export\n"));
    const TExportSummary bad =
        ExportDictionary(d.Table(), QString::fromStdString(dir.File("no/such/dir/x.tsv")), TExportFormat::Tsv);
    EXPECT_FALSE(bad.Error.isEmpty());
}

TEST(DictionaryExport, EscapesAreTheOnesTheImportReads)
{
    // The first value needs all four escapes: tab, newline, carriage return and backslash. The
    // second has a backslash followed by n that must stay two characters, and the third a control
    // character.
    const QString values[] = {QStringLiteral("a\tb\nc\rd\\e"), QStringLiteral("\\n is not a newline"),
                              QString(QChar(0x01)) + QStringLiteral("ctl"), QStringLiteral("plain")};
    for (const QString &v : values) {
        const QString line = QStringLiteral("w\t") + EscapeTsvField(v) + u'\n';
        EXPECT_FALSE(EscapeTsvField(v).contains(u'\t'));
        EXPECT_FALSE(EscapeTsvField(v).contains(u'\n'));
        const TImportFile f = ReadDelimitedText(line.toUtf8());
        // A raw newline in the escaped field would split the line into two entries, so the count
        // is checked before the first one is used.
        ASSERT_EQ(f.Entries.size(), 1u);
        EXPECT_EQ(f.Entries[0].Description, v);
    }
}

} // namespace
