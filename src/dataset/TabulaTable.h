#pragma once
// The table component: one table of a database directory as a dataset, with
// its field and index definitions, the table-level operations the program
// runs at start-up (existence test, creation from definitions, format
// upgrade), verify and repair, key search, ranges, transactions, and the
// flush that puts what was posted on the disk at once.

#include <functional>
#include <string>
#include <vector>

#include "dataset/TabulaDBDataSet.h"
#include "dataset/TabulaTableInfo.h"
#include "dataaccess/FieldDefs.h"

namespace tabula {

class TTabulaTable : public TTabulaDBDataSet {
public:
    using TProgressEvent = std::function<void(TTabulaTable &sender, const std::string &step, int percentDone)>;
    using TLogEvent = std::function<void(TTabulaTable &sender, const std::string &logMessage)>;

    explicit TTabulaTable(const void *owner = nullptr);
    ~TTabulaTable() override;

    std::string EngineVersion() const { return "2.04"; }
    void SetEngineVersion(const std::string &) {}

    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    // After opening, also true when the engine could only open the table
    // read-only.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool InMemory() const { return inMemory_; }
    // True also makes DatabaseName "Memory".
    void SetInMemory(bool value);
    const std::string &TableName() const { return tableName_; }
    // A name holding a directory gives DatabaseName its directory part
    // (unless in memory) and keeps only the file name.
    void SetTableName(const std::string &value);

    platform::TIndexDefs &IndexDefs() { return indexDefs_; }
    bool StoreDefs = false;

    const std::string &IndexName() const { return indexName_; }
    void SetIndexName(const std::string &value);
    const std::string &IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const std::string &value);

    TProgressEvent OnUpgradeProgress;
    TLogEvent OnUpgradeLog;
    TProgressEvent OnRepairProgress;
    TLogEvent OnRepairLog;

    // --- table-level operations
    bool TableExists();
    // The dataset must be closed.
    void CreateTableFromDefs();
    // Creation with every option the engine takes; the dataset must be closed.
    void CreateTable(const TCreateTableParams &params);
    void UpgradeTableFormat();
    // Verify, repair and check run on the closed dataset, with the table
    // opened exclusively for them, and tell each finding to OnRepairLog and
    // their progress to OnRepairProgress.
    // Verify: the full check between an opening and a closing line.
    void VerifyTable();
    // Repair: on copies of the files, which replace them only when sound.
    void RepairTable();
    // The full check alone; returns the number of findings that break a read.
    int CheckTable();
    // What the table's files say of themselves; the dataset must be open.
    TTabulaTableInfo TableInfo() const;
    // Writes the table's changed records, index pages, BLOB blocks and
    // headers to its files and, with sync, asks the system to put them on
    // the disk, so that what was posted survives a crash of the machine as
    // well as of the process.
    void FlushBuffers(bool sync = true);
    // Drops what the table holds in memory, unwritten changes included, and
    // reads it again from its files.
    void DiscardBuffers();

    // --- transactions of a shared table: the changes between start and
    // commit reach the files as one, and the other users see all or none.
    void StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    // --- key search
    // Finds the record whose leading key fields of the active index equal
    // values; letter case as the index compares it.
    bool FindByKey(const std::vector<platform::TVariant> &values);
    bool FindKey(const std::vector<platform::TVariant> &values) { return FindByKey(values); }
    // The key of the active index that values of its leading fields make,
    // built as FindByKey builds the one it seeks (empty in record-number
    // order), and the order of two such keys under that index: -1, 0 or 1.
    std::vector<uint8_t> KeyOf(const std::vector<platform::TVariant> &values);
    int CompareKeys(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const;
    void SetKey() { SetKeyBuffer(kiLookup, true); }
    void EditKey() { SetKeyBuffer(kiLookup, false); }
    bool GotoKey() { return SeekKeyBuffer(); }

    // --- ranges over the active index
    void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
    void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<platform::TVariant> &startValues, const std::vector<platform::TVariant> &endValues);

    void InitFieldDefs() override;
    void UpdateIndexDefs() override;

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override;
    const platform::TIndexDefs *LocateIndexDefs() override;
    void InternalOpen() override;
    bool GetCanModify() const override;

private:
    // A closed cursor on the table with the component's options.
    std::unique_ptr<TDataCursor> NewCursor(TDataDirectory &directory);
    void IndexDefsFromCursor(TDataCursor &cursor);
    // Runs read on the open cursor, or on a definitions-only open of the
    // table while the dataset is closed.
    void ReadDefinitions(const std::function<void(TDataCursor &)> &read);
    // Runs work on a closed, exclusive cursor on the table with the events
    // connected (the dataset must be closed).
    void RunOnClosedCursor(const TProgressEvent &progress, const TLogEvent &log,
                           const std::function<void(TDataCursor &)> &work);
    void SwitchToIndex(const std::string &indexName);
    void CheckTableName() const;
    std::string ResolveIndexName();

    bool exclusive_ = false;
    bool readOnly_ = false;
    bool inMemory_ = false;
    std::string tableName_;
    platform::TIndexDefs indexDefs_{this};
    bool indexDefsCurrent_ = false;
    std::string indexName_;
    std::string indexFieldNames_;
};

} // namespace tabula
