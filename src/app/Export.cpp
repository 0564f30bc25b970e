/*
 * Takes the user from the choice of a target file to a finished export. ExecuteExport settles the
 * path and hands it to ExportToFile, which derives the format from that path alone. The callback
 * given to ExportDictionary paints progress and carries the stop button's state back, and the
 * returned summary decides the message and the result.
 */
#include "app/Export.h"

#include "app/DictionaryExport.h"
#include "app/Messages.h"
#include "app/Translation.h"
#include "widgets/MessageBox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

#include <climits>

void ExecuteExport(QWidget *parent, platform::TDataSet &dict, const QString &title)
{
    const QString tsvFilter = Translate("Текст с табуляциями (*.tsv *.txt)");
    const QString htmlFilter = Translate("Страница HTML (*.html *.htm)");
    QString selected = tsvFilter;
    QString path = QFileDialog::getSaveFileName(parent, Translate("Экспорт словаря"), QString(),
                                                tsvFilter + QStringLiteral(";;") + htmlFilter, &selected);
    if (path.isEmpty())
        return;
    // The format depends on the path, so a bare name takes the extension of the chosen filter:
    // "words" becomes "words.html" under the HTML filter, else "words.tsv". A typed extension wins
    // over the filter.
    if (QFileInfo(path).suffix().isEmpty())
        path += selected == htmlFilter ? QStringLiteral(".html") : QStringLiteral(".tsv");
    ExportToFile(parent, dict, path, title);
}

bool ExportToFile(QWidget *parent, platform::TDataSet &dict, const QString &path, const QString &title)
{
    QProgressDialog progress(Translate("Экспорт слов в %1…").arg(QFileInfo(path).fileName()), Translate("Прервать"), 0,
                             0, parent);
    progress.setObjectName(QStringLiteral("pdExport"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QElapsedTimer shown;
    shown.start();
    const TExportSummary summary =
        ExportDictionary(dict, path, ExportFormatForPath(path), title, [&](qint64 done, qint64 total) {
            // Events are handled at most once per 50 ms, which lets a click on the stop button
            // register without slowing each entry.
            if (shown.elapsed() >= 50) {
                shown.restart();
                progress.setMaximum(int(std::min<qint64>(total, INT_MAX)));
                progress.setValue(int(std::min<qint64>(done, INT_MAX)));
                QCoreApplication::processEvents();
            }
            return !progress.wasCanceled();
        });
    progress.close();
    if (!summary.Error.isEmpty()) {
        ShowError(parent, summary.Error);
        return false;
    }
    // Stopping was the user's own choice, so it ends without a message.
    if (summary.Cancelled)
        return false;
    platform::ShowMessageBox(parent, Translate("Экспортировано слов: %1").arg(summary.Exported),
                             Translate("Экспорт словаря"), platform::TMessageIcon::Information);
    return true;
}
