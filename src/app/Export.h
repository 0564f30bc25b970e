#pragma once
// The export command of the "Файл" menu: asks for the file and its kind
// (tab-separated text or HTML), writes it under a progress dialog, and says
// how it went.

#include <QString>

class QWidget;
namespace platform {
class TDataSet;
}

// title heads the HTML page (the dictionary's name).
void ExecuteExport(QWidget *parent, platform::TDataSet &dict, const QString &title);
// The same for a file already chosen; returns whether it was written.
bool ExportToFile(QWidget *parent, platform::TDataSet &dict, const QString &path, const QString &title);
