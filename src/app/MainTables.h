#pragma once
// The two tables of the main window and what the window asks of them: the
// start-up steps that connect, create, upgrade and open them, the flush after
// every change, and the grid's reading of words by position.

#include "dataaccess/DataSet.h"
#include "widgets/DBGrid.h"

#include <QString>
#include <QStringList>

class TMainTables {
public:
    virtual ~TMainTables() = default;

    virtual platform::TDataSet &Dict() = 0;         // taDict
    virtual platform::TDataSet &AutoComplete() = 0; // taAutoComlete

    // Points the database at directory, creates each missing table with its
    // primary index, upgrades both and opens both exclusively. Raises on the
    // first failing step. Returns what the user should be told about
    // (a damaged table that was repaired).
    virtual QStringList Open(const QString &directory) = 0;
    // Writes the table's changed records, pages and blocks to disk.
    virtual void FlushBuffers(platform::TDataSet &table) = 0;
    // The fields of the table's record at a 0-based position, read without
    // moving the table.
    virtual platform::TRowReader RowReader(platform::TDataSet &table) = 0;
};
