/*
 * Walks the whole dictionary table once and writes each word with its description as a TSV line or
 * an HTML definition. Descriptions are read from RTF into a QTextDocument, from which both formats
 * take their text. Output goes through QSaveFile, so the target is replaced only by the commit at
 * the end; errors and cancelling leave through cancelWriting. Failures come back in the summary's
 * Error, including exceptions thrown by the table.
 */
#include "app/DictionaryExport.h"

#include "app/DescriptionHtml.h"
#include "app/RtfReader.h"
#include "app/Translation.h"
#include "dataaccess/DataSet.h"
#include "widgets/TableText.h"

#include <QSaveFile>
#include <QTextDocument>

namespace {

// Pairs the two calls by scope, so that controls are enabled again when the walk ends by an
// exception too.
struct TControlsDisabled {
    platform::TDataSet &ds;
    explicit TControlsDisabled(platform::TDataSet &d) : ds(d) { ds.DisableControls(); }
    ~TControlsDisabled() { ds.EnableControls(); }
};

} // namespace

TExportFormat ExportFormatForPath(const QString &path)
{
    return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
                   path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)
               ? TExportFormat::Html
               : TExportFormat::Tsv;
}

QString EscapeTsvField(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        // The backslash itself must be doubled, or a value holding a backslash followed by t would
        // come back from the import as a tab.
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            // Two hex digits padded with zero: a vertical tab (0x0B) becomes \x0b. Characters
            // above 0x7F, Cyrillic among them, pass through unchanged.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

TExportSummary ExportDictionary(platform::TDataSet &dict, const QString &path, TExportFormat format,
                                const QString &title, const TExportProgress &progress)
{
    TExportSummary summary;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        summary.Error = Translate("Не удается создать файл %1: %2").arg(path, file.errorString());
        return summary;
    }
    const QString heading = title.isEmpty() ? QStringLiteral("Vantor Dictionery") : title;
    if (format == TExportFormat::Html) {
        // A single arg() call fills both places marked %1, the title and the heading.
        file.write(QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                                  "<style>dt { font-weight: bold; margin-top: 1em; } dd { margin-left: 2em; } dd p { "
                                  "margin: 0; }</style>\n"
                                  "</head>\n<body>\n<h1>%1</h1>\n<dl>\n")
                       .arg(heading.toHtmlEscaped())
                       .toUtf8());
    }
    // The field lookups are inside the try as well, so a table without these fields gives an Error
    // and no file.
    try {
        dict.CheckBrowseMode();
        platform::TField &wordField = dict.FieldByName("Word");
        platform::TField &descriptionField = dict.FieldByName("Description");
        TControlsDisabled quiet(dict);
        const platform::TBookmark where = dict.Bookmark();
        const qint64 total = dict.RecordCount();
        QTextDocument doc;
        for (dict.First(); !dict.Eof(); dict.Next()) {
            const QString word = platform::FromTableText(wordField.AsString());
            // A null description still goes through the reader as empty bytes: doc holds the
            // previous word's text at this point, and skipping the read would export that again.
            const QByteArray rtf =
                descriptionField.IsNull() ? QByteArray() : QByteArray::fromStdString(descriptionField.AsString());
            // A description that does not read in full is exported as far as
            // it reads, as the editor shows it.
            TRtfReader::Read(rtf, doc);
            if (format == TExportFormat::Tsv) {
                // There is no header line and no byte order mark. Results of write() are not
                // tested here, because QSaveFile remembers a failed write and makes commit() fail.
                file.write((EscapeTsvField(word) + u'\t' + EscapeTsvField(doc.toPlainText()) + u'\n').toUtf8());
            } else {
                QString line = QStringLiteral("<dt>%1</dt>\n").arg(word.toHtmlEscaped());
                line += QStringLiteral("<dd style=\"%1\">").arg(DescriptionHtmlBodyStyle(doc).toHtmlEscaped());
                if (!doc.isEmpty())
                    line += u'\n' + DescriptionHtml(doc);
                line += QStringLiteral("</dd>\n");
                file.write(line.toUtf8());
            }
            ++summary.Exported;
            if (progress && !progress(summary.Exported, total)) {
                summary.Cancelled = true;
                // A break rather than a return, so that a cancelled export also goes back to the
                // bookmarked record.
                break;
            }
        }
        if (!where.empty() && dict.BookmarkValid(where))
            dict.GotoBookmark(where);
    } catch (const std::exception &e) {
        summary.Error = QString::fromUtf8(e.what());
    }
    // Exported keeps its count here, so it tells how many words were visited, not that a file
    // exists.
    if (!summary.Error.isEmpty() || summary.Cancelled) {
        file.cancelWriting();
        return summary;
    }
    if (format == TExportFormat::Html)
        file.write("</dl>\n</body>\n</html>\n");
    if (!file.commit())
        summary.Error = Translate("Ошибка записи файла %1: %2").arg(path, file.errorString());
    return summary;
}
