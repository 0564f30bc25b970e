// UpgradeTable and RepairTable as operations of a closed cursor.

#include "engine/DataCursor.h"
#include "engine/Maintenance.h"
#include "errors/EngineError.h"

namespace tabula {

namespace {

// Runs table maintenance with a cursor's own settings: each free function turns the cursor into a
// request, hands it to a temporary TTableMaintenance and makes one call on it. An open cursor is
// refused before that object exists. The TDataCursor members only forward to the free functions.
TMaintenanceRequest RequestOf(TDataCursor &cursor)
{
    if (cursor.IsOpen())
        RaiseEngineError(err::TableInUse, cursor.TableName());
    TMaintenanceRequest request;
    request.Directory = &cursor.Directory();
    request.TableName = cursor.TableName();
    request.Exclusive = cursor.Exclusive();
    request.ReadOnly = cursor.ReadOnly();
    request.InMemory = cursor.InMemory();
    request.Progress = cursor.ProgressCallback();
    request.Log = cursor.LogCallback();
    // The lambda holds its own copy of ask but only a reference to the cursor, so the cursor must
    // outlive the request.
    if (const TDataCursor::TPasswordRequest &ask = cursor.PasswordRequest())
        request.RequestPassword = [&cursor, ask]() { return ask(cursor); };
    return request;
}

} // namespace

void UpgradeTable(TDataCursor &cursor) { TTableMaintenance(RequestOf(cursor)).UpgradeTable(); }

void RepairTable(TDataCursor &cursor, bool verifyOnly) { TTableMaintenance(RequestOf(cursor)).RepairTable(verifyOnly); }

int CheckTable(TDataCursor &cursor) { return TTableMaintenance(RequestOf(cursor)).CheckTable(); }

void TDataCursor::UpgradeTable() { tabula::UpgradeTable(*this); }

void TDataCursor::RepairTable(bool verifyOnly) { tabula::RepairTable(*this, verifyOnly); }

} // namespace tabula
