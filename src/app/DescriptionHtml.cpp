/*
 * Walks a text document block by block and writes each as one HTML element, with its runs of text
 * inside. Style helpers turn Qt formats into CSS and return an empty string when there is nothing
 * to say, in which case the tag or span carries no style. The one state kept between blocks is the
 * list currently open, which decides when list tags are written. Whatever a run leaves out is
 * inherited from the element styled by DescriptionHtmlBodyStyle.
 */
#include "app/DescriptionHtml.h"

#include <QFont>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

namespace {

// A font family as a CSS string: quotes and backslashes cannot end it early.
QString CssFamily(QString family)
{
    family.remove(u'\'').remove(u'"').remove(u'\\');
    return u'\'' + family + u'\'';
}

// Six significant digits without trailing zeros, with a decimal point in every locale as CSS
// needs: 12.0 gives 12, 10.5 gives 10.5.
QString CssNumber(double value) { return QString::number(value, 'g', 6); }

QString RunStyle(const QTextCharFormat &f)
{
    QStringList css;
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty())
        css << QStringLiteral("font-family:") + CssFamily(families.first());
    if (f.fontPointSize() > 0)
        css << QStringLiteral("font-size:%1pt").arg(CssNumber(f.fontPointSize()));
    // Weights from DemiBold up become plain bold; Medium and lighter are not written.
    if (f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::DemiBold)
        css << QStringLiteral("font-weight:bold");
    if (f.fontItalic())
        css << QStringLiteral("font-style:italic");
    // Both lines share one CSS property, where a second declaration would override the first, so
    // they are joined: "underline line-through".
    QStringList lines;
    if (f.fontUnderline())
        lines << QStringLiteral("underline");
    if (f.fontStrikeOut())
        lines << QStringLiteral("line-through");
    if (!lines.isEmpty())
        css << QStringLiteral("text-decoration:") + lines.join(u' ');
    // An unset colour is a NoBrush brush whose colour reads as black; without this test each
    // uncoloured run would be forced to black, and below to a black background.
    if (f.foreground().style() != Qt::NoBrush)
        css << QStringLiteral("color:") + f.foreground().color().name();
    if (f.background().style() != Qt::NoBrush)
        css << QStringLiteral("background-color:") + f.background().color().name();
    return css.join(QStringLiteral("; "));
}

QString BlockStyle(const QTextBlockFormat &f)
{
    switch (f.alignment() & Qt::AlignHorizontal_Mask) {
    case Qt::AlignHCenter:
        return QStringLiteral("text-align:center");
    case Qt::AlignRight:
    case Qt::AlignRight | Qt::AlignAbsolute:
        return QStringLiteral("text-align:right");
    case Qt::AlignJustify:
        return QStringLiteral("text-align:justify");
    default:
        return {};
    }
}

QString Open(const char *tag, const QString &style)
{
    // Escaping turns a double quote in the style into an entity, so it cannot end the attribute.
    // One arg call fills both places, so a "%1" inside the style is not substituted again.
    return style.isEmpty() ? QStringLiteral("<%1>").arg(QLatin1String(tag))
                           : QStringLiteral("<%1 style=\"%2\">").arg(QLatin1String(tag), style.toHtmlEscaped());
}

QString Text(const QString &text)
{
    // A line break inside a paragraph is U+2028. Splitting comes before escaping so that the <br>
    // put between the lines is not escaped itself: "a<b", break, "c" gives "a&lt;b<br>c".
    QStringList lines = text.split(QChar::LineSeparator);
    for (QString &line : lines)
        line = line.remove(QChar::ObjectReplacementCharacter).toHtmlEscaped(); // no pictures
    return lines.join(QStringLiteral("<br>"));
}

QString Runs(const QTextBlock &block)
{
    QString out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QString style = RunStyle(fragment.charFormat());
        const QString text = Text(fragment.text());
        out += style.isEmpty() ? text : Open("span", style) + text + QStringLiteral("</span>");
    }
    // An element without content would collapse in a browser; the <br> keeps the blank line's
    // height.
    return out.isEmpty() ? QStringLiteral("<br>") : out;
}

bool Numbered(const QTextList *list)
{
    switch (list->format().style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        return true;
    default:
        return false;
    }
}

} // namespace

QString DescriptionHtml(const QTextDocument &doc)
{
    QString out;
    const QTextList *open = nullptr;
    auto close = [&] {
        if (open)
            out += Numbered(open) ? QStringLiteral("</ol>\n") : QStringLiteral("</ul>\n");
        open = nullptr;
    };
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextList *list = block.textList();
        // Lists are compared by identity, so two different lists in a row are closed and opened
        // separately. Two numbered items and a paragraph give <ol>, two <li>, </ol>, <p>. Lists
        // are written side by side, never nested.
        if (list != open) {
            close();
            if (list)
                out += Numbered(list) ? QStringLiteral("<ol>\n") : QStringLiteral("<ul>\n");
            open = list;
        }
        const char *tag = list ? "li" : "p";
        out += Open(tag, BlockStyle(block.blockFormat())) + Runs(block) +
               QStringLiteral("</%1>\n").arg(QLatin1String(tag));
    }
    // A document that ends in a list still has it open here.
    close();
    return out;
}

QString DescriptionHtmlBodyStyle(const QTextDocument &doc)
{
    const QFont font = doc.defaultFont();
    QStringList css{QStringLiteral("white-space:pre-wrap")};
    if (!font.family().isEmpty())
        css << QStringLiteral("font-family:") + CssFamily(font.family());
    // The point size is -1 for a font sized in pixels; the size is then left out.
    if (font.pointSizeF() > 0)
        css << QStringLiteral("font-size:%1pt").arg(CssNumber(font.pointSizeF()));
    return css.join(QStringLiteral("; "));
}
