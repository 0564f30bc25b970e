#pragma once
// One database directory as one session sees it, and its open-table registry:
// at most one TDataTable per table name and in-memory flag, shared by every
// cursor of the directory and counting its users.
//
// Table names always carry ".DAT" and are compared trimmed, without regard to
// letter case. Refusals of the registry itself come back as 0 or a negated
// engine error code, which the caller raises; failures of the table's files
// (a missing file, a file held elsewhere, a damaged header) are raised by the
// table as engine errors and pass through.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/TableDefinition.h"

namespace tabula {

class TDataSession;
class TDataTable;

struct TTableOpenOptions {
    bool Exclusive = false;
    // The requester may share a table opened exclusively in this directory
    // (a clone of a cursor that has it open).
    bool ShareExclusive = false;
    bool InMemory = false;
    // Files deleted when closed; queries only.
    bool Temporary = false;
    // Sequential instead of random access hint; maintenance only.
    bool Sequential = false;
};

// The name with its extension made ".DAT" (kept as written when it is ".DAT"
// in any case), trimmed of blanks.
std::string NormalizeTableName(const std::string &name);
bool SameTableName(const std::string &a, const std::string &b);
// A name holding '/', '\' or ':' names its own directory.
bool IsTablePath(const std::string &name);
// The name with its extension replaced, e.g. ".IDX".
std::string TableFileName(const std::string &tableName, const char *extension);

class TDataDirectory {
public:
    // For "MEMORY" both paths are empty.
    TDataDirectory(TDataSession &session, std::string databaseName, std::string directoryPath,
                   std::string universalPath);
    // Rolls back, then closes and frees every table.
    ~TDataDirectory();
    TDataDirectory(const TDataDirectory &) = delete;
    TDataDirectory &operator=(const TDataDirectory &) = delete;

    TDataSession &Session() const { return session_; }
    const std::string &DatabaseName() const { return databaseName_; }
    // Ends in '/'; empty for "MEMORY".
    const std::string &DirectoryPath() const { return directoryPath_; }
    const std::string &UniversalPath() const { return universalPath_; }
    // Every table of the in-memory pseudo-directory is an in-memory table.
    bool IsMemory() const { return directoryPath_.empty(); }
    int32_t UserCount() const { return userCount_; }
    bool InTransaction() const { return inTransaction_; }

    // The shared table in `table`; 0, or -11013 when this directory has it
    // open and either side is exclusive while the request may not share.
    int32_t OpenTable(const std::string &name, const TTableOpenOptions &options, TDataTable *&table);
    // 0, or -11010 for a table not in the registry. The last close frees it.
    int32_t CloseTable(TDataTable *table, bool discard);
    // The new, exclusive, open table in `table` (the creating cursor closes
    // it, which writes it); 0, -11010 for an empty name, -11013 when it is
    // open here.
    int32_t CreateTable(const std::string &name, const TTableCreateDefinition &definition, bool inMemory,
                        bool temporary, TDataTable *&table);
    // 0, or -11013 when the table is open here.
    int32_t DeleteTable(const std::string &name, bool inMemory);
    int32_t RenameTable(const std::string &name, const std::string &newName, bool backup, bool inMemory);
    bool HasTable(const std::string &name, bool inMemory);
    // A name of no table yet: the first five digits of the thread id, then
    // 0, 1, 2, ... and ".DAT".
    std::string TemporaryTableName(bool inMemory);
    std::string TemporaryTableName(bool inMemory, int32_t threadId);

    // Over every open table; for the query engine.
    void StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    // The registry entry, open or kept by a transaction; null when none.
    TDataTable *FindTable(const std::string &name, bool inMemory) const;
    size_t TableCount() const { return tables_.size(); }

private:
    friend class TDataSession; // counts the directory's users

    size_t IndexOf(const TDataTable *table) const;
    void Unregister(const TDataTable *table);
    // Ends the transaction of every table, last first, and drops the ones
    // nobody has open any more.
    void EndTransaction(bool commit);

    TDataSession &session_;
    std::string databaseName_;
    std::string directoryPath_;
    std::string universalPath_;
    std::vector<std::unique_ptr<TDataTable>> tables_;
    int32_t userCount_ = 0;
    bool inTransaction_ = false;
};

} // namespace tabula
