#pragma once
// The main window's tables on the Tabula engine: the database component
// dbMain and the table components taDict (Dict.DAT) and taAutoComlete
// (AutoComplete.DAT), set up as the window declares them.

#include "app/MainTables.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaTable.h"

#include <memory>

class TTabulaTables : public TMainTables {
public:
    TTabulaTables();
    ~TTabulaTables() override;

    platform::TDataSet &Dict() override { return taDict; }
    platform::TDataSet &AutoComplete() override { return taAutoComlete; }
    QStringList Open(const QString &directory) override;
    void FlushBuffers(platform::TDataSet &table) override;
    platform::TRowReader RowReader(platform::TDataSet &table) override;

    tabula::TTabulaDatabase dbMain;
    tabula::TTabulaTable taDict;
    tabula::TTabulaTable taAutoComlete;

private:
    // Upgrades and opens the table; a table found damaged is copied aside,
    // repaired and opened, and a line saying so is added to notes. One the
    // repair cannot make sound is left as it was, and what raises says
    // which files to keep.
    void OpenTable(tabula::TTabulaTable &table, QStringList &notes);
    // Empty when the table was closed cleanly or passes the full check;
    // otherwise the first finding.
    QString UncleanFinding(tabula::TTabulaTable &table);
    void Repair(tabula::TTabulaTable &table, const QString &reason);
};
