// UpgradeTable and RepairTable as operations of a closed cursor.

#include "engine/DataCursor.h"
#include "engine/DataSession.h"
#include "engine/Maintenance.h"
#include "engine/errors.h"

namespace tabula {

namespace {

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
    // The cursor's password request is reached through the cursor's own
    // open, which asks it for as long as the session lacks the password; a
    // maintenance open, so nothing else of the table is checked or read.
    request.RequestPassword = [&cursor]() {
        TDataSession &session = cursor.Session();
        const size_t known = session.Passwords().size();
        cursor.SetMaintenanceOpen(true);
        try {
            cursor.Open();
            cursor.Close();
        } catch (const ETabulaEngineError &e) {
            cursor.SetMaintenanceOpen(false);
            if (e.Code() == err::PasswordRequired)
                return false;
            // A failure after the password was given (a damaged index
            // definition, say) is the repair's to report, not the open's.
            if (session.Passwords().size() == known)
                throw;
            return true;
        }
        cursor.SetMaintenanceOpen(false);
        return true;
    };
    return request;
}

} // namespace

void UpgradeTable(TDataCursor &cursor) { TTableMaintenance(RequestOf(cursor)).UpgradeTable(); }

void RepairTable(TDataCursor &cursor, bool verifyOnly) { TTableMaintenance(RequestOf(cursor)).RepairTable(verifyOnly); }

} // namespace tabula
