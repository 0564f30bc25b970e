#pragma once
// Runs one operation under every single fault the fault file system can
// inject, each time on fresh files:
//
//   1. once without a fault, to count its writes W and syncs S;
//   2. for k = 1..W: the k-th write fails (each write fault asked for);
//   3. for k = 1..S: the k-th sync fails (each sync error asked for);
//   4. for k = 1..W: the power goes right after the k-th write (dropped, and
//      torn with each seed asked for), and once more after the operation
//      ended: what it acknowledged must have been synced by then.
//
// Every run: a fresh temporary directory, setup(dir) under the fault file
// system (what it leaves counts as durable), operation(dir) with the fault
// armed (an exception it throws is caught and kept in the case), the fault file
// system disarmed and taken out, then check(dir, case) under a trace naming
// the case. The matrix stops at the first fatal failure of a check.
//
// The operation must destroy everything it opened before it returns or throws
// (tables, sessions): an object alive past the run would write into the files
// the check reads, after the power came back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/FaultFileSystem.h"

namespace faultfs {

struct TFaultCase {
    enum class TKind { None, FailWrite, FailSync, PowerCut };
    TKind Kind = TKind::None;
    // 1-based, among the counted writes or syncs; 0 for a power cut after the
    // operation ended.
    int64_t Nth = 0;
    TWriteFault WriteFault = TWriteFault::Eio;
    int SyncError = 0;
    TCutMode Cut = TCutMode::Drop;
    uint32_t Seed = 0;

    // What happened in the run.
    bool Fired = false;           // the operation reached the n-th write or sync
    TFileEvent At;                // the write or sync the fault hit
    bool OperationFailed = false; // the operation threw
    std::string Error;            // what it threw
};

std::string Describe(const TFaultCase &c);

struct TFaultMatrixOptions {
    // Count and break only the operations on files whose name ends so
    // (".BLB", ".LOG"); every file when empty.
    std::string Suffix;
    bool FailWrites = true;
    std::vector<TWriteFault> WriteFaults{TWriteFault::Eio, TWriteFault::NoSpace, TWriteFault::ShortWrite};
    // A failed write keeps failing from the n-th on (a full disk stays full).
    bool DiskStaysFull = false;
    bool FailSyncs = true;
    std::vector<int> SyncErrors{5 /* EIO */};
    bool CutPower = true;
    std::vector<TCutMode> CutModes{TCutMode::Drop, TCutMode::Tear};
    std::vector<uint32_t> TearSeeds{1};
    bool DropUnsyncedCreates = true;
};

struct TFaultMatrixRun {
    int64_t Writes = 0; // counted in the run without a fault
    int64_t Syncs = 0;
    int64_t Cases = 0; // runs made, the one without a fault included
};

using TDirectoryAction = std::function<void(const std::string &dir)>;
using TFaultCheck = std::function<void(const std::string &dir, const TFaultCase &c)>;

TFaultMatrixRun RunFaultMatrix(const TDirectoryAction &setup, const TDirectoryAction &operation,
                               const TFaultCheck &check, const TFaultMatrixOptions &options = {});

} // namespace faultfs
