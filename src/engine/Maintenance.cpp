// What the upgrade and the repair share: the request, the log and progress
// lines, the direct read of the data file's header and the password check.

#include "engine/Maintenance.h"

#include <ctime>
#include <iterator>

#include "engine/DataDirectory.h"
#include "engine/DataSession.h"
#include "errors/EngineError.h"
#include "storage/DataHeader.h"
#include "storage/FileHandler.h"
#include "storage/TableCipher.h"

namespace tabula {

std::string TableVersionText(uint8_t formatVersion)
{
    static const char *const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00"};
    return formatVersion < std::size(kTexts) ? kTexts[formatVersion] : "?";
}

std::string MaintenanceTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TTableMaintenance::TTableMaintenance(TMaintenanceRequest request) : request_(std::move(request))
{
    if (!request_.Directory)
        RaiseEngineError(err::NotInitialized, request_.TableName);
}

void TTableMaintenance::Log(const std::string &line) const
{
    if (request_.Log)
        request_.Log(line);
}

void TTableMaintenance::Progress(const std::string &text, int percent) const
{
    if (request_.Progress)
        request_.Progress(text, percent);
}

void TTableMaintenance::Raise(uint16_t code) const { RaiseEngineError(code, request_.TableName); }

std::string TTableMaintenance::DataFilePath() const
{
    const std::string file = TableFileName(request_.TableName, ".DAT");
    if (request_.InMemory || request_.Directory->IsMemory() || IsTablePath(request_.TableName))
        return file;
    return request_.Directory->DirectoryPath() + file;
}

TDataHeader TTableMaintenance::ReadDataHeader() const
{
    TFileHandler file(DataFilePath(), request_.InMemory || request_.Directory->IsMemory());
    file.SetExclusive(true);
    file.Open();
    TDataHeader header;
    int64_t got = 0;
    {
        TFileLockGuard guard(file);
        file.Seek(0, soFromBeginning);
        got = file.Read(header.Bytes(), int64_t(kDataHeaderSize), true);
    }
    file.Close();
    // Shorter than a header: nothing here can be a table of any version.
    if (got != int64_t(kDataHeaderSize))
        Raise(err::HeaderCorrupt);
    return header;
}

void TTableMaintenance::CheckPassword(const TDataHeader &header) const
{
    if (!header.Encrypted())
        return;
    std::string password = header.RawPassword();
    StringCipherRun(password);
    TDataSession &session = request_.Directory->Session();
    if (session.HasPassword(password))
        return;
    // One request: one that claims success without making the password
    // known must not keep the caller in a loop.
    if (!request_.RequestPassword || !request_.RequestPassword() || !session.HasPassword(password))
        Raise(err::PasswordRequired);
}

} // namespace tabula
