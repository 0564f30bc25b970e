#pragma once
// Table maintenance: the format upgrade check and the verify and repair of a
// table of the current format. Both run on a closed cursor, open what they
// need themselves, and report through the cursor's two callbacks: a progress
// callback (text, percentage) and a log callback (one line per finding).
//
// The work is done by TTableMaintenance on a description of the closed
// cursor (TMaintenanceRequest), so it does not depend on the cursor's own
// state; UpgradeTable and RepairTable below are the cursor's operations.
//
// Format versions. The current format is 4, shown to users as "2.00". The
// layouts of the older formats 0 to 3 ("1.00", "1.02", "1.04", "1.08") are
// not known to this engine: a table in one of them is refused with 12035
// rather than guessed at, and so is any version above 4.

#include <cstdint>
#include <functional>
#include <string>

namespace tabula {

class TDataCursor;
class TDataDirectory;
class TDataFile;
class TDataHeader;

struct TMaintenanceRequest {
    using TProgress = std::function<void(const std::string &text, int percent)>;
    using TLog = std::function<void(const std::string &line)>;

    TDataDirectory *Directory = nullptr;
    // As the cursor holds it (".DAT").
    std::string TableName;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool InMemory = false;
    TProgress Progress;
    TLog Log;
    // Asked when an encrypted table's password is not known to the session;
    // it is to make it known (TDataSession::AddPassword). false gives up.
    // Nothing of the table is open while it runs.
    std::function<bool()> RequestPassword;
};

// The version text users see for a format version byte ("?" for none known).
std::string TableVersionText(uint8_t formatVersion);

class TTableMaintenance {
public:
    explicit TTableMaintenance(TMaintenanceRequest request);

    // Reads the .DAT header under an exclusive open of the file (11013 while
    // anyone else has it open, 11010 when it is missing). A current table
    // logs "<name> is already at the highest table version of 2.00, upgrade
    // aborted" and is left untouched; any other version is 12035. An
    // encrypted table needs its password first (10498).
    void UpgradeTable();

    // Verify: the full check below, between its opening and closing lines.
    // Repair: the table's files are copied, the copies repaired (every index
    // rebuilt from the records, a record that would duplicate a unique key
    // renamed or, when it cannot be, deleted) and checked in full, and only
    // copies that pass replace the originals. A header or field definitions
    // that cannot be trusted are reported and nothing is changed (8961).
    // Needs an exclusive request (10253) and, to repair, a writable one
    // (11013).
    void RepairTable(bool verifyOnly);

    // Everything that decides whether every read of every record succeeds:
    // the header and field definitions, the records and their BLOB chains,
    // every index entry against its record and every live record against
    // every index, and a read of the whole table through a cursor. Each
    // finding is one log line; returns the number of those that break a
    // read. Writes nothing but the cut of a partial block off the end of
    // the .BLB (and the replay of a journal a dead process left, as every
    // open does).
    int FullCheck();

    // The full check as a verify runs it (an interrupted repair finished or
    // rolled back and a dead process's journal replayed first), without the
    // opening and closing lines. Needs an exclusive request (10253).
    int CheckTable();

private:
    void Log(const std::string &line) const;
    void Progress(const std::string &text, int percent) const;
    [[noreturn]] void Raise(uint16_t code) const;
    std::string DataFilePath() const;
    // The .DAT header, read through a direct, exclusive open of the file
    // that is closed again before this returns.
    TDataHeader ReadDataHeader() const;
    // An encrypted table's password must be known to the session, asked
    // for once through the request; 10498 otherwise.
    void CheckPassword(const TDataHeader &header) const;
    // The repair of a table kept in files: on copies, swapped in when sound.
    void RepairOnCopies();
    // The old way, for tables in memory: in place.
    void RepairInPlace();
    void ReplayJournal();
    // What verify, check and repair do first: preconditions, an interrupted
    // repair, a journal, the password.
    void Prepare(bool verifyOnly);
    // Logs why and raises 8961 when the definitions cannot be trusted.
    void RefuseUntrusted(TDataFile &dat) const;

    TMaintenanceRequest request_;
};

// The cursor's operations: the cursor must be closed (10031); its table name,
// exclusive, read-only and in-memory options and its progress and log
// callbacks are used; an encrypted table's password goes through the
// cursor's password request.
void UpgradeTable(TDataCursor &cursor);
void RepairTable(TDataCursor &cursor, bool verifyOnly);
// TTableMaintenance::CheckTable: the number of findings that break a read,
// each also given to the cursor's log callback.
int CheckTable(TDataCursor &cursor);

// "YYYY-MM-DD HH:MM:SS" in local time, as the log lines carry it.
std::string MaintenanceTimeText();

} // namespace tabula
