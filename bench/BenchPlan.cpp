/*
 * Holds the fixed table of setups to compare and looks entries up in it. Setups builds the table
 * once; FindSetup searches it by setup name, and Setup::Runs tells whether a setup includes a
 * given workload. Each measure pairs the workload's name with the name its ratio is reported
 * under, so the same workload can appear in several setups without its results being confused.
 */
#include "BenchPlan.h"

namespace bench {

// Matches the workload name, not the ratio name: in "exclusive-rollback", "load" is found but
// "load-rollback" is not.
bool Setup::Runs(const std::string &workload) const
{
    for (const Measure &m : measures)
        if (m.workload == workload)
            return true;
    return false;
}

const std::vector<Setup> &Setups()
{
    // Built on the first call and kept until the program ends, so references and the pointers from
    // FindSetup stay valid. The vector must not change after this, since growing it would move the
    // entries.
    static const std::vector<Setup> setups = [] {
        const Group same = Group::LikeForLike;
        const Group other = Group::DifferentAlgorithms;
        std::vector<Setup> s;

        // The one setup with measures in both groups and with reportsMemory set. Measures in the
        // other group carry a reason; those in the same group leave it empty.
        s.push_back({"exclusive",
                     "Tabula exclusive; SQLite locking_mode=EXCLUSIVE, WAL, synchronous=FULL",
                     {.shared = false, .synced = true, .wal = true},
                     {{"load", "load", same, ""},
                      {"save", "save", same, ""},
                      {"lookup", "lookup", same, ""},
                      {"scan", "scan", same, ""},
                      {"locate", "locate", same, ""},
                      {"reopen", "reopen", same, ""},
                      {"count", "count", other,
                       "Tabula reads the count kept in its header; SQLite's count(*) walks the whole B-tree"},
                      {"seek", "seek", other,
                       "Tabula descends by the key counts its index pages keep; SQLite's OFFSET steps over every "
                       "row before the position"},
                      {"locate-noindex", "locate-noindex", other,
                       "without its NOCASE index SQLite tests rows with LIKE in key order; Tabula searches each "
                       "letter-case variant of the prefix in its key index"}},
                     true});
        // Differs from "exclusive" in SQLite's journal alone, so it repeats just the two workloads
        // that write. Their ratio names get a suffix to keep them apart from the WAL figures.
        s.push_back({"exclusive-rollback",
                     "Tabula exclusive; SQLite locking_mode=EXCLUSIVE, rollback journal, synchronous=FULL",
                     {.shared = false, .synced = true, .wal = false},
                     {{"load", "load-rollback", same, ""}, {"save", "save-rollback", same, ""}},
                     false});
        s.push_back({"exclusive-nosync",
                     "neither side waits for the disk: Tabula's writes without its syncs; SQLite "
                     "locking_mode=EXCLUSIVE, WAL, synchronous=OFF",
                     {.shared = false, .synced = false, .wal = true},
                     {{"load", "load-nosync", same, ""}, {"save", "save-nosync", same, ""}},
                     false});
        // Both sides give up exclusive access here, and the workloads are the like-for-like ones
        // of "exclusive" under a "shared-" prefix.
        s.push_back({"shared",
                     "Tabula shared; SQLite locking_mode=NORMAL, WAL, synchronous=FULL",
                     {.shared = true, .synced = true, .wal = true},
                     {{"load", "shared-load", same, ""},
                      {"save", "shared-save", same, ""},
                      {"lookup", "shared-lookup", same, ""},
                      {"scan", "shared-scan", same, ""},
                      {"locate", "shared-locate", same, ""},
                      {"reopen", "shared-reopen", same, ""}},
                     false});
        return s;
    }();
    return setups;
}

// An unknown name gives nullptr, so the caller has to test the result before using it.
const Setup *FindSetup(const std::string &name)
{
    for (const Setup &s : Setups())
        if (s.name == name)
            return &s;
    return nullptr;
}

} // namespace bench
