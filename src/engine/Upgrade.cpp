// The format upgrade. Only the current format is known to this engine, so
// the upgrade is the version check: a current table gets its one log line and
// is not touched (the header is read through a read of the file, never
// written), and every other version is refused.

#include "engine/Maintenance.h"

#include "errors/EngineError.h"
#include "storage/DataHeader.h"

namespace tabula {

void TTableMaintenance::UpgradeTable()
{
    const TDataHeader header = ReadDataHeader();
    CheckPassword(header);
    if (header.FormatVersion() != kDataFormatVersion)
        Raise(err::WrongVersion);
    Log(request_.TableName + " is already at the highest " + "table version of " +
        TableVersionText(kDataFormatVersion) + ", upgrade aborted");
}

} // namespace tabula
