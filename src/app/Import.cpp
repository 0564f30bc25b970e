/*
 * Runs the import from the choice of a file to the closing summary. bOKClick checks that a path
 * was given and calls Import, which first reads the whole file into entries and only then lets
 * TDictionaryImporter write them to the table. A callback links the importer to the progress
 * dialog in both directions: counts go out, the cancel state comes back. The result stays in
 * summary_ and is turned into text by ImportSummaryText.
 */
#include "app/Import.h"

#include "app/Messages.h"
#include "app/Translation.h"
#include "dataset/TabulaTable.h"
#include "widgets/MessageBox.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>

TfmImport::TfmImport(tabula::TTabulaTable &dict, QWidget *parent) : QDialog(parent), dict_(dict)
{
    setObjectName(QStringLiteral("fmImport"));
    setWindowTitle(Translate("Импорт слов"));
    auto *layout = new QVBoxLayout(this);
    lbFile = new QLabel(Translate("Файл (текст с табуляциями или запятыми, словарь dictd .index):"), this);
    layout->addWidget(lbFile);
    auto *row = new QHBoxLayout;
    edFile = new QLineEdit(this);
    edFile->setObjectName(QStringLiteral("edFile"));
    edFile->setMinimumWidth(320);
    bBrowse = new QPushButton(Translate("Обзор…"), this);
    row->addWidget(edFile);
    row->addWidget(bBrowse);
    layout->addLayout(row);
    auto *group = new QGroupBox(Translate("Слова, которые уже есть в словаре"), this);
    auto *groupLayout = new QVBoxLayout(group);
    rbKeep = new QRadioButton(Translate("Оставить как есть"), group);
    rbReplace = new QRadioButton(Translate("Заменить описанием из файла"), group);
    // Existing descriptions stay untouched unless the user picks the other button; both share one
    // parent, so Qt keeps them exclusive.
    rbKeep->setChecked(true);
    groupLayout->addWidget(rbKeep);
    groupLayout->addWidget(rbReplace);
    layout->addWidget(group);
    auto *buttons = new QDialogButtonBox(this);
    bOK = buttons->addButton(Translate("Импорт"), QDialogButtonBox::AcceptRole);
    bCancel = buttons->addButton(Translate("Отмена"), QDialogButtonBox::RejectRole);
    bOK->setDefault(true);
    layout->addWidget(buttons);
    connect(bBrowse, &QPushButton::clicked, this, &TfmImport::bBrowseClick);
    // The button leads to bOKClick and not straight to accept, so the dialog can stay open when
    // the path is empty or the file unreadable.
    connect(bOK, &QPushButton::clicked, this, &TfmImport::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmImport::Execute(QWidget *parent, platform::TDataSet &dict)
{
    // The importer needs a TTabulaTable; for any other data set the command ends silently.
    auto *table = dynamic_cast<tabula::TTabulaTable *>(&dict);
    if (!table)
        return;
    auto *dialog = new TfmImport(*table, parent);
    // The dialog is deleted once exec() finishes, so the pointer must not be used after that call.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

void TfmImport::bBrowseClick()
{
    const QString path =
        QFileDialog::getOpenFileName(this, Translate("Импорт слов"), edFile->text(), ImportFileFilter());
    if (!path.isEmpty())
        edFile->setText(path);
}

void TfmImport::bOKClick()
{
    if (edFile->text().trimmed().isEmpty()) {
        edFile->setFocus();
        return;
    }
    if (Import())
        accept();
}

bool TfmImport::Import()
{
    const QString path = edFile->text().trimmed();
    // Declared outside the try block because the entries must outlive it: Run works on them by
    // reference.
    TImportFile file;
    try {
        file = ReadImportFile(path);
    } catch (const EImportFileError &e) {
        ShowError(this, QString::fromStdString(e.Message()));
        return false;
    }
    const qint64 total = qint64(file.Entries.size());
    QProgressDialog progress(Translate("Импорт слов из %1…").arg(QFileInfo(path).fileName()), Translate("Прервать"), 0,
                             int(std::min<qint64>(total, INT_MAX)), this);
    progress.setObjectName(QStringLiteral("pdImport"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    QElapsedTimer shown;
    shown.start();
    // Lets the first entry through before 50 ms have passed, so a short import shows movement too.
    // The test for done == total likewise brings the bar to its end, whatever the clock says.
    bool first = true;
    auto onProgress = [&](qint64 done, qint64) {
        // The screen is brought up to date a few times a second; more would
        // spend the import's time on painting.
        if (first || shown.elapsed() >= 50 || done == total) {
            first = false;
            shown.restart();
            progress.setValue(int(std::min<qint64>(done, INT_MAX)));
            QCoreApplication::processEvents();
        }
        return !progress.wasCanceled();
    };
    TDictionaryImporter importer(dict_, rbReplace->isChecked() ? TExistingWords::Replace : TExistingWords::Keep);
    summary_ = importer.Run(file.Entries, onProgress);
    progress.close();
    platform::ShowMessageBox(this, ImportSummaryText(summary_), Translate("Импорт слов"),
                             summary_.Error.isEmpty() ? platform::TMessageIcon::Information
                                                      : platform::TMessageIcon::Warning);
    // A run that was cancelled or stopped by an error also returns true, since words may already
    // be saved; bOKClick then closes the dialog.
    return true;
}

QString ImportFileFilter()
{
    // All files first, and so chosen at the start: word lists such as
    // /usr/share/dict/words have no extension.
    return Translate("Все файлы (*);;Словари (*.txt *.tsv *.csv *.index)");
}

QString ImportSummaryText(const TImportSummary &summary, int maxListed)
{
    QStringList lines;
    // An error outranks a cancellation, and the counts follow in either case because they tell
    // what was done before the stop.
    if (!summary.Error.isEmpty())
        lines << Translate("Импорт остановлен ошибкой: %1").arg(summary.Error);
    else if (summary.Cancelled)
        lines << Translate("Импорт прерван.");
    lines << Translate("Добавлено слов: %1").arg(summary.Imported);
    lines << Translate("Заменено слов: %1").arg(summary.Replaced);
    lines << Translate("Пропущено: %1").arg(summary.Skipped.size());
    int listed = 0;
    for (const TImportSkip &skip : summary.Skipped) {
        // With maxListed 20 and 23 skipped words, twenty are listed, then the next pass finds
        // listed at 20, adds a line for the remaining 3 and leaves the loop. Exactly 20 skipped
        // words end the loop without that line.
        if (listed == maxListed) {
            lines << Translate("… и еще %1").arg(qsizetype(summary.Skipped.size()) - listed);
            break;
        }
        // The word and the reason go in through one arg() call, which replaces both markers in a
        // single pass. Chained calls would take a word such as "%3" for the marker of the reason.
        lines << Translate("  строка %1: «%2» — %3").arg(skip.Number).arg(skip.Word, SkipReasonText(skip));
        ++listed;
    }
    return lines.join(u'\n');
}
