#pragma once
// One store under test. The harness calls the operations in this order, in a
// process of the side's own, and times each workload call on its own; a setup
// runs only some of the workloads, but always in this order:
//
//   Load - Open - Save - Lookup - Scan - Count - Seek - Locate - Close
//   - Reopen - Open - PrepareLocate(None) - Locate - Close
//
// Every workload returns what it read, so that the harness can check that a
// fast side also gave the right answers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"

namespace bench {

struct ScanTotals {
    std::uint64_t records = 0;
    std::uint64_t wordBytes = 0;
    std::uint64_t descriptionBytes = 0;
};

// Whether the store may keep an extra case-insensitive index on the word for
// the next Locate. A store that searches without one ignores the choice.
enum class LocateIndex { CaseInsensitive, None };

// How both sides of one comparison keep their table.
struct SideSetup {
    // Tabula opens the table shared instead of exclusively; SQLite keeps
    // locking_mode=NORMAL instead of EXCLUSIVE.
    bool shared = false;
    // Each save and the end of the load wait for the disk: Tabula's
    // FlushBuffers with its syncs, SQLite's synchronous=FULL. Otherwise both
    // hand their writes to the system without waiting (synchronous=OFF).
    bool synced = true;
    // SQLite's journal: write-ahead log, or the rollback journal (DELETE).
    bool wal = true;
};

class BenchSide {
public:
    virtual ~BenchSide() = default;

    // Creates the table (word: string of up to 50 characters, primary key;
    // description: BLOB) in the side's directory, inserts records 0..N-1 and
    // closes it: one transaction, or the table opened exclusively. A store
    // that keeps an extra index for Locate creates it before the records go
    // in, so that the load and the saves pay for keeping it.
    virtual void Load(const BenchData &data) = 0;
    // Opens the table for the workloads up to Close (not timed).
    virtual void Open() = 0;
    // Adds records N..Total-1, each saved on its own (and on the disk before
    // the next one when the setup syncs).
    virtual void Save(const BenchData &data) = 0;
    // Finds each key exactly and reads its description; returns the bytes of
    // description read. A key not found is an error (throw).
    virtual std::uint64_t Lookup(const BenchData &data) = 0;
    // Reads every record in key order, both fields.
    virtual ScanTotals Scan() = 0;
    // Asks for the record count `times` times; returns the last answer.
    virtual std::uint64_t Count(int times) = 0;
    // Jumps to each 0-based position in key order and reads the word there.
    virtual void Seek(const std::vector<std::uint32_t> &positions, std::vector<std::string> &words) = 0;
    virtual void PrepareLocate(LocateIndex index) = 0;
    // For each prefix, the first word in key order that starts with it
    // regardless of letter case (empty when there is none).
    virtual void Locate(const std::vector<std::string> &prefixes, std::vector<std::string> &words) = 0;
    virtual void Close() = 0;
    // Opens the table, reads the first record in key order and closes it
    // again, `times` times; returns the word read each time.
    virtual void Reopen(int times, std::vector<std::string> &firstWords) = 0;
};

// The sides, each keeping its files in dir (which exists and is empty).
std::unique_ptr<BenchSide> MakeSqliteSide(const std::string &dir, const SideSetup &setup);
std::unique_ptr<BenchSide> MakeTabulaSide(const std::string &dir, const SideSetup &setup);

} // namespace bench
