#pragma once
// The import dialog of the "Файл" menu: the file to bring in and what to do
// with words the dictionary has already; then the import itself under a
// progress dialog with a cancel button, and a summary at the end.

#include "app/DictionaryImport.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
namespace platform {
class TDataSet;
}

class TfmImport : public QDialog {
    Q_OBJECT
public:
    TfmImport(tabula::TTabulaTable &dict, QWidget *parent = nullptr);

    // Opens the dialog modally over the dictionary table (taDict); it
    // releases itself when closed.
    static void Execute(QWidget *parent, platform::TDataSet &dict);

    QLabel *lbFile;
    QLineEdit *edFile;
    QPushButton *bBrowse;
    QRadioButton *rbKeep;
    QRadioButton *rbReplace;
    QPushButton *bOK;
    QPushButton *bCancel;

    void bBrowseClick();
    void bOKClick();
    // Reads the file named in edFile and imports it with the progress
    // dialog, then shows the summary. False when the file could not be read
    // (a message says why) and nothing was imported.
    bool Import();
    const TImportSummary &Summary() const { return summary_; }

private:
    tabula::TTabulaTable &dict_;
    TImportSummary summary_;
};

// The browse dialog's file types, the one it starts with first.
QString ImportFileFilter();

// The summary as the user is shown it: the counts, then the skipped words
// with their lines and reasons (the first ones, when there are many).
QString ImportSummaryText(const TImportSummary &summary, int maxListed = 20);
